/*
 * Turns a data source's answers into cell views stacked below an optional header, and reports them
 * to snapshots and touches as rows. A cell has one owner at a time: a prototype's factory or
 * reusePool_ gives it to vended_, takeVended moves it on into the subviews, and the next
 * reloadData puts it back in reusePool_. rows_ and header_ are plain pointers into the subviews
 * and must change together with them. Prototypes must be registered before a data source that
 * dequeues them is set, because setDataSource loads the rows at once.
 */
#include "UITableView.h"

#include "ClassRegistry.h"
#include "UserEvent.h"
#include "ViewClass.h"

#include <algorithm>

void UITableViewCell::setSelected(bool selected, bool)
{
    // Returning early keeps the cell's description valid when a reload clears the selection of
    // rows that had none.
    if (selected == selected_)
        return;
    selected_ = selected;
    setNeedsDescription();
}

// Reads "row 2 of" and then the table's own name; a cell in the pool or just dequeued has no
// superview and is named by its row alone.
std::string UITableViewCell::touchName() const
{
    std::string out = "row " + std::to_string(row_);
    if (superview())
        out += " of " + superview()->touchName();
    return out;
}

UITableView::~UITableView() = default;

// Heights and the header come from the delegate during this load, so it must be set before:
// setDelegate does not reload.
void UITableView::setDataSource(UITableViewDataSource* d)
{
    dataSource_ = d;
    reloadData();
}

// Registering an identifier again replaces the factory; cells the earlier one made stay in use.
void UITableView::registerPrototype(const std::string& reuseIdentifier, CellFactory factory)
{
    prototypes_[reuseIdentifier] = std::move(factory);
}

UITableViewCell* UITableView::dequeueReusableCellWithIdentifier(const std::string& identifier, const NSIndexPath&)
{
    std::unique_ptr<UITableViewCell> cell;
    if (auto it = reusePool_.find(identifier); it != reusePool_.end()) {
        // Moved out before the erase, which would otherwise destroy the cell with its entry.
        cell = std::move(it->second);
        reusePool_.erase(it);
    } else {
        auto proto = prototypes_.find(identifier);
        if (proto == prototypes_.end())
            throw ConfigurationError("table \"" + (this->identifier().empty() ? std::string("?") : this->identifier())
                                     + "\" has no prototype cell with reuse identifier \"" + identifier + "\"");
        cell = proto->second();
        // The identifier names the pool entry the cell later goes back to. awakeFromNib runs for a
        // newly made cell, not for a reused one, which still holds what its last row put in it and
        // must be filled again.
        cell->reuseIdentifier_ = identifier;
        cell->awakeFromNib();
    }
    cell->vendedBy_ = this;
    vended_.push_back(std::move(cell));
    return vended_.back().get();
}

std::unique_ptr<UITableViewCell> UITableView::takeVended(UITableViewCell* cell)
{
    // vendedBy_ is set from the dequeue until this call, so a cell returned for two rows gives
    // null the second time, and reloadData throws.
    if (!cell || !cell->vendedBy_)
        return nullptr;
    auto& list = cell->vendedBy_->vended_;
    auto it = std::find_if(list.begin(), list.end(), [cell](const auto& c) { return c.get() == cell; });
    if (it == list.end())
        return nullptr;
    auto owned = std::move(*it);
    list.erase(it);
    owned->vendedBy_ = nullptr;
    return owned;
}

void UITableView::reloadData()
{
    // A data source or delegate that reloads while it is being asked would change rows_ under the
    // loops below. The inner call is dropped, not put off.
    if (reloading_)
        return;
    reloading_ = true;
    // A data source that throws must not leave the table refusing every later reload.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{reloading_};
    // The rows shown go back to this table's reuse queue.
    for (auto* row : rows_) {
        auto owned = std::unique_ptr<UITableViewCell>(static_cast<UITableViewCell*>(row->removeFromSuperview().release()));
        owned->setSelected(false, false);
        // The identifier is copied first, because it lies inside the cell that the next line moves
        // away.
        std::string id = owned->reuseIdentifier();
        reusePool_.emplace(std::move(id), std::move(owned));
    }
    rows_.clear();
    if (header_) {
        // The owning pointer returned is dropped here, which destroys the old header; headers are
        // not reused.
        header_->removeFromSuperview();
        header_ = nullptr;
    }
    if (dataSource_) {
        if (delegate_) {
            if (auto header = delegate_->viewForHeaderInSection(this, 0))
                header_ = addSubview(std::move(header));
        }
        long count = dataSource_->numberOfRowsInSection(this, 0);
        // Rows are stacked without gaps: with a header 30 high and rows of 44 they start at 30, 74
        // and 118.
        double y = header_ ? header_->frame().size.height : 0;
        for (long row = 0; row < count; ++row) {
            NSIndexPath path = NSIndexPath::indexPathForRow(row, 0);
            UITableViewCell* cell = dataSource_->cellForRowAtIndexPath(this, path);
            auto owned = takeVended(cell);
            if (!owned)
                throw ConfigurationError("table \"" + identifier() + "\": the data source returned a cell it did not dequeue");
            double height = delegate_ ? delegate_->heightForRowAtIndexPath(this, path) : 44;
            // A row back in its place, as it was, is not described again.
            if (owned->row_ != row || owned->height_ != height) {
                owned->row_ = row;
                owned->height_ = height;
                owned->setNeedsDescription();
            }
            owned->setFrame(CGRectMake(0, y, frame().size.width, height));
            y += height;
            rows_.push_back(addSubview(std::move(owned)));
        }
    }
}

UITableViewCell* UITableView::cellForRow(long row) const
{
    return row >= 0 && row < numberOfRows() ? rows_[static_cast<size_t>(row)] : nullptr;
}

void UITableView::userSelectRow(long row)
{
    UITableViewCell* cell = cellForRow(row);
    if (!cell)
        return;
    // The row is selected before the delegate hears of it, so didSelectRowAtIndexPath may deselect
    // it again. selectRowAtIndexPath by itself tells the delegate nothing.
    selectRowAtIndexPath(NSIndexPath::indexPathForRow(row, 0));
    if (delegate_)
        delegate_->didSelectRowAtIndexPath(this, NSIndexPath::indexPathForRow(row, 0));
}

void UITableView::selectRowAtIndexPath(const NSIndexPath& indexPath)
{
    // The row chosen again stays selected: it does not go through unselected.
    UITableViewCell* cell = cellForRow(indexPath.row);
    // A row out of range gives a null cell, so this loop then clears the whole selection.
    for (auto* r : rows_)
        if (r->isSelected() && r != cell)
            r->setSelected(false, false);
    if (cell)
        cell->setSelected(true, false);
}

void UITableView::deselectRowAtIndexPath(const NSIndexPath& indexPath, bool animated)
{
    if (auto* cell = cellForRow(indexPath.row))
        cell->setSelected(false, animated);
}

void UITableView::describeStructure(json::Writer& w) const
{
    w.key("header");
    if (header_)
        header_->describe(w);
    else
        w.null();
    w.key("rows").beginArray();
    for (auto* cell : rows_)
        cell->describe(w);
    w.endArray();
}

// Compares counts instead of walking the subviews: five rows and a header make 6, so a count of 7
// means there is another view.
bool UITableView::hasOtherChildren() const { return subviewCount() != rows_.size() + (header_ ? 1 : 0); }

bool UITableView::isOtherChild(const UIView* v) const { return v != header_ && !dynamic_cast<const UITableViewCell*>(v); }

void UITableView::describeChildren(json::Writer& w) const
{
    // UIView::describe has already written the key, so an array must follow even when it is empty.
    w.beginArray();
    // Every snapshot asks; most tables hold nothing but their rows and header.
    if (hasOtherChildren())
        for (size_t i = 0; i < subviewCount(); ++i)
            if (const UIView* v = subviewAt(i); isOtherChild(v))
                v->describe(w);
    w.endArray();
}

void UITableView::forEachDescribedPart(const PartVisitor& visit) const
{
    // Parts come in the order they are written. The header's -1 says it stands alone and not in a
    // list; rows and children are each counted from 0.
    if (header_)
        visit("header", -1, *header_);
    long row = 0;
    for (auto* cell : rows_)
        visit("rows", row++, *cell);
    if (!hasOtherChildren())
        return;
    long index = 0;
    for (size_t i = 0; i < subviewCount(); ++i)
        if (const UIView* v = subviewAt(i); isOtherChild(v))
            visit("children", index++, *v);
}

bool UITableView::acceptsEvent(std::string_view type) const { return type == "selectRow" || UIView::acceptsEvent(type); }

const UIView* UITableView::touchedPart(const UserEvent& event) const
{
    if (!event.is("selectRow"))
        return UIView::touchedPart(event);
    // The range is checked here to give a refusal that names the row and the table's size;
    // userSelectRow ignores a bad row silently.
    long row = event.integer("row");
    if (row < 0 || row >= numberOfRows())
        refuseEvent("row " + std::to_string(row) + " is out of range: the table has " + std::to_string(numberOfRows()) + " rows");
    return cellForRow(row);
}

void UITableView::handleEvent(const UserEvent& event)
{
    if (!event.is("selectRow"))
        return UIView::handleEvent(event);
    userSelectRow(event.integer("row"));
}

const ViewClass& UITableView::viewClass() const { return declaration(); }

const ViewClass& UITableView::declaration()
{
    using namespace viewproperty;
    // Built on the first call and kept. The entries with null functions only declare their
    // properties; describeStructure writes the header and rows.
    static const ViewClass declared{"UITableView", &UIView::declaration(), {
        // Cells, each a view with its reuseIdentifier; the storyboard registers them.
        custom<"prototypes">("cells", "", {"", kNone}, nullptr, nullptr),
        // The header and the rows are other views: the table writes them with its structure.
        custom<"header">("view or null", "null", {kNone, ""}, nullptr, nullptr),
        custom<"rows">("views", "[]", {kNone, ""}, nullptr, nullptr),
    }};
    return declared;
}

const ViewClass& UITableViewCell::viewClass() const { return declaration(); }

const ViewClass& UITableViewCell::declaration()
{
    using namespace viewproperty;
    // These are read straight from the members, so code that changes one must also call
    // setNeedsDescription, as setSelected and reloadData do.
    static const ViewClass declared{"UITableViewCell", &UIView::declaration(), {
        state<"row", &UITableViewCell::row_>("0"),
        state<"height", &UITableViewCell::height_>("44"),
        state<"selected", &UITableViewCell::selected_>("false"),
    }};
    return declared;
}

REGISTER_VIEW(UITableView)
REGISTER_VIEW(UITableViewCell)

#pragma once
// A table of one section: rows from a data source, heights and selection from
// a delegate, cells from prototypes registered by reuse identifier.

#include "UIView.h"

#include <functional>
#include <map>

class UITableView;

class UITableViewCell : public UIView {
public:
    using UIView::UIView;

    virtual void awakeFromNib() {}
    virtual void setSelected(bool selected, bool animated);
    bool isSelected() const { return selected_; }
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }

    // The storyboard connects a prototype's outlets by name.
    virtual void connectOutlets(class OutletConnector&) {}
    long row() const { return row_; }
    // Rows repeat their ids: a row is named by its place in its table.
    std::string touchName() const override;

    static const ViewClass& declaration();
    const ViewClass& viewClass() const override;

private:
    friend class UITableView;
    bool selected_ = false;
    std::string reuseIdentifier_;
    UITableView* vendedBy_ = nullptr;
    long row_ = 0;
    double height_ = 44;
};

class UITableViewDataSource {
public:
    virtual ~UITableViewDataSource() = default;
    virtual long numberOfRowsInSection(UITableView* tableView, long section) = 0;
    virtual UITableViewCell* cellForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) = 0;
};

class UITableViewDelegate {
public:
    virtual ~UITableViewDelegate() = default;
    virtual double heightForRowAtIndexPath(UITableView*, const NSIndexPath&) { return 44; }
    virtual void didSelectRowAtIndexPath(UITableView*, const NSIndexPath&) {}
    virtual std::unique_ptr<UIView> viewForHeaderInSection(UITableView*, long) { return nullptr; }
};

class UITableView : public UIView {
public:
    using CellFactory = std::function<std::unique_ptr<UITableViewCell>()>;
    using UIView::UIView;
    ~UITableView() override;

    UITableViewDataSource* dataSource() const { return dataSource_; }
    // Setting the data source loads the rows, as the first layout would.
    void setDataSource(UITableViewDataSource* d);
    UITableViewDelegate* delegate() const { return delegate_; }
    void setDelegate(UITableViewDelegate* d) { delegate_ = d; }

    void registerPrototype(const std::string& reuseIdentifier, CellFactory factory);
    bool hasPrototype(const std::string& reuseIdentifier) const { return prototypes_.count(reuseIdentifier) != 0; }
    // An unregistered identifier is a configuration error.
    UITableViewCell* dequeueReusableCellWithIdentifier(const std::string& identifier, const NSIndexPath& indexPath);
    template <class Cell>
    Cell* dequeueReusableCell(const std::string& identifier, const NSIndexPath& indexPath)
    {
        auto* cell = dynamic_cast<Cell*>(dequeueReusableCellWithIdentifier(identifier, indexPath));
        if (!cell)
            throw ConfigurationError("cell \"" + identifier + "\" is not a " + NSStringFromClass<Cell>());
        return cell;
    }

    void reloadData();
    long numberOfRows() const { return static_cast<long>(rows_.size()); }
    UITableViewCell* cellForRow(long row) const;
    UIView* headerView() const { return header_; }

    // The person tapped a row.
    void userSelectRow(long row);
    void deselectRowAtIndexPath(const NSIndexPath& indexPath, bool animated);
    void selectRowAtIndexPath(const NSIndexPath& indexPath);

    // "selectRow": the touch lands on the row's own cell; the row must exist.
    bool acceptsEvent(std::string_view type) const override;
    const UIView* touchedPart(const UserEvent& event) const override;
    void handleEvent(const UserEvent& event) override;

    static const ViewClass& declaration();
    const ViewClass& viewClass() const override;

protected:
    void describeStructure(json::Writer& w) const override;
    void describeChildren(json::Writer& w) const override;
    void forEachDescribedPart(const PartVisitor& visit) const override;
    bool lookupDescends() const override { return false; }

private:
    std::unique_ptr<UITableViewCell> takeVended(UITableViewCell* cell);
    // Views among the subviews that are neither a row nor the header, which
    // the table describes as its children.
    bool hasOtherChildren() const;
    bool isOtherChild(const UIView* v) const;

    UITableViewDataSource* dataSource_ = nullptr;
    UITableViewDelegate* delegate_ = nullptr;
    std::map<std::string, CellFactory, std::less<>> prototypes_;
    std::multimap<std::string, std::unique_ptr<UITableViewCell>, std::less<>> reusePool_;
    std::vector<std::unique_ptr<UITableViewCell>> vended_;
    std::vector<UITableViewCell*> rows_;
    UIView* header_ = nullptr;
    bool reloading_ = false;
};

#include "AppHarness.h"

#include "uikit/UIKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

// The identifier is what order and describedChildren report, so a test can state an expected order
// as plain names.
std::unique_ptr<UIView> named(const std::string& id)
{
    auto v = std::make_unique<UIView>(CGRectMake(0, 0, 10, 10));
    v->setIdentifier(id);
    return v;
}

// Reads the order from the view tree itself, back to front. describedChildren gives the same list
// from the description, and comparing both shows that they agree.
std::vector<std::string> order(const UIView& parent)
{
    std::vector<std::string> ids;
    for (auto* v : parent.subviews())
        ids.push_back(v->identifier());
    return ids;
}

std::vector<std::string> describedChildren(const UIView& view)
{
    // Held in a variable because find returns pointers into it. A loop over a temporary
    // description would read children that are already destroyed.
    json::Value described = harness::described(view);
    std::vector<std::string> ids;
    // The "id" key must be present on each child, though its value may be null; a null becomes an
    // empty name.
    for (const auto& c : described.find("children")->asArray())
        ids.push_back(c.find("id")->isNull() ? "" : c.find("id")->asString());
    return ids;
}

TEST(Views, SubviewsKeepBackToFrontOrder)
{
    UIView root;
    // addSubview takes ownership and returns a plain pointer, which stays valid while the view is
    // in the tree.
    UIView* a = root.addSubview(named("a"));
    UIView* b = root.addSubview(named("b"));
    UIView* c = root.addSubview(named("c"));
    EXPECT_EQ(order(root), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(a->superview(), &root);

    // The last place is the front. From a, b, c, moving a to the front gives b, c, a; sending c to
    // the back then gives c, b, a.
    root.bringSubviewToFront(a);
    EXPECT_EQ(order(root), (std::vector<std::string>{"b", "c", "a"}));
    root.sendSubviewToBack(c);
    EXPECT_EQ(order(root), (std::vector<std::string>{"c", "b", "a"}));
    // The snapshot draws them in the same order.
    EXPECT_EQ(describedChildren(root), (std::vector<std::string>{"c", "b", "a"}));

    UIView stranger;
    root.bringSubviewToFront(&stranger);  // not a subview: nothing changes
    EXPECT_EQ(order(root), (std::vector<std::string>{"c", "b", "a"}));
    (void)b;
}

// Follows one view out of the tree and back in, with its own subview, to show who owns it at each
// point.
TEST(Views, RemoveFromSuperviewHandsBackOwnership)
{
    UIView root;
    UIView* a = root.addSubview(named("a"));
    UIView* inner = a->addSubview(named("inner"));
    root.addSubview(named("b"));

    // The caller now owns the view. Dropping this result would destroy it along with its subviews,
    // and the pointers a and inner used below would dangle.
    std::unique_ptr<UIView> owned = a->removeFromSuperview();
    ASSERT_EQ(owned.get(), a);
    EXPECT_EQ(a->superview(), nullptr);
    EXPECT_EQ(order(root), (std::vector<std::string>{"b"}));
    EXPECT_EQ(inner->superview(), a);  // it takes its own subviews along
    // The search from the root no longer reaches inner, although inner still exists under the
    // detached view.
    EXPECT_EQ(root.findView("inner"), nullptr);

    EXPECT_EQ(owned->removeFromSuperview(), nullptr);  // not in a tree: nothing to hand back
    root.addSubview(std::move(owned));
    EXPECT_EQ(root.findView("inner"), inner);
}

TEST(Views, AnimationAppliesTheEndStateAtOnceAndKeepsTheDuration)
{
    UIView root;
    UIView* v = root.addSubview(named("v"));
    bool ranInside = false;
    // The block runs before the call returns, so the captured references are still valid and the
    // end values can be read straight away. The duration is only recorded on the view; no time has
    // to pass.
    UIView::animateWithDuration(0.4, [&] {
        v->setAlpha(0);
        v->setFrame(CGRectMake(5, 6, 7, 8));
        ranInside = true;
    });
    EXPECT_TRUE(ranInside);
    EXPECT_EQ(v->alpha(), 0);
    EXPECT_EQ(v->frame(), CGRectMake(5, 6, 7, 8));
    ASSERT_TRUE(v->animationDuration().has_value());
    EXPECT_DOUBLE_EQ(*v->animationDuration(), 0.4);

    // A nested block has its own duration; the outer one's comes back after it.
    UIView* w = root.addSubview(named("w"));
    UIView::animateWithDuration(1.0, [&] {
        // The hidden flag is set under 0.2. The alpha is set after the inner block has ended but
        // still inside the outer one, so it gets 1.0 only if the outer duration was restored.
        UIView::animateWithDuration(0.2, [&] { w->setHidden(true); });
        v->setAlpha(0.5);
    });
    EXPECT_DOUBLE_EQ(*w->animationDuration(), 0.2);
    EXPECT_DOUBLE_EQ(*v->animationDuration(), 1.0);

    // A change made outside any block is not animated.
    v->setAlpha(1);
    EXPECT_FALSE(v->animationDuration().has_value());
    // Alpha stays within 0..1.
    v->setAlpha(3);
    EXPECT_EQ(v->alpha(), 1);
}

TEST(Views, EndEditingReachesASearchBarNestedDeepInside)
{
    UIView root;
    UIView* middle = root.addSubview(named("middle"));
    auto* bar = middle->addSubview(std::make_unique<UISearchBar>());
    // Typing puts the bar into editing, which is the state endEditing has to find two levels below
    // the root.
    bar->userChangedText("zo");
    ASSERT_TRUE(bar->isEditing());
    EXPECT_TRUE(root.endEditing(true));
    EXPECT_FALSE(bar->isEditing());
    EXPECT_EQ(bar->text(), "zo");  // the text stays
}

// Target for actions of both forms: one method without a parameter, which counts, and one that
// takes the sender, which records it.
class Counter : public NSObject {
public:
    void fire() { ++fired; }
    void fireWith(NSObject* sender) { senders.push_back(sender); }
    int fired = 0;
    std::vector<NSObject*> senders;
};

// Moves one recogniser between two views. The views and the recogniser point at each other, so
// both sides are checked after each step.
TEST(Views, AGestureRecognizerLivesOnOneViewAtATime)
{
    Counter target;
    UITapGestureRecognizer tap(&target, &Counter::fire, "fire");
    // Held on the heap so that the test can destroy this view in the middle and look at the
    // recogniser afterwards.
    auto first = std::make_unique<UIView>();
    UIView second;

    first->addGestureRecognizer(&tap);
    EXPECT_EQ(tap.view(), first.get());
    // Adding it to another view takes it off the first, so no explicit removal is needed.
    second.addGestureRecognizer(&tap);
    EXPECT_EQ(tap.view(), &second);
    EXPECT_TRUE(first->gestureRecognizers().empty());
    EXPECT_EQ(second.gestureRecognizers(), (std::vector<UIGestureRecognizer*>{&tap}));
    second.addGestureRecognizer(&tap);  // again on the same view: still once
    EXPECT_EQ(second.gestureRecognizers().size(), 1u);

    tap.recognise();
    EXPECT_EQ(target.fired, 1);
    // A disabled recogniser ignores the gesture, and the count stays at 1.
    tap.setEnabled(false);
    tap.recognise();
    EXPECT_EQ(target.fired, 1);

    // A view that goes away leaves the recogniser on no view.
    first->addGestureRecognizer(&tap);
    // Destroying the view must clear the recogniser's link to it, since the recogniser is owned by
    // the test and lives on.
    first.reset();
    EXPECT_EQ(tap.view(), nullptr);
    EXPECT_TRUE(second.gestureRecognizers().empty());
}

// The reverse case: here the recogniser is destroyed first, and the view must not keep a pointer
// to it.
TEST(Views, ARecognizerThatGoesAwayLeavesItsView)
{
    Counter target;
    UIView view;
    {
        UIPanGestureRecognizer pan(&target, &Counter::fire, "fire");
        view.addGestureRecognizer(&pan);
        // One drag of 12 fires the action once. The translation is back at 0 when the call
        // returns, so an action has to read it while it runs.
        pan.recogniseDrag(12);
        EXPECT_EQ(pan.translationX(), 0);  // only while the drag is being recognised
    }
    EXPECT_TRUE(view.gestureRecognizers().empty());
    EXPECT_EQ(target.fired, 1);

    // An owned recogniser goes with its view.
    auto* owned = view.addGestureRecognizer(std::make_unique<UITapGestureRecognizer>(&target, &Counter::fire, "fire"));
    EXPECT_EQ(owned->view(), &view);
}

// ---- controls ----

TEST(Controls, SegmentedControlSendsItsActionOnlyOnAChange)
{
    Counter target;
    UISegmentedControl control;
    control.setSegments({"Active", "Redeemed"});
    // The sending form of the action is used so that the test can check that the control passes
    // itself.
    control.addTarget(&target, Selector::make("indexChanged", &Counter::fireWith), UIControlEvents::ValueChanged);

    // Segment 0 is already selected once the segments are set, so choosing it is no change and
    // sends nothing.
    control.choose(0);
    EXPECT_TRUE(target.senders.empty());
    control.choose(1);
    ASSERT_EQ(target.senders.size(), 1u);
    EXPECT_EQ(target.senders[0], &control);
    EXPECT_EQ(control.selectedSegmentIndex(), 1);
    control.choose(1);
    EXPECT_EQ(target.senders.size(), 1u);
    control.setSelectedSegmentIndex(0);  // from code: no action
    EXPECT_EQ(target.senders.size(), 1u);
    // The change from code moved the selection back to 0 without a message, so this choice of 1 is
    // a real change again and brings the count to 2.
    control.choose(1);
    EXPECT_EQ(target.senders.size(), 2u);
    EXPECT_EQ(control.actionName(), "indexChanged");
}

TEST(Controls, ButtonSendsTouchUpInsideActionsOnly)
{
    Counter target;
    UIButton button;
    button.addTarget(&target, Selector::make("pressed", &Counter::fireWith), UIControlEvents::TouchUpInside);
    // The action was added for TouchUpInside, so another event must not reach it.
    button.sendActionsForControlEvents(UIControlEvents::ValueChanged);
    EXPECT_TRUE(target.senders.empty());
    button.sendActionsForControlEvents(UIControlEvents::TouchUpInside);
    EXPECT_EQ(target.senders, (std::vector<NSObject*>{&button}));
}

TEST(Controls, BarButtonItemSendsItsActionToItsTarget)
{
    Counter target;
    UIBarButtonItem item;
    item.tap();  // no target, no action: nothing
    // Target and action are set separately, and a tap needs both. With just the action in place it
    // still does nothing.
    item.setAction(Selector::make("fireWith", &Counter::fireWith));
    item.tap();  // still no target
    EXPECT_TRUE(target.senders.empty());
    item.setTarget(&target);
    item.tap();
    EXPECT_EQ(target.senders, (std::vector<NSObject*>{&item}));
    EXPECT_EQ(item.actionName(), "fireWith");

    // A target of another class does not take the action.
    UIView other;
    // The selector belongs to Counter, and a UIView is not one, so the tap is dropped instead of
    // calling the method on an unrelated object.
    item.setTarget(&other);
    item.tap();
    EXPECT_EQ(target.senders.size(), 1u);
}

// Writes down the calls as text, so that their order and arguments can be compared in one list.
class SearchRecorder : public UISearchBarDelegate {
public:
    // Records the text passed in and the bar's own text side by side. "text:Zo:Zo" shows that the
    // bar was updated before it told its delegate.
    void textDidChange(UISearchBar* bar, const std::string& text) override { calls.push_back("text:" + text + ":" + bar->text()); }
    void searchBarSearchButtonClicked(UISearchBar*) override { calls.push_back("search"); }
    std::vector<std::string> calls;
};

TEST(Controls, SearchBarTellsItsDelegateOfEachChangeAndTheSearchKey)
{
    UISearchBar bar;
    bar.userChangedText("no delegate yet");  // fine without one
    SearchRecorder recorder;
    bar.setDelegate(&recorder);
    bar.userChangedText("Zo");
    // Clearing the field counts as a change too. Both texts are empty, which gives "text::".
    bar.userChangedText("");
    bar.userPressedSearch();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"text:Zo:Zo", "text::", "search"}));
    bar.setText("from code");  // code's own change is not the person's
    EXPECT_EQ(recorder.calls.size(), 3u);
}

// ---- table ----

class Cell : public UITableViewCell {
public:
    // Counts wake-ups per cell, which lets the reuse test see whether a cell was set up a second
    // time.
    void awakeFromNib() override { ++awoken; }
    int awoken = 0;
};

// Plays data source and delegate in one object. Its public fields set what the table is given
// next, and its lists record what the table asked for; a change of count or identifier shows only
// after the table loads again.
class Rows : public UITableViewDataSource, public UITableViewDelegate {
public:
    long numberOfRowsInSection(UITableView*, long section) override
    {
        sections.push_back(section);
        return count;
    }
    UITableViewCell* cellForRowAtIndexPath(UITableView* table, const NSIndexPath& path) override
    {
        auto* cell = table->dequeueReusableCell<Cell>(identifier, path);
        // These are plain pointers; dequeuing does not hand over ownership of the cell.
        served.push_back(cell);
        return cell;
    }
    // A different height for each row, 40, 50, 60 and so on, so that a mix-up of rows or a wrong
    // running offset shows in the frames.
    double heightForRowAtIndexPath(UITableView*, const NSIndexPath& path) override { return 40 + 10.0 * static_cast<double>(path.row); }
    void didSelectRowAtIndexPath(UITableView*, const NSIndexPath& path) override { selected.push_back(path.row); }
    std::unique_ptr<UIView> viewForHeaderInSection(UITableView*, long) override
    {
        // A null result means no header, and the rows then start at the top.
        if (!header)
            return nullptr;
        auto v = std::make_unique<UILabel>(CGRectMake(0, 0, 320, 30));
        v->setText("Header");
        return v;
    }

    long count = 3;
    bool header = false;
    std::string identifier = "cell";
    std::vector<long> sections;
    std::vector<UITableViewCell*> served;
    std::vector<long> selected;
};

// Supplies a table with one registered cell class but no data source yet. Each test connects rows
// itself, since that connection already loads the table.
class Table : public ::testing::Test {
protected:
    Table() : table(CGRectMake(0, 0, 320, 400))
    {
        table.setIdentifier("list");
        // The table calls this function when it needs a new cell and has none to reuse.
        table.registerPrototype("cell", [] { return std::make_unique<Cell>(); });
    }
    std::vector<double> heights() const
    {
        std::vector<double> out;
        for (long r = 0; r < table.numberOfRows(); ++r)
            out.push_back(table.cellForRow(r)->frame().size.height);
        return out;
    }
    UITableView table;
    Rows rows;
};

TEST_F(Table, RowsHeightsAndHeaderComeFromDataSourceAndDelegate)
{
    rows.header = true;
    // Set before the data source, because setting the data source loads the rows, and the delegate
    // is needed then for their heights and header.
    table.setDelegate(&rows);
    table.setDataSource(&rows);
    ASSERT_EQ(table.numberOfRows(), 3);
    // The table asked for the row count once, for section 0.
    EXPECT_EQ(rows.sections, (std::vector<long>{0}));
    EXPECT_EQ(heights(), (std::vector<double>{40, 50, 60}));
    ASSERT_NE(table.headerView(), nullptr);
    // Rows stack under the header, one after the other.
    EXPECT_EQ(table.cellForRow(0)->frame(), CGRectMake(0, 30, 320, 40));
    // The header takes 30, row 0 takes 40 and row 1 takes 50, so row 2 starts at 120 with its own
    // height of 60.
    EXPECT_EQ(table.cellForRow(2)->frame(), CGRectMake(0, 120, 320, 60));
    // A row outside the range gives null, on both sides, so callers can test the result.
    EXPECT_EQ(table.cellForRow(3), nullptr);
    EXPECT_EQ(table.cellForRow(-1), nullptr);

    // What a person sees: the header and three rows with their heights.
    json::Value s = harness::described(table);
    EXPECT_EQ(s.find("header")->find("text")->asString(), "Header");
    ASSERT_EQ(s.find("rows")->size(), 3u);
    EXPECT_EQ(s.find("rows")->asArray()[1].find("row")->asNumber(), 1);
    EXPECT_EQ(s.find("rows")->asArray()[1].find("height")->asNumber(), 50);
    EXPECT_TRUE(s.find("children")->asArray().empty());  // rows are described once, as rows

    // Without a delegate every row has the standard height.
    UITableView plain(CGRectMake(0, 0, 320, 400));
    plain.registerPrototype("cell", [] { return std::make_unique<Cell>(); });
    // The same object serves as data source only, so its heights and header are not used: rows are
    // 44 high and there is no header.
    plain.setDataSource(&rows);
    EXPECT_EQ(plain.cellForRow(1)->frame().size.height, 44);
    EXPECT_EQ(plain.headerView(), nullptr);
}

TEST_F(Table, ReloadDataReusesTheCellsItDequeuedBefore)
{
    table.setDelegate(&rows);
    table.setDataSource(&rows);
    // A copy of the three cells from the first load, needed because the list is cleared next to
    // record the second load alone.
    std::vector<UITableViewCell*> first = rows.served;
    rows.served.clear();

    // Two rows are asked for while three cells exist, so no new cell should be made.
    rows.count = 2;
    table.reloadData();
    ASSERT_EQ(table.numberOfRows(), 2);
    for (auto* cell : rows.served)
        EXPECT_NE(std::find(first.begin(), first.end(), cell), first.end()) << "a new cell instead of a reused one";
    for (auto* cell : rows.served) {
        // The cast is valid because Rows dequeues its cells as Cell.
        EXPECT_EQ(static_cast<Cell*>(cell)->awoken, 1) << "a reused cell wakes only once";
        EXPECT_EQ(cell->reuseIdentifier(), "cell");
    }

    // Five rows need more cells than the three made before. The set then shows that old and new
    // cells are mixed without one cell serving two rows.
    rows.count = 5;
    table.reloadData();
    EXPECT_EQ(table.numberOfRows(), 5);
    std::set<UITableViewCell*> distinct;
    for (long r = 0; r < 5; ++r)
        distinct.insert(table.cellForRow(r));
    EXPECT_EQ(distinct.size(), 5u);

    rows.count = 0;
    table.reloadData();
    EXPECT_EQ(table.numberOfRows(), 0);
    // Cells kept for reuse must not remain as subviews, or an empty table would still show them.
    EXPECT_EQ(table.subviewCount(), 0u);
}

TEST_F(Table, AnUnregisteredIdentifierIsAConfigurationErrorNamingIt)
{
    rows.identifier = "menuCel";
    try {
        // The rows are loaded inside this call, so the wrong identifier is reported here and not
        // at some later drawing step.
        table.setDataSource(&rows);
        FAIL() << "dequeued an unregistered cell";
    } catch (const ConfigurationError& e) {
        EXPECT_NE(std::string(e.what()).find("\"menuCel\""), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("list"), std::string::npos) << e.what();
    }
    // The table is usable again once the data source is right.
    rows.identifier = "cell";
    // The data source was kept although its first load failed, so a reload is enough and it need
    // not be set again.
    table.reloadData();
    EXPECT_EQ(table.numberOfRows(), 3);
}

TEST_F(Table, ACellOfTheWrongClassIsAConfigurationError)
{
    // This identifier is known, so the lookup succeeds; the error comes from asking for a Cell
    // when the prototype makes the base class.
    table.registerPrototype("plain", [] { return std::make_unique<UITableViewCell>(); });
    rows.identifier = "plain";
    EXPECT_THROW(table.setDataSource(&rows), ConfigurationError);
}

// Traces the selection through two choices, a deselection, a row that does not exist and a reload.
TEST_F(Table, SelectionTellsTheDelegateAndMarksOneRow)
{
    table.setDelegate(&rows);
    table.setDataSource(&rows);
    table.userSelectRow(1);
    EXPECT_EQ(rows.selected, (std::vector<long>{1}));
    EXPECT_TRUE(table.cellForRow(1)->isSelected());
    // Selecting row 2 clears row 1, so at most one row is marked.
    table.userSelectRow(2);
    EXPECT_FALSE(table.cellForRow(1)->isSelected());
    EXPECT_TRUE(table.cellForRow(2)->isSelected());
    table.deselectRowAtIndexPath(NSIndexPath::indexPathForRow(2, 0), true);
    EXPECT_FALSE(table.cellForRow(2)->isSelected());

    // With three rows, 7 is out of range and the delegate is not told. The list holds 1 and 2 from
    // the valid choices, and the deselection added nothing to it.
    table.userSelectRow(7);  // no such row: nothing
    EXPECT_EQ(rows.selected, (std::vector<long>{1, 2}));

    table.userSelectRow(0);
    // Reload reuses cells, so the mark on the selected cell has to be cleared, or it could turn up
    // on whichever row gets that cell next.
    table.reloadData();  // reloaded rows start unselected
    for (long r = 0; r < table.numberOfRows(); ++r)
        EXPECT_FALSE(table.cellForRow(r)->isSelected());
}

// Rows keep their descriptions across reloads: only a row whose place,
// height, selection or content changed is described anew, and what the
// table shows afterwards is what describing every row anew shows.
TEST(TableDescription, AReloadDescribesAnewOnlyTheRowsThatChanged)
{
    struct Case {
        const char* what;
        void (*before)(UITableView&, Rows&);
        void (*change)(UITableView&, Rows&);
        uint64_t described;
    };
    const auto reload = [](UITableView& t, Rows&) { t.reloadData(); };
    const auto choose = [](UITableView& t, Rows&) { t.userSelectRow(1); };
    const Case cases[] = {
        {"reloaded as it was", nullptr, reload, 0},
        {"a row fewer", nullptr, [](UITableView& t, Rows& r) { r.count = 2; t.reloadData(); }, 0},
        {"a row more", nullptr, [](UITableView& t, Rows& r) { r.count = 4; t.reloadData(); }, 1},
        // The header's label, and every row moved down under it.
        {"a header over the rows", nullptr, [](UITableView& t, Rows& r) { r.header = true; t.reloadData(); }, 4},
        {"a row chosen", nullptr, choose, 1},
        {"the chosen row chosen again", choose, choose, 0},
        {"reloaded with a row chosen", choose, reload, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UITableView table(CGRectMake(0, 0, 320, 400));
        table.registerPrototype("cell", [] { return std::make_unique<Cell>(); });
        Rows rows;
        table.setDelegate(&rows);
        table.setDataSource(&rows);
        if (c.before)
            c.before(table, rows);
        harness::described(table);
        const uint64_t made = UIView::descriptionsMade();
        c.change(table, rows);
        const json::Value kept = harness::described(table);
        EXPECT_EQ(UIView::descriptionsMade() - made, c.described);
        table.setNeedsDescription();
        for (long r = 0; r < table.numberOfRows(); ++r)
            table.cellForRow(r)->setNeedsDescription();
        EXPECT_EQ(harness::described(table).dump(), kept.dump());
    }
}

} // namespace

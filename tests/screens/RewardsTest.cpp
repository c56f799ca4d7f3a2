// The rewards screen as the volunteer sees it: the two lists, the redemption
// with its code panel, and the shared state it hands back.

#include "AppHarness.h"

#include "model/Util.h"
#include "screens/RewardsViewController.h"
#include "sidemenu/SideMenuContainer.h"
#include "uikit/UIKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using json::Value;
using Lines = std::vector<std::string>;

// The three seed lists run in parallel: one index describes one reward in all of them. Index 2,
// for example, is Zola, "50% off wine pairing" and "zola-logo". Keep their order and length the
// same.
const Lines kSeedNames{"Scoop", "Cheesecake Factory", "Zola", "In-n-Out", "Tacolicious"};
const Lines kSeedDescriptions{"Free Single Scoop Cone", "Free Dessert with Meal", "50% off wine pairing", "Free fries", "Free taco"};
const Lines kSeedImages{"scoop", "cheesecake-factory-logo", "zola-logo", "in-n-out-logo", "tacoliciousicon"};
constexpr long kRewardsMenuRow = 2;

using harness::field;
using harness::viewIn;

// Gives a reference into the screen passed in, so that value must outlive the result. A table that
// is missing or has no array of rows gives the shared empty array, which lets callers loop without
// a check.
const Value::Array& rowsOf(const Value& screen, std::string_view table)
{
    static const Value::Array none;
    const Value& rows = field(viewIn(screen, table), "rows");
    return rows.isArray() ? rows.asArray() : none;
}

// One field of one view in every row of a table.
Lines column(const Value& screen, std::string_view table, std::string_view id, std::string_view key)
{
    Lines out;
    for (const auto& row : rowsOf(screen, table)) {
        // Text is taken as it is and other values as their JSON, so a flag compares as "true" and
        // a colour as "[1,0.4,0.4,1]".
        const Value& v = field(viewIn(row, id), key);
        out.push_back(v.isString() ? v.asString() : v.dump());
    }
    return out;
}

std::vector<double> rowAlphas(const Value& screen, std::string_view table)
{
    std::vector<double> out;
    for (const auto& row : rowsOf(screen, table))
        out.push_back(field(row, "alpha").asNumber());
    return out;
}

// The ids of the root view's children, back to front.
Lines rootOrder(const Value& screen)
{
    Lines ids;
    for (const auto& child : field(field(screen, "view"), "children").asArray()) {
        // A child without a text id still takes a place, as an empty string, so the positions in
        // the list match those of the views.
        const Value& id = field(child, "id");
        ids.push_back(id.isString() ? id.asString() : "");
    }
    return ids;
}

// Searches the direct children of the root view and takes the first with this id. If there is
// none, the failure is recorded without ending the test, and -1 is returned, which equals none of
// the opacities expected here.
double rootChildAlpha(const Value& screen, std::string_view id)
{
    for (const auto& child : field(field(screen, "view"), "children").asArray())
        if (const Value* cid = child.find("id"); cid && cid->isString() && cid->asString() == id)
            return field(child, "alpha").asNumber();
    ADD_FAILURE() << "no root child " << id;
    return -1;
}

// Index in the back-to-front order, so a greater number lies nearer the front and 0 is the very
// back. An id that is not in the list gives the list's length.
long position(const Lines& order, std::string_view id)
{
    return static_cast<long>(std::find(order.begin(), order.end(), id) - order.begin());
}

// What a person sees does not include how long the last change took.
Value withoutAnimation(Value v)
{
    // Works on its own copy and goes down through objects and arrays, dropping the member at every
    // depth. The other members keep their order, so two results can be compared by their dumps.
    if (v.isObject()) {
        auto& members = v.asObject();
        members.erase(std::remove_if(members.begin(), members.end(), [](const auto& m) { return m.first == "animationDuration"; }),
                      members.end());
        for (auto& m : members)
            m.second = withoutAnimation(std::move(m.second));
    } else if (v.isArray()) {
        for (auto& item : v.asArray())
            item = withoutAnimation(std::move(item));
    }
    return v;
}

// Gives the text as a JSON string with its quotes already around it, so callers must not add their
// own.
std::string jsonText(std::string_view text)
{
    std::string out;
    json::appendQuoted(out, text);
    return out;
}

// Null when the window's root is of another type; the tests assert on the result before they use
// it.
SideMenuContainer* rootContainer()
{
    return dynamic_cast<SideMenuContainer*>(UIApplication::sharedApplication().keyWindow()->rootViewController());
}

// Opens the rewards screen through the menu before every test. Tests act through JSON events and
// then read a new snapshot through screen() or alert(), while sharedUtil() shows what the screen
// has written back.
class Rewards : public ::testing::Test {
protected:
    void SetUp() override { openFromMenu(kRewardsMenuRow); }

    void openFromMenu(long row)
    {
        app.event(R"({"type":"tap","target":"menuButton"})");
        app.event(R"({"type":"selectRow","target":"tableView","row":)" + std::to_string(row) + R"(,"scope":"menu"})");
    }
    Value screen()
    {
        Value s = app.snapshot();
        return field(s, "front");
    }
    Value alert()
    {
        Value s = app.snapshot();
        return field(s, "alert");
    }
    void tapActive(long row) { app.event(R"({"type":"selectRow","target":"activeTableView","row":)" + std::to_string(row) + "}"); }
    void answer(const std::string& title) { app.event(R"({"type":"alertAction","title":)" + jsonText(title) + "}"); }
    // The whole path through the alert. The row counts within the active list as it is now, which
    // gets shorter with each redemption. The code panel is left in front, so a test must tap
    // DonePressed before it can use the lists again.
    void redeem(long row)
    {
        tapActive(row);
        answer("OK");
    }
    Lines consoleSince(size_t start) const
    {
        // The start is cut to the number of lines there are, so a start past the end gives an
        // empty list.
        Lines all = app.console();
        return Lines(all.begin() + static_cast<std::ptrdiff_t>(std::min(start, all.size())), all.end());
    }

    harness::App app;
};

TEST_F(Rewards, FreshStartListsTheSeedRewardsWithExpiryAndNoRedeemed)
{
    Value s = screen();
    EXPECT_EQ(field(s, "class").asString(), "RewardsViewController");
    EXPECT_EQ(field(s, "title").asString(), "Rewards");
    EXPECT_EQ(field(viewIn(s, "menuButton"), "image").asString(), "ic_list_2x");

    EXPECT_EQ(column(s, "activeTableView", "restaurantNameLabel", "text"), kSeedNames);
    EXPECT_EQ(column(s, "activeTableView", "rewardLabel", "text"), kSeedDescriptions);
    EXPECT_EQ(column(s, "activeTableView", "rewardsActiveCellImageView", "image"), kSeedImages);
    EXPECT_EQ(column(s, "activeTableView", "timeLabel", "text"), Lines(5, "Expires: Dec 12"));
    EXPECT_EQ(column(s, "activeTableView", "timeLabel", "textColor"), Lines(5, "[1,0.4,0.4,1]"));
    EXPECT_EQ(column(s, "activeTableView", "timeLabel", "hidden"), Lines(5, "false"));
    EXPECT_EQ(column(s, "activeTableView", "timeLabel", "alpha"), Lines(5, "1"));
    EXPECT_EQ(column(s, "activeTableView", "rewardsActiveCellImageView", "layer"),
              Lines(5, R"({"borderWidth":1,"borderColor":[0,0,0,1],"cornerRadius":10,"clipsToBounds":true})"));
    for (const auto& row : rowsOf(s, "activeTableView"))
        EXPECT_EQ(field(row, "height").asNumber(), 80);
    EXPECT_TRUE(rowsOf(s, "redeemedTableView").empty());

    Lines order = rootOrder(s);
    EXPECT_EQ(position(order, "QRView"), 0) << "the code panel starts at the back";
    // Both tables are children of the root view, and the one nearer the front is the one seen
    // first: active rewards.
    EXPECT_GT(position(order, "activeTableView"), position(order, "redeemedTableView"));
    EXPECT_EQ(rowAlphas(s, "activeTableView"), std::vector<double>(5, 1.0));
}

TEST_F(Rewards, TappingAnActiveRowAsksToRedeemThatReward)
{
    const char* const messages[] = {
        "Click OK to claim your Free Single Scoop Cone from Scoop",
        "Click OK to claim your Free Dessert with Meal from Cheesecake Factory",
        "Click OK to claim your 50% off wine pairing from Zola",
        "Click OK to claim your Free fries from In-n-Out",
        "Click OK to claim your Free taco from Tacolicious",
    };
    // Each round ends with Cancel, which leaves the lists whole, so row n keeps matching message n
    // up to the last one.
    for (long row = 0; row < 5; ++row) {
        SCOPED_TRACE(row);
        tapActive(row);
        Value a = alert();
        ASSERT_FALSE(a.isNull());
        EXPECT_EQ(field(a, "title").asString(), "Redeem Reward?");
        EXPECT_EQ(field(a, "message").asString(), messages[row]);
        EXPECT_EQ(field(a, "actions").dump(), R"(["Cancel","OK"])");
        // The row is let go once the alert is up, while the alert still waits.
        EXPECT_EQ(column(screen(), "activeTableView", "restaurantNameLabel", "text"), kSeedNames);
        // The snapshot is a temporary that lives to the end of the statement, and the flag is read
        // from it before then. Keeping the reference for later would leave it dangling.
        EXPECT_EQ(field(rowsOf(screen(), "activeTableView")[static_cast<size_t>(row)], "selected").asBool(), false);
        answer("Cancel");
    }
}

TEST_F(Rewards, CancelChangesNothingAndLogsOnlyItsLine)
{
    Value before = screen();
    // Taken before the tap, so a line written by putting up the alert would be caught too.
    size_t start = app.console().size();
    tapActive(2);
    answer("Cancel");

    EXPECT_TRUE(alert().isNull());
    EXPECT_EQ(consoleSince(start), Lines{"cancel clicked"});
    // Compares the full dump, with animation durations left in, so Cancel may not even leave a new
    // duration behind.
    EXPECT_EQ(screen().dump(), before.dump());
    // A newly made Util holds the seed data, which gives an untouched copy to compare the shared
    // one with.
    const Util seed;
    EXPECT_EQ(sharedUtil().restaurantNames, seed.restaurantNames);
    EXPECT_EQ(sharedUtil().rewardDescriptions, seed.rewardDescriptions);
    EXPECT_EQ(sharedUtil().rewardImages, seed.rewardImages);
    EXPECT_TRUE(sharedUtil().redeemedNames.empty());
}

TEST_F(Rewards, OkMovesTheRewardToRedeemedAndShowsTheCodePanel)
{
    size_t start = app.console().size();
    // Row 2 is Zola, from the middle of the list: the rows after it must move up by one in all
    // three lists, and the rows before it must stay.
    redeem(2);
    Value s = screen();

    EXPECT_TRUE(alert().isNull());
    EXPECT_EQ(consoleSince(start), Lines{"clicked ok"});
    // The panel carries the description of the reward and not the name of the restaurant.
    EXPECT_EQ(harness::textOf(s, "QRLabel"), "50% off wine pairing");

    EXPECT_EQ(column(s, "activeTableView", "restaurantNameLabel", "text"), (Lines{"Scoop", "Cheesecake Factory", "In-n-Out", "Tacolicious"}));
    EXPECT_EQ(column(s, "activeTableView", "rewardLabel", "text"),
              (Lines{"Free Single Scoop Cone", "Free Dessert with Meal", "Free fries", "Free taco"}));
    EXPECT_EQ(column(s, "activeTableView", "rewardsActiveCellImageView", "image"),
              (Lines{"scoop", "cheesecake-factory-logo", "in-n-out-logo", "tacoliciousicon"}));
    EXPECT_EQ(column(s, "redeemedTableView", "restaurantNameLabel", "text"), Lines{"Zola"});
    EXPECT_EQ(column(s, "redeemedTableView", "rewardLabel", "text"), Lines{"50% off wine pairing"});
    EXPECT_EQ(column(s, "redeemedTableView", "rewardsActiveCellImageView", "image"), Lines{"zola-logo"});
    // The redeemed table uses the same cell views as the active one, but its expiry label is
    // hidden.
    EXPECT_EQ(column(s, "redeemedTableView", "timeLabel", "hidden"), Lines{"true"});

    // The tables could be right while the shared state is not, so all six shared lists are checked
    // as well. Later screens start from them.
    const Util& util = sharedUtil();
    EXPECT_EQ(util.restaurantNames, (Lines{"Scoop", "Cheesecake Factory", "In-n-Out", "Tacolicious"}));
    EXPECT_EQ(util.rewardDescriptions, (Lines{"Free Single Scoop Cone", "Free Dessert with Meal", "Free fries", "Free taco"}));
    EXPECT_EQ(util.rewardImages, (Lines{"scoop", "cheesecake-factory-logo", "in-n-out-logo", "tacoliciousicon"}));
    EXPECT_EQ(util.redeemedNames, Lines{"Zola"});
    EXPECT_EQ(util.redeemedDescriptions, Lines{"50% off wine pairing"});
    EXPECT_EQ(util.redeemedImages, Lines{"zola-logo"});

    Lines order = rootOrder(s);
    ASSERT_FALSE(order.empty());
    // Last in back-to-front order means in front of everything else.
    EXPECT_EQ(order.back(), "QRView");
    for (const auto& id : order) {
        SCOPED_TRACE(id);
        // The panel stays fully opaque while every other child of the root view is dimmed to 0.8.
        EXPECT_EQ(rootChildAlpha(s, id), id == "QRView" ? 1.0 : 0.8);
    }
    EXPECT_EQ(field(viewIn(s, "activeTableView"), "animationDuration").asNumber(), 0.3);
    EXPECT_EQ(field(viewIn(s, "ActiveOrRedeemSegControl"), "selectedIndex").asNumber(), 0) << "the segment shown stays";
}

TEST_F(Rewards, DoneBringsBackTheListsAndSendsThePanelBack)
{
    redeem(0);
    // Done can be tapped here because the redemption brought the panel to the front; the next test
    // shows the refusal when it lies at the back.
    app.event(R"({"type":"tap","target":"DonePressed"})");
    Value s = screen();

    // Undoes what the redemption did to the view: the panel returns to index 0 and every child to
    // full opacity.
    Lines order = rootOrder(s);
    EXPECT_EQ(position(order, "QRView"), 0);
    for (const auto& id : order) {
        SCOPED_TRACE(id);
        EXPECT_EQ(rootChildAlpha(s, id), 1.0);
    }
    EXPECT_EQ(field(viewIn(s, "ActiveOrRedeemSegControl"), "animationDuration").asNumber(), 0.3);
    // Done moves the panel away without clearing it, so the label keeps its last text.
    EXPECT_EQ(harness::textOf(s, "QRLabel"), "Free Single Scoop Cone");
    EXPECT_EQ(column(s, "redeemedTableView", "restaurantNameLabel", "text"), Lines{"Scoop"});
    EXPECT_EQ(sharedUtil().redeemedNames, Lines{"Scoop"});
}

TEST_F(Rewards, DoneWithoutARedemptionLeavesTheScreenAsItLooks)
{
    // Done sets an animation duration even when nothing visible changes, so durations are taken
    // out of both sides.
    Value before = withoutAnimation(screen());
    // The panel lies behind the tables: its Done cannot be touched...
    EXPECT_NE(app.refused(R"({"type":"tap","target":"DonePressed"})").find("covered by"), std::string::npos);
    // ...and the operation, run all the same, changes nothing.
    SideMenuContainer* container = rootContainer();
    ASSERT_NE(container, nullptr);
    auto* nav = dynamic_cast<UINavigationController*>(container->frontViewController());
    // The walk goes from container to navigation controller to top screen, and each pointer is
    // needed for the next step, so each is asserted.
    ASSERT_NE(nav, nullptr);
    auto* rewards = dynamic_cast<RewardsViewController*>(nav->topViewController());
    ASSERT_NE(rewards, nullptr);
    rewards->DonePressed(nullptr);
    // Lets queued work finish first, so the snapshot shows the settled state.
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(withoutAnimation(screen()).dump(), before.dump());
}

TEST_F(Rewards, RedeemingEveryRewardKeepsTheOrderOfRedemptionAcrossOpenings)
{
    const Lines redeemedOrder{"Zola", "Tacolicious", "Scoop", "In-n-Out", "Cheesecake Factory"};
    const Lines descriptions{"50% off wine pairing", "Free taco", "Free Single Scoop Cone", "Free fries", "Free Dessert with Meal"};
    const Lines images{"zola-logo", "tacoliciousicon", "scoop", "in-n-out-logo", "cheesecake-factory-logo"};
    // Rows are positions in the shrinking list. 2 takes Zola; 3 is then Tacolicious; 0 takes
    // Scoop; of Cheesecake Factory and In-n-Out, 1 takes the latter; 0 takes the last one left.
    for (long row : {2, 3, 0, 1, 0}) {
        redeem(row);
        app.event(R"({"type":"tap","target":"DonePressed"})");
    }

    // Run on the screen that did the redeeming and again on one opened later, which can only know
    // the result from the shared state.
    auto checkLists = [&](const Value& s) {
        EXPECT_TRUE(rowsOf(s, "activeTableView").empty());
        EXPECT_EQ(column(s, "redeemedTableView", "restaurantNameLabel", "text"), redeemedOrder);
        EXPECT_EQ(column(s, "redeemedTableView", "rewardLabel", "text"), descriptions);
        EXPECT_EQ(column(s, "redeemedTableView", "rewardsActiveCellImageView", "image"), images);
        // These rows reuse cells that showed active rewards before.
        EXPECT_EQ(column(s, "redeemedTableView", "timeLabel", "hidden"), Lines(5, "true"));
    };
    {
        SCOPED_TRACE("same screen");
        checkLists(screen());
    }
    const Util& util = sharedUtil();
    EXPECT_TRUE(util.restaurantNames.empty());
    EXPECT_TRUE(util.rewardDescriptions.empty());
    EXPECT_TRUE(util.rewardImages.empty());
    EXPECT_EQ(util.redeemedNames, redeemedOrder);
    EXPECT_EQ(util.redeemedDescriptions, descriptions);
    EXPECT_EQ(util.redeemedImages, images);

    openFromMenu(kRewardsMenuRow);
    {
        SCOPED_TRACE("new screen from the menu");
        Value s = screen();
        checkLists(s);
        EXPECT_EQ(position(rootOrder(s), "QRView"), 0);
        EXPECT_EQ(harness::textOf(s, "QRLabel"), "") << "a new screen, not the old one";
    }
}

TEST_F(Rewards, TappingARedeemedRowOnlyDeselectsIt)
{
    // Gives the redeemed table one row to tap, Cheesecake Factory.
    redeem(1);
    app.event(R"({"type":"tap","target":"DonePressed"})");
    // Brings the redeemed table to the front before its row is tapped, as the active table lies
    // over it until then.
    app.event(R"({"type":"segment","target":"ActiveOrRedeemSegControl","index":1})");
    size_t start = app.console().size();
    Value before = screen();

    app.event(R"({"type":"selectRow","target":"redeemedTableView","row":0})");
    EXPECT_TRUE(alert().isNull());
    EXPECT_TRUE(consoleSince(start).empty());
    // The row's selected flag is part of the dump, so a row left selected would show as a
    // difference.
    EXPECT_EQ(screen().dump(), before.dump());
}

TEST_F(Rewards, TheSegmentBringsItsListToTheFront)
{
    redeem(2);
    app.event(R"({"type":"tap","target":"DonePressed"})");
    struct Case {
        long index;
        const char* shown;
        const char* behind;
    };
    // Starts with 1 because 0 is already selected, then goes back and over again, so each list has
    // to come forward from behind.
    for (const Case& c : {Case{1, "redeemedTableView", "activeTableView"}, Case{0, "activeTableView", "redeemedTableView"},
                          Case{1, "redeemedTableView", "activeTableView"}}) {
        SCOPED_TRACE(c.index);
        app.event(R"({"type":"segment","target":"ActiveOrRedeemSegControl","index":)" + std::to_string(c.index) + "}");
        Value s = screen();
        Lines order = rootOrder(s);
        EXPECT_GT(position(order, c.shown), position(order, c.behind));
        // It is the rows that are faded: those of the list in front are opaque and those of the
        // list behind are fully clear.
        for (double a : rowAlphas(s, c.shown))
            EXPECT_EQ(a, 1.0);
        for (double a : rowAlphas(s, c.behind))
            EXPECT_EQ(a, 0.0);
        EXPECT_FALSE(rowsOf(s, c.behind).empty()) << "both lists have rows, so the opacities say something";
    }
}

TEST_F(Rewards, IsTheSideMenuDelegateAndTheMenuStillWorks)
{
    SideMenuContainer* container = rootContainer();
    ASSERT_NE(container, nullptr);
    auto* nav = dynamic_cast<UINavigationController*>(container->frontViewController());
    ASSERT_NE(nav, nullptr);
    // If the delegate were anything but a rewards screen the cast would give null and the
    // comparison would fail, so this checks both its type and that it is the screen on top.
    EXPECT_EQ(dynamic_cast<RewardsViewController*>(container->delegate()), nav->topViewController());

    Value before = withoutAnimation(screen());
    // Four moves in turn: the button opens the menu, a pan to the left closes it, a pan to the
    // right opens it and the button closes it. It ends closed, as it began, so the screen can be
    // compared with the earlier one.
    app.event(R"({"type":"tap","target":"menuButton"})");
    EXPECT_TRUE(field(field(app.snapshot(), "sideMenu"), "open").asBool());
    app.event(R"({"type":"pan","dx":-80})");
    EXPECT_FALSE(field(field(app.snapshot(), "sideMenu"), "open").asBool());
    app.event(R"({"type":"pan","dx":80})");
    EXPECT_TRUE(field(field(app.snapshot(), "sideMenu"), "open").asBool());
    app.event(R"({"type":"tap","target":"menuButton"})");
    EXPECT_FALSE(field(field(app.snapshot(), "sideMenu"), "open").asBool());
    EXPECT_EQ(withoutAnimation(screen()).dump(), before.dump()) << "the menu's moves change nothing on the screen";
}

// Built straight from the storyboard, with no container and no navigation controller around it.
class DetachedRewards : public ::testing::Test {
protected:
    // Only creates the screen; its view is not asked for, so each test calls view() itself. A
    // failed assertion here keeps GoogleTest from running the test body.
    void SetUp() override
    {
        owned = UIApplication::sharedApplication().mainStoryboard()->instantiateViewControllerWithIdentifier("Rewards");
        rewards = dynamic_cast<RewardsViewController*>(owned.get());
        ASSERT_NE(rewards, nullptr);
    }
    // Compares indexes in the root view's subviews, where the later one lies in front. The list is
    // copied once, so both indexes come from the same state.
    bool activeInFront() const
    {
        auto children = rewards->view()->subviews();
        auto at = [&](UIView* v) { return std::find(children.begin(), children.end(), v) - children.begin(); };
        return at(rewards->activeTableView) > at(rewards->redeemedTableView);
    }

    // The order of these members matters: they are destroyed in reverse, so the screen goes before
    // the app it was made in. The rewards pointer owns nothing and is valid only as long as owned
    // holds the screen.
    harness::App app;
    std::unique_ptr<UIViewController> owned;
    RewardsViewController* rewards = nullptr;
};

TEST_F(DetachedRewards, LoadsOutsideTheContainerAndStillGetsTheMenuImage)
{
    SideMenuContainer* container = rootContainer();
    ASSERT_NE(container, nullptr);
    // Remembered because a screen outside the container must not make itself the delegate; the
    // same pointer is expected after loading.
    SideMenuContainerDelegate* delegateBefore = container->delegate();
    // Nothing presents this screen, so loading and appearing are run by hand, in that order.
    ASSERT_NO_THROW({
        rewards->view();
        rewards->beginAppearance(false);
    });
    ASSERT_NE(rewards->menuButton->image(), nullptr);
    EXPECT_EQ(rewards->menuButton->image()->name(), "ic_list_2x");
    EXPECT_EQ(rewards->menuButton->target(), nullptr) << "no container to toggle";
    EXPECT_EQ(container->delegate(), delegateBefore);
    EXPECT_EQ(rewards->activeTableView->numberOfRows(), 5);
    EXPECT_TRUE(activeInFront());
}

TEST_F(DetachedRewards, RedeemingRowTwoMovesItsThreeTextsAndKeepsTheListsAligned)
{
    // Loads the view before the redemption, since the tables are checked afterwards.
    rewards->view();
    // Calls the move itself, without alert or code panel, so only the handling of the lists is
    // tested.
    rewards->removeActiveAddToRedeemed(2);
    const Util& util = sharedUtil();
    EXPECT_EQ(util.restaurantNames, (Lines{"Scoop", "Cheesecake Factory", "In-n-Out", "Tacolicious"}));
    EXPECT_EQ(util.rewardDescriptions, (Lines{"Free Single Scoop Cone", "Free Dessert with Meal", "Free fries", "Free taco"}));
    EXPECT_EQ(util.rewardImages, (Lines{"scoop", "cheesecake-factory-logo", "in-n-out-logo", "tacoliciousicon"}));
    EXPECT_EQ(util.redeemedNames, (Lines{"Zola"}));
    EXPECT_EQ(util.redeemedDescriptions, (Lines{"50% off wine pairing"}));
    EXPECT_EQ(util.redeemedImages, (Lines{"zola-logo"}));
    // Favourites are not rewards: they stay as they were.
    EXPECT_EQ(util.favRestaurantNames, kSeedNames);
    // The screen shows what it handed back.
    EXPECT_EQ(rewards->restaurantNames, util.restaurantNames);
    EXPECT_EQ(rewards->redeemedImages, util.redeemedImages);
    EXPECT_EQ(rewards->activeTableView->numberOfRows(), 4);
    EXPECT_EQ(rewards->redeemedTableView->numberOfRows(), 1);
}

TEST_F(DetachedRewards, RedeemingEveryRewardEmptiesTheActiveListsInRedemptionOrder)
{
    rewards->view();
    // Again positions in a shrinking list: 4 takes Tacolicious and 0 Scoop, which leaves
    // Cheesecake Factory, Zola and In-n-Out. Then 1 takes Zola, and the two zeros take the others
    // in order.
    for (long row : {4L, 0L, 1L, 0L, 0L})
        rewards->removeActiveAddToRedeemed(row);
    const Util& util = sharedUtil();
    EXPECT_TRUE(util.restaurantNames.empty());
    EXPECT_TRUE(util.rewardDescriptions.empty());
    EXPECT_TRUE(util.rewardImages.empty());
    EXPECT_EQ(util.redeemedNames, (Lines{"Tacolicious", "Scoop", "Zola", "Cheesecake Factory", "In-n-Out"}));
    EXPECT_EQ(util.redeemedDescriptions,
              (Lines{"Free taco", "Free Single Scoop Cone", "50% off wine pairing", "Free Dessert with Meal", "Free fries"}));
    EXPECT_EQ(util.redeemedImages, (Lines{"tacoliciousicon", "scoop", "zola-logo", "cheesecake-factory-logo", "in-n-out-logo"}));
    EXPECT_EQ(rewards->activeTableView->numberOfRows(), 0);
    EXPECT_EQ(rewards->redeemedTableView->numberOfRows(), 5);
}

TEST_F(DetachedRewards, EveryIndexButOneShowsTheActiveList)
{
    rewards->view();
    UISegmentedControl* control = rewards->ActiveOrRedeemSegControl;
    // Only index 1 selects the redeemed list. Everything else falls to the active one, including
    // -1, which UIKit uses for no selection, and numbers beyond the two segments.
    for (long index : {-1L, 0L, 2L, 7L}) {
        SCOPED_TRACE(index);
        // Goes to the redeemed list first in every round. Otherwise the active list might still be
        // in front from the round before, and the last check would prove nothing.
        control->setSelectedSegmentIndex(1);
        rewards->segControlSwitch(control);
        ASSERT_FALSE(activeInFront());
        control->setSelectedSegmentIndex(index);
        // The handler is called directly with the control as its sender and must decide by the
        // index it finds there.
        rewards->segControlSwitch(control);
        EXPECT_TRUE(activeInFront());
    }
}

} // namespace

/*
 * Drives the started application with JSON events and checks the side menu from two sides: the
 * snapshot an event answers, and the live controllers reached through the window's root.
 * container() and frontScreen() look these up afresh at each call, so they need a running
 * harness::App and show whatever is in front at that moment. The selection tests open the menu,
 * pick a row and expect a new front screen with the menu closed; the standalone tests make the
 * same screens outside the container and expect no menu wiring on them.
 */
#include "AppHarness.h"

#include "shell/MenuViewController.h"
#include "sidemenu/SideMenuContainer.h"
#include "uikit/UIKit.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Throws instead of using ASSERT, which needs a function returning void. A root of another class,
// or none, fails the cast and ends the test through the exception.
SideMenuContainer& container()
{
    auto* c = dynamic_cast<SideMenuContainer*>(UIApplication::sharedApplication().keyWindow()->rootViewController());
    if (!c)
        throw std::logic_error("the window's root is not the side-menu container");
    return *c;
}

// The screen a person sees in front: the top of the front navigation controller.
UIViewController* frontScreen()
{
    UIViewController* front = container().frontViewController();
    if (auto* nav = dynamic_cast<UINavigationController*>(front))
        return nav->topViewController();
    return front;
}

// Components run from 0 to 1 in the order red, green, blue, alpha. A failed ASSERT returns from
// this helper only, so the calling test goes on; the size check keeps the indexing below in range.
void expectColour(const json::Value& c, double r, double g, double b, double a, const std::string& what)
{
    ASSERT_TRUE(c.isArray()) << what << ": " << c.dump();
    ASSERT_EQ(c.size(), 4u) << what;
    EXPECT_NEAR(c[0].asNumber(), r, 1e-9) << what;
    EXPECT_NEAR(c[1].asNumber(), g, 1e-9) << what;
    EXPECT_NEAR(c[2].asNumber(), b, 1e-9) << what;
    EXPECT_NEAR(c[3].asNumber(), a, 1e-9) << what;
}

void expectBlueBar(const json::Value& bar, const std::string& what)
{
    ASSERT_TRUE(bar.isObject()) << what << " has no navigation bar";
    // 66, 165 and 245 of 255 are about 0.259, 0.647 and 0.961; the tolerance in expectColour()
    // absorbs rounding on the way through JSON.
    expectColour(bar["barTintColor"], 66.0 / 255, 165.0 / 255, 245.0 / 255, 1, what + " bar tint");
    expectColour(bar["tintColor"], 1, 1, 1, 1, what + " tint");
}

TEST(Menu, ShowsFiveRowsOfHeight60WithTemplateIconsInOrder)
{
    harness::App app;
    json::Value s = app.snapshot();
    EXPECT_EQ(s["menu"]["class"].asString(), "MenuViewController");
    const json::Value* table = harness::findView(s["menu"], "tableView");
    ASSERT_NE(table, nullptr);
    const json::Value& rows = (*table)["rows"];
    ASSERT_EQ(rows.size(), 5u);
    const char* labels[] = {"Home", "Recent", "Rewards", "Plates Served", "Favorites"};
    const char* icons[] = {"ic_home_3x", "ic_update_3x", "ic_card_giftcard_3x", "ic_local_dining_3x", "ic_favorite_3x"};
    // The rows are measured from wherever the first one lies: the fourth must start 180 below it.
    double y = rows[0]["frame"][1].asNumber();
    for (size_t i = 0; i < 5; ++i) {
        const json::Value& row = rows[i];
        EXPECT_EQ(row["class"].asString(), "MenuTableViewCell");
        EXPECT_EQ(row["row"].asNumber(), static_cast<double>(i));
        EXPECT_EQ(row["height"].asNumber(), 60);
        EXPECT_EQ(row["frame"][3].asNumber(), 60);
        EXPECT_EQ(row["frame"][1].asNumber(), y + 60.0 * static_cast<double>(i)) << "rows overlap or leave gaps";
        EXPECT_FALSE(row["selected"].asBool());
        EXPECT_EQ(harness::textOf(row, "menuCellTitle"), labels[i]);
        const json::Value* icon = harness::findView(row, "menuCellImage");
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ((*icon)["image"].asString(), icons[i]);
        EXPECT_TRUE((*icon)["templateRendering"].asBool()) << icons[i] << " is not drawn in the tint colour";
    }
    // The menu's rows are in the snapshot even while it is closed.
    EXPECT_FALSE(s["sideMenu"]["open"].asBool());
}

struct MenuEntry {
    // Sent in the event and used again as the index into the snapshot's rows.
    long row;
    const char* frontClass;
    bool barAppearance;  // the screen styles its bar itself each time it appears
};

class MenuSelection : public ::testing::TestWithParam<MenuEntry> {};

TEST_P(MenuSelection, PerformsItsSegueAndShowsANewFrontScreen)
{
    const MenuEntry& e = GetParam();
    harness::App app;
    // Kept from before the selection because the class alone proves nothing for row 0: the
    // application already starts on a MyStepsViewController, so only a different object shows that
    // the front was replaced.
    UIViewController* frontBefore = container().frontViewController();
    UIViewController* screenBefore = frontScreen();

    app.event(R"({"type": "tap", "target": "menuButton"})");
    json::Value s = app.event(R"({"type": "selectRow", "target": "tableView", "scope": "menu", "row": )" + std::to_string(e.row) + "}");

    EXPECT_EQ(s["front"]["class"].asString(), e.frontClass);
    EXPECT_NE(container().frontViewController(), frontBefore) << "the front was not replaced";
    EXPECT_NE(frontScreen(), screenBefore);
    EXPECT_EQ(frontScreen()->className(), e.frontClass);
    EXPECT_FALSE(s["sideMenu"]["open"].asBool()) << "the new front screen shows with the menu closed";
    // The row stays as the volunteer tapped it: the menu deselects nothing.
    const json::Value* table = harness::findView(s["menu"], "tableView");
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE((*table)["rows"][static_cast<size_t>(e.row)]["selected"].asBool());

    // The new screen is wired: its menu button opens and closes the menu.
    s = app.event(R"({"type": "tap", "target": "menuButton"})");
    EXPECT_TRUE(s["sideMenu"]["open"].asBool());
    s = app.event(R"({"type": "tap", "target": "menuButton"})");
    EXPECT_FALSE(s["sideMenu"]["open"].asBool());

    const json::Value& bar = s["front"]["navigationBar"];
    expectBlueBar(bar, e.frontClass);
    // Row 0 skips this part: the pickup flow's bar has a logo as its title view.
    if (e.barAppearance) {
        expectColour(bar["titleColor"], 1, 1, 1, 1, std::string(e.frontClass) + " title");
        const json::Value* button = harness::findView(bar, "menuButton");
        ASSERT_NE(button, nullptr);
        EXPECT_EQ((*button)["image"].asString(), "ic_list_2x");
    }
}

// The front class doubles as the test's name suffix, so it must be unique in this list and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, MenuSelection,
                         ::testing::Values(MenuEntry{0, "MyStepsViewController", false}, MenuEntry{1, "RecentViewController", true},
                                           MenuEntry{2, "RewardsViewController", true},
                                           MenuEntry{3, "PlatesServedViewController", true},
                                           MenuEntry{4, "FavoritesViewController", true}),
                         [](const auto& p) { return std::string(p.param.frontClass); });

TEST(Menu, HomeAgainIsAFreshPickupFlowAtStepOne)
{
    harness::App app;
    // Choosing a restaurant moves the flow to step 1 first; without that, a 0 at the end would
    // also fit an old flow that was kept.
    app.event(R"({"type": "infoWindowTap", "target": "mapView", "marker": "Zola"})");
    ASSERT_EQ(app.snapshot()["front"]["steps"]["current"].asNumber(), 1);
    app.event(R"({"type": "tap", "target": "menuButton"})");
    json::Value s = app.event(R"({"type": "selectRow", "target": "tableView", "scope": "menu", "row": 0})");
    EXPECT_EQ(s["front"]["class"].asString(), "MyStepsViewController");
    EXPECT_EQ(s["front"]["steps"]["current"].asNumber(), 0);
    EXPECT_EQ(s["front"]["child"]["class"].asString(), "LandingViewController");
}

TEST(Menu, TheMenuButtonAndADragOpenAndCloseTheMenu)
{
    harness::App app;
    json::Value s = app.event(R"({"type": "tap", "target": "menuButton"})");
    EXPECT_TRUE(s["sideMenu"]["open"].asBool());
    EXPECT_DOUBLE_EQ(s["sideMenu"]["animationDuration"].asNumber(), SideMenuContainer::kAnimationDuration);
    s = app.event(R"({"type": "tap", "target": "menuButton"})");
    EXPECT_FALSE(s["sideMenu"]["open"].asBool());

    // Each drag starts from the state the one before left. From closed, 39 is too little and 120
    // opens; 80 to the same side leaves an open menu open, and -120 closes it.
    s = app.event(R"({"type": "pan", "dx": 39})");
    EXPECT_FALSE(s["sideMenu"]["open"].asBool());
    s = app.event(R"({"type": "pan", "dx": 120})");
    EXPECT_TRUE(s["sideMenu"]["open"].asBool());
    s = app.event(R"({"type": "pan", "dx": 80})");
    EXPECT_TRUE(s["sideMenu"]["open"].asBool());
    s = app.event(R"({"type": "pan", "dx": -120})");
    EXPECT_FALSE(s["sideMenu"]["open"].asBool());

    // A tap on the front screen closes an open menu: the tap recogniser sits on a view of the front screen.
    app.event(R"({"type": "tap", "target": "menuButton"})");
    UIGestureRecognizer* tap = container().tapGestureRecognizer();
    ASSERT_NE(tap->view(), nullptr);
    EXPECT_NE(tap->view()->owningController(), nullptr);
    EXPECT_NE(tap->view()->owningController()->enclosingContainer<SideMenuContainer>(), nullptr);
    // Fired on the recogniser itself, not through an event, so the result is read from a fresh
    // snapshot.
    tap->recognise();
    EXPECT_FALSE(app.snapshot()["sideMenu"]["open"].asBool());
}

TEST(Menu, WhileOpenItsRowsCanBeFoundWithoutScope)
{
    harness::App app;
    // The five rows are numbered 0 to 4, so 9 is refused even with the scope given; refused() also
    // checks that the snapshot stayed the same.
    app.refused(R"({"type": "selectRow", "target": "tableView", "row": 9, "scope": "menu"})");
    app.event(R"({"type": "tap", "target": "menuButton"})");
    json::Value s = app.event(R"({"type": "selectRow", "target": "tableView", "row": 2})");
    EXPECT_EQ(s["front"]["class"].asString(), "RewardsViewController");
}

struct Standalone {
    const char* scene;
    bool barAppearance;
};

class OutsideTheContainer : public ::testing::TestWithParam<Standalone> {};

// Makes the scene straight from the storyboard, so it has no side-menu container above it, then
// takes it through appearing and disappearing by hand. The harness application is still needed: it
// supplies the storyboard and the container whose pan recogniser is checked near the end.
TEST_P(OutsideTheContainer, ATopLevelScreenLoadsWithoutMenuBehaviour)
{
    harness::App app;
    std::unique_ptr<UIViewController> screen =
        UIApplication::sharedApplication().mainStoryboard()->instantiateViewControllerWithIdentifier(GetParam().scene);
    ASSERT_EQ(screen->enclosingContainer<SideMenuContainer>(), nullptr);
    UIView* view = screen->view();
    ASSERT_NE(view, nullptr);
    screen->beginAppearance(false);
    EXPECT_TRUE(view->gestureRecognizers().empty()) << "a recogniser was added outside the container";
    UIBarButtonItem* button = screen->navigationItem()->findItem("menuButton");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->target(), nullptr) << "the menu button was wired outside the container";
    button->tap();  // nothing happens
    if (GetParam().barAppearance) {
        ASSERT_NE(button->image(), nullptr);
        EXPECT_EQ(button->image()->name(), "ic_list_2x");
    }
    // The application's own recognisers stay on its own front screen.
    UIView* panView = container().panGestureRecognizer()->view();
    ASSERT_NE(panView, nullptr);
    ASSERT_NE(panView->owningController(), nullptr);
    EXPECT_EQ(panView->owningController()->enclosingContainer<SideMenuContainer>(), &container());
    screen->beginDisappearance(false);
    // Destroyed before the run loop is drained, so queued work runs with the screen gone and the
    // application still there.
    screen.reset();
    RunLoop::main().runUntilIdle();
}

// The flags match those of the rows in MenuSelection: only Home leaves its button's image
// unchecked.
INSTANTIATE_TEST_SUITE_P(Scenes, OutsideTheContainer,
                         ::testing::Values(Standalone{"Home", false}, Standalone{"Recent", true}, Standalone{"Rewards", true},
                                           Standalone{"PlatesServed", true}, Standalone{"Favorites", true}),
                         [](const auto& p) { return std::string(p.param.scene); });

TEST(Menu, AnUnknownSegueFromTheMenuIsAConfigurationError)
{
    harness::App app;
    auto* menu = dynamic_cast<MenuViewController*>(container().rearViewController());
    ASSERT_NE(menu, nullptr);
    menu->CellLabels[1] = "Recents";  // its segue "RecentsSegue" is not in the storyboard
    try {
        // The delegate method is called directly, so the exception arrives in this test's own
        // catch. The segue's name follows the row's label, "Recents" giving "RecentsSegue", so
        // changing the label alone is enough to miss the storyboard.
        menu->didSelectRowAtIndexPath(menu->tableView, NSIndexPath::indexPathForRow(1, 0));
        FAIL() << "performed an unknown segue";
    } catch (const ConfigurationError& e) {
        EXPECT_NE(std::string(e.what()).find("RecentsSegue"), std::string::npos) << e.what();
    }
}

} // namespace

// What a finger can reach: an event aimed at a view that something covers is
// refused with the target and the cover named, and changes nothing; the
// menu's drag and closing tap work wherever the front screen is.

#include "AppHarness.h"

#include "sidemenu/SideMenuContainer.h"
#include "uikit/UIKit.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Steps = std::vector<std::string>;

// These constants build on one another and are initialised from top to bottom. One moved above
// those it uses would copy from an empty vector.
const Steps kStep2{R"({"type":"infoWindowTap","target":"mapView","marker":"Zola"})"};
// Confirm asks for the pickup and No declines the directions, which leaves the waiting overlay on
// top of the restaurant's screen.
const Steps kStep2Waiting{kStep2[0], R"({"type":"tap","target":"pickUpWasPressed"})", R"({"type":"alertAction","title":"Confirm"})",
                          R"({"type":"alertAction","title":"No"})"};
// Tapping the overlay ends the wait and brings the shelters screen, step 3.
const Steps kStep3{kStep2Waiting[0], kStep2Waiting[1], kStep2Waiting[2], kStep2Waiting[3], R"({"type":"tap","target":"hud"})"};
// The first list is taken by value, so the constant passed in stays as it was and only the copy
// grows.
Steps then(Steps first, const Steps& more)
{
    first.insert(first.end(), more.begin(), more.end());
    return first;
}
const Steps kStep3Waiting = then(kStep3, {R"({"type":"infoWindowTap","target":"mapView","marker":"Second Harvest Food Bank"})",
                                          R"({"type":"alertAction","title":"Confirm"})", R"({"type":"alertAction","title":"No"})"});
// The scope matters because a front screen may have a table with the same id: Recent's is
// "tableView" too.
Steps fromMenu(long row)
{
    return {R"({"type":"tap","target":"menuButton"})",
            R"({"type":"selectRow","target":"tableView","row":)" + std::to_string(row) + R"(,"scope":"menu"})"};
}
const Steps kRewards = fromMenu(2);
// Index 1 shows the redeemed rewards; the table of active ones stays in place with alpha 0.
const Steps kRewardsRedeemedShown = then(kRewards, {R"({"type":"segment","target":"ActiveOrRedeemSegControl","index":1})"});
// Choosing an active reward and answering OK leaves the code panel lying over the table.
const Steps kRewardsPanel = then(kRewards, {R"({"type":"selectRow","target":"activeTableView","row":0})",
                                            R"({"type":"alertAction","title":"OK"})"});
const Steps kMenuOpenOnStep2 = then(kStep2, {R"({"type":"tap","target":"menuButton"})"});
const Steps kMenuOpenOnRewards = then(kRewards, {R"({"type":"tap","target":"menuButton"})"});

// The view with that id on the innermost screen in front. A missing one
// throws, which fails the test that asked for it.
UIView* frontView(std::string_view id)
{
    // A root controller of another kind, or none, makes the cast give null, so one check covers
    // both.
    auto* container = dynamic_cast<SideMenuContainer*>(UIApplication::sharedApplication().keyWindow()->rootViewController());
    if (!container || !container->frontViewController())
        throw std::logic_error("no front screen in a side-menu container");
    // Screens are nested, for example the steps container around the restaurant's screen. The walk
    // goes down through the child shown at each level until there is none.
    UIViewController* vc = container->frontViewController();
    while (UIViewController* shown = vc->shownChildViewController())
        vc = shown;
    UIView* view = vc->view()->findView(id);
    if (!view)
        throw std::logic_error("no view " + std::string(id) + " on the front screen");
    return view;
}

// The steps are held by pointer, so they have to be constants that live as long as the tests. An
// empty arrange means the views stay as the events left them.
struct Covered {
    const char* name;
    const Steps* before;
    std::function<void()> arrange;  // changes the views directly, for what no screen does itself
    std::string event;
    std::vector<std::string> reason;  // parts of the error, in order
};

class CoveredTargets : public testing::TestWithParam<Covered> {};

TEST_P(CoveredTargets, AreRefusedNamingTheTargetAndTheCoverAndChangeNothing)
{
    harness::App app;
    for (const auto& e : *GetParam().before)
        app.event(e);
    if (GetParam().arrange)
        GetParam().arrange();
    // The snapshot is taken after the direct changes to the views, so they are part of both sides
    // and only an effect of the refused event could make a difference.
    std::string before = app.snapshotText();
    std::string why = app.refused(GetParam().event);
    size_t at = 0;
    for (const auto& part : GetParam().reason) {
        // Each search begins where the previous part was found, which enforces the order. For the
        // pickup button the target has to come first and the overlay covering it after.
        at = why.find(part, at);
        // This must be an assertion that ends the test: after a miss the position is no longer a
        // usable start for the next search.
        ASSERT_NE(at, std::string::npos) << "\"" << part << "\" missing from: " << why;
    }
    EXPECT_EQ(app.snapshotText(), before);
}

// Both overlays have the id "hud", so the message has to name the controller to tell the two
// screens apart.
const std::string kHud = R"(covered by "hud" (ProgressHUD) of DetailViewController)";
const std::string kShelterHud = R"(covered by "hud" (ProgressHUD) of SheltersViewController)";
const std::string kFront = "covered by the front screen, which takes only the menu's tap and drag";

// The cases run through the ways a touch can miss: an overlay, a view with alpha 0, a panel, the
// closed or open menu, interaction turned off, a hidden parent and a later sibling. The last
// argument makes each case's name part of the test's name, so names must be unique and use only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoveredTargets,
    testing::Values(
        Covered{"WaitingOverlayOverPickUp", &kStep2Waiting, nullptr, R"({"type":"tap","target":"pickUpWasPressed"})",
                {R"(target "pickUpWasPressed")", kHud}},
        Covered{"WaitingOverlayOverFavourite", &kStep2Waiting, nullptr, R"({"type":"tap","target":"addToFavs"})",
                {R"(target "addToFavs")", kHud}},
        Covered{"WaitingOverlayOverCall", &kStep2Waiting, nullptr, R"({"type":"tap","target":"makeCall"})",
                {R"(target "makeCall")", kHud}},
        Covered{"WaitingOverlayOverGoingBack", &kStep2Waiting, nullptr, R"({"type":"tap","target":"cancelWasPressed"})",
                {R"(target "cancelWasPressed")", kHud}},
        Covered{"WaitingOverlayOverTheShelterWindow", &kStep3Waiting, nullptr,
                R"({"type":"infoWindowTap","target":"mapView","marker":"South Palo Alto Food Closet"})",
                {R"(target "mapView")", kShelterHud}},
        Covered{"WaitingOverlayOverTheShelterSearch", &kStep3Waiting, nullptr, R"({"type":"text","target":"searchBar","text":"food"})",
                {R"(target "searchBar")", kShelterHud}},
        Covered{"ActiveRowWhileRedeemedIsShown", &kRewardsRedeemedShown, nullptr,
                R"({"type":"selectRow","target":"activeTableView","row":0})",
                {R"(row 0 of "activeTableView")", "not shown (alpha 0)"}},
        Covered{"ActiveRowUnderTheCodePanel", &kRewardsPanel, nullptr, R"({"type":"selectRow","target":"activeTableView","row":0})",
                {R"(row 0 of "activeTableView")", R"(covered by "QRView" (UIView) of RewardsViewController)"}},
        Covered{"MenuRowWhileTheMenuIsClosed", &kStep2, nullptr, R"({"type":"selectRow","target":"tableView","row":2,"scope":"menu"})",
                {R"(row 2 of "tableView")", "of MenuViewController", "covered by", "of DetailViewController"}},
        Covered{"TheFrontWhileTheMenuIsOpen", &kMenuOpenOnStep2, nullptr, R"({"type":"tap","target":"pickUpWasPressed"})",
                {R"(target "pickUpWasPressed")", kFront}},
        Covered{"TheFrontTableWhileTheMenuIsOpen", &kMenuOpenOnRewards, nullptr,
                R"({"type":"selectRow","target":"activeTableView","row":0})", {R"(row 0 of "activeTableView")", kFront}},
        Covered{"AButtonWithInteractionOff", &kStep2, [] { frontView("addToFavs")->setUserInteractionEnabled(false); },
                R"({"type":"tap","target":"addToFavs"})", {R"(target "addToFavs")", "takes no touches"}},
        Covered{"AButtonInAHiddenView", &kStep2,
                [] {
                    // The button moves into a hidden box drawn over the same place.
                    UIView* button = frontView("makeCall");
                    // The parent is looked up before the button is moved, since afterwards the
                    // button's superview is the box.
                    UIView* root = button->superview();
                    // The box has the bounds of the parent, so the button's frame means the same
                    // place inside it.
                    auto box = std::make_unique<UIView>(root->bounds());
                    box->setHidden(true);
                    UIView* raw = root->addSubview(std::move(box));
                    // Removing the button hands over its ownership, which goes straight into the
                    // box, so the pointer to it stays valid. The button itself is not hidden; only
                    // its new parent is.
                    raw->addSubview(button->removeFromSuperview());
                },
                R"({"type":"tap","target":"makeCall"})", {R"(target "makeCall")", "which is hidden"}},
        Covered{"AButtonUnderALaterSibling", &kStep2,
                [] {
                    UIView* button = frontView("openWebsite");
                    // A view added last lies above its siblings, and the same frame covers the
                    // button completely. It has no id, so the message can name only its class.
                    button->superview()->addSubview(std::make_unique<UIView>(button->frame()));
                },
                R"({"type":"tap","target":"openWebsite"})", {R"(target "openWebsite")", "covered by a UIView of DetailViewController"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Touch, TheIssuesRoadStopsAtTheOverlay)
{
    harness::App app;
    for (const auto& e : kStep2Waiting)
        app.event(e);
    app.refused(R"({"type":"tap","target":"cancelWasPressed"})");
    // Step 1 is not shown, so there is no restaurant to choose under the overlay.
    app.refused(R"({"type":"infoWindowTap","target":"mapView","marker":"Buca di Beppo"})");
    // The label still reads Zola although the refused event asked for another restaurant.
    json::Value s = app.snapshot();
    EXPECT_EQ(harness::textOf(harness::innermost(s), "restaurantNameLabel"), "Zola");
    EXPECT_EQ(harness::field(harness::viewIn(harness::innermost(s), "hud"), "label").asString(), "Zola is confirming pickup");
    // The overlay itself still takes its tap.
    s = app.event(R"({"type":"tap","target":"hud"})");
    // Steps are counted from 0, so 2 is the shelters screen.
    EXPECT_EQ(s["front"]["steps"]["current"].asNumber(), 2);
}

TEST(Touch, ASameIdThatIsCoveredGivesWayToTheOneThatIsShown)
{
    harness::App app;
    for (const auto& e : fromMenu(1))  // Recent: its table is "tableView" too
        app.event(e);
    app.event(R"({"type":"tap","target":"menuButton"})");
    // The front's table is covered while the menu is open; the menu's is not.
    json::Value s = app.event(R"({"type":"selectRow","target":"tableView","row":4})");
    EXPECT_EQ(s["front"]["class"].asString(), "FavoritesViewController");
}

// ---- the menu's drag and closing tap, on every step and every top-level screen ----

struct Place {
    const char* name;
    Steps road;
    const char* innermostClass;
};

class MenuGestures : public testing::TestWithParam<Place> {};

// Opens and closes the menu by dragging, opens it with its button and closes it with a tap on the
// front. The result is compared with the state before, so the gestures may leave no trace on the
// screen behind.
TEST_P(MenuGestures, ADragMovesTheMenuAndATapOnTheFrontClosesIt)
{
    harness::App app;
    for (const auto& e : GetParam().road)
        app.event(e);
    json::Value s = app.snapshot();
    // Stops at once if the road led elsewhere; the gestures would then be tested on the wrong
    // screen.
    ASSERT_EQ(harness::innermost(s)["class"].asString(), GetParam().innermostClass);
    ASSERT_FALSE(s["sideMenu"]["open"].asBool());
    const std::string before = app.snapshotText();

    s = app.event(R"({"type":"pan","dx":120})");
    EXPECT_TRUE(s["sideMenu"]["open"].asBool()) << "a drag did not open the menu";
    s = app.event(R"({"type":"pan","dx":-120})");
    EXPECT_FALSE(s["sideMenu"]["open"].asBool()) << "a drag did not close the menu";

    s = app.event(R"({"type":"tap","target":"menuButton"})");
    ASSERT_TRUE(s["sideMenu"]["open"].asBool());
    // While open, the front's own views are covered, its screen's view is not.
    const json::Value& front = harness::innermost(s);
    EXPECT_FALSE(front["view"].find("covered")) << "the front screen's view itself should take the closing tap";
    for (const auto& child : front["view"]["children"].asArray()) {
        // Hidden children and those with alpha 0 are left out, as they show nothing that could be
        // covered.
        if (!child["hidden"].asBool() && child["alpha"].asNumber() > 0) {
            EXPECT_TRUE(child.find("covered")) << child["id"].dump() << " is not marked covered while the menu is open";
        }
    }
    // The mark follows the menu: absent while it is open, and set again below once the front has
    // closed over it.
    EXPECT_FALSE(s["menu"]["view"].find("covered"));

    // "view" is the front screen's own view, the one place in front that still takes a touch while
    // the menu is open.
    s = app.event(R"({"type":"tap","target":"view"})");
    EXPECT_FALSE(s["sideMenu"]["open"].asBool()) << "a tap on the front did not close the menu";
    EXPECT_TRUE(s["menu"]["view"]["covered"].asBool()) << "the closed menu should be marked covered";
    // Nothing else changed on the way.
    json::Value now = app.snapshot(), then = json::Value::parse(before);
    // Accepted events may raise the version, so both are set to 0, and the menu's part is copied
    // over because its state was checked above. All the rest must be equal. The local name "then"
    // hides the helper function of that name in this test.
    now.set("version", json::Value(0.0));
    then.set("version", json::Value(0.0));
    now.set("sideMenu", then["sideMenu"]);
    EXPECT_EQ(now.dump(), then.dump());
}

// HomeAgain goes through Favorites and back by menu row 0, so the first screen is also tried after
// it was left once. Unlike the cases above, a Place holds its own copy of the steps.
INSTANTIATE_TEST_SUITE_P(
    Everywhere, MenuGestures,
    testing::Values(Place{"Step1", {}, "LandingViewController"}, Place{"Step2", kStep2, "DetailViewController"},
                    Place{"Step2WithTheOverlay", kStep2Waiting, "DetailViewController"},
                    Place{"Step3", kStep3, "SheltersViewController"},
                    Place{"Step3WithTheOverlay", kStep3Waiting, "SheltersViewController"},
                    Place{"Recent", fromMenu(1), "RecentViewController"}, Place{"Rewards", kRewards, "RewardsViewController"},
                    Place{"RewardsWithTheCodePanel", kRewardsPanel, "RewardsViewController"},
                    Place{"PlatesServed", fromMenu(3), "PlatesServedViewController"},
                    Place{"Favorites", fromMenu(4), "FavoritesViewController"},
                    Place{"HomeAgain", then(fromMenu(4), fromMenu(0)), "LandingViewController"}),
    [](const auto& p) { return std::string(p.param.name); });

// The marks in the snapshot and the hit test that refuses events agree: a
// marked view is one a touch at its point does not reach, and a leaf view
// that such a touch does not reach is marked or lies in a marked view.
void checkMarksAgreeWithHitTests(UIWindow& window, UIView* v, bool inMarked, std::vector<std::string>& problems)
{
    // What is hidden or too faint for a touch is left out together with its subviews: a touch
    // can't reach it, covered or not.
    if (v->isHidden() || v->alpha() < UIView::kMinimumTouchAlpha)
        return;
    // A mark counts for everything inside the marked view, so it is passed down to the subviews.
    const bool marked = inMarked || v->coveredMark();
    auto point = window.touchPoint(v);
    UIView* hit = point ? window.hitTest(*point) : nullptr;
    // A view is unreached when it has no point on the screen or the touch lands on an unrelated
    // view. Landing on a view inside it or around it counts as reached: a touch at a label may be
    // taken by the row that holds it.
    const bool unreached = !point || (hit && !hit->isWithin(v) && !v->isWithin(hit));
    if (marked && !unreached)
        problems.push_back(v->touchName() + " is marked covered but a touch reaches it");
    // Only a view without subviews is held to this direction. A larger one may be covered at its
    // touch point while parts of it still show, so it need not be marked.
    if (!marked && unreached && v->subviewCount() == 0)
        problems.push_back(v->touchName() + " is not marked but " + (hit ? "a touch lands on " + hit->touchName() : "is off the screen"));
    for (UIView* sub : v->subviews())
        if (!sub->owningController())
            checkMarksAgreeWithHitTests(window, sub, marked, problems);
}

void checkScreens(UIWindow& window, UIViewController* vc, std::vector<std::string>& problems)
{
    // A screen whose view was not loaded has no marks to compare, so its view is not asked for.
    if (!vc || !vc->isViewLoaded())
        return;
    // Each screen starts as unmarked, so a mark on the view of an outer screen does not excuse a
    // missing one in here.
    checkMarksAgreeWithHitTests(window, vc->view(), false, problems);
    for (UIViewController* child : vc->childViewControllersInView())
        checkScreens(window, child, problems);
}

TEST_P(MenuGestures, TheCoveredMarksAgreeWithTheHitTest)
{
    harness::App app;
    for (const auto& e : GetParam().road)
        app.event(e);
    UIWindow& window = *UIApplication::sharedApplication().keyWindow();
    // The first round checks the closed menu. The tap at the end of the round opens it for the
    // second, and the snapshot at the top renews the marks, without which they would describe the
    // state before the tap.
    for (const char* open : {"closed", "open"}) {
        app.snapshot();  // marks the views
        std::vector<std::string> problems;
        checkScreens(window, window.rootViewController(), problems);
        for (auto* p : window.presentedViewControllers())
            checkScreens(window, p, problems);
        // The list is joined only when the expectation fails, since the streamed part is not
        // evaluated otherwise.
        EXPECT_TRUE(problems.empty()) << "menu " << open << ":\n  " << [&] {
            std::string all;
            for (const auto& p : problems)
                all += p + "\n  ";
            return all;
        }();
        app.event(R"({"type":"tap","target":"menuButton"})");
    }
}

TEST(Touch, TheMenuRecognisersStayOnTheStepsContainerAcrossSteps)
{
    harness::App app;
    auto* container = dynamic_cast<SideMenuContainer*>(UIApplication::sharedApplication().keyWindow()->rootViewController());
    ASSERT_NE(container, nullptr);
    // The pointer is kept to be compared after the steps have changed. The view belongs to the
    // container around the steps and not to a single step's screen, so replacing the screen inside
    // must leave the recognisers where they are.
    UIView* panView = container->panGestureRecognizer()->view();
    ASSERT_NE(panView, nullptr);
    EXPECT_EQ(panView->owningController()->className(), "MyStepsViewController");
    EXPECT_EQ(container->tapGestureRecognizer()->view(), panView);
    // This road passes from the first screen through the restaurant's to the shelters, so the
    // inner screen has changed twice by the time the view is compared again.
    for (const auto& e : kStep3)
        app.event(e);
    EXPECT_EQ(container->panGestureRecognizer()->view(), panView);
}

} // namespace

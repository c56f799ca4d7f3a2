/*
 * Checks the pickup flow: its three steps, the moves between them and the problem dialog.
 * Snapshots show what an event led to, while steps() gives the live controller for what is called
 * or compared directly. Where a test moves the steps or taps the dialog directly, it runs the main
 * loop until idle, so that queued work is done before the settled state is read. Step numbers
 * count from 0, so the screen shown after choosing a restaurant is step 1.
 */
#include "AppHarness.h"

#include "shell/MyStepsViewController.h"
#include "sidemenu/SideMenuContainer.h"
#include "uikit/UIKit.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Walks from the window's root to the front navigation controller and its top screen. A null at
// one stage is carried on to the next, so one check covers a wrong class anywhere on the way. A
// dialog presented over the flow does not change the answer.
MyStepsViewController& steps()
{
    auto* c = dynamic_cast<SideMenuContainer*>(UIApplication::sharedApplication().keyWindow()->rootViewController());
    auto* nav = c ? dynamic_cast<UINavigationController*>(c->frontViewController()) : nullptr;
    auto* s = nav ? dynamic_cast<MyStepsViewController*>(nav->topViewController()) : nullptr;
    if (!s)
        throw std::logic_error("the pickup flow is not in front");
    return *s;
}

// Compared with the output of dump() character by character, so the order counts and no space may
// follow a comma.
const char* kTitles = R"(["Select your restaurant","Commit to pick up leftover food","Find and deliver to shelter"])";

TEST(PickupSteps, ShowThreeTitledStepsWithoutACancelButtonStartingAtTheMap)
{
    harness::App app;
    json::Value s = app.snapshot();
    const json::Value& front = s["front"];
    EXPECT_EQ(front["class"].asString(), "MyStepsViewController");
    EXPECT_EQ(front["steps"]["titles"].dump(), kTitles);
    EXPECT_TRUE(front["steps"]["cancelHidden"].asBool());
    EXPECT_EQ(front["steps"]["current"].asNumber(), 0);
    EXPECT_EQ(front["child"]["class"].asString(), "LandingViewController");
    // The step bar is the container's view's child; the steps' state is sent
    // once, as the container's "steps", not again on the bar.
    const json::Value* bar = harness::findView(front["view"], "stepsBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ((*bar)["class"].asString(), "StepsBar");
    EXPECT_EQ(bar->find("titles"), nullptr);

    // The bar: blue with white items, the logo as its title, "Problem?" tinted white.
    const json::Value& nav = front["navigationBar"];
    ASSERT_TRUE(nav.isObject());
    EXPECT_EQ(nav["titleImage"].asString(), "whiteLogo");
    EXPECT_EQ(nav["tintColor"].dump(), "[1,1,1,1]");
    const json::Value& blue = nav["barTintColor"];
    // 66, 165 and 245 divided by 255, the same blue the menu tests expect of the bars they check.
    EXPECT_NEAR(blue[0].asNumber(), 0.25882352941176473, 1e-12);
    EXPECT_NEAR(blue[1].asNumber(), 0.6470588235294118, 1e-12);
    EXPECT_NEAR(blue[2].asNumber(), 0.9607843137254902, 1e-12);
    EXPECT_EQ(blue[3].asNumber(), 1);
    const json::Value* problem = harness::findView(nav, "barItem");
    ASSERT_NE(problem, nullptr);
    EXPECT_EQ((*problem)["title"].asString(), "Problem?");
    EXPECT_EQ((*problem)["tintColor"].dump(), "[1,1,1,1]");

    // The title view's frame and content mode are fixed.
    auto* logo = dynamic_cast<UIImageView*>(steps().navigationItem()->titleView());
    ASSERT_NE(logo, nullptr);
    // The frame starts at x -100 and is 100 wide, so its right edge is at 0.
    EXPECT_EQ(logo->frame(), CGRectMake(-100, 0, 100, 40));
    EXPECT_EQ(logo->contentMode(), UIViewContentMode::ScaleAspectFit);
}

TEST(PickupSteps, NextAndPreviousMoveBetweenTheThreeScreens)
{
    harness::App app;
    // Step 1 asks for the next step once a restaurant is chosen.
    json::Value s = app.event(R"({"type": "infoWindowTap", "target": "mapView", "marker": "Zola"})");
    EXPECT_EQ(s["front"]["steps"]["current"].asNumber(), 1);
    EXPECT_EQ(s["front"]["child"]["class"].asString(), "DetailViewController");
    // Kept to compare at the end: going away and back must show the same object, not a new one of
    // the same class.
    UIViewController* detail = steps().stepAt(1);

    struct Move {
        bool next;
        double current;
        const char* shown;
    };
    // Starting at step 1, the list goes to 2, asks for the next step again at the last one and
    // stays at 2, goes back through 1 to 0, stays there on another step back, and ends on 1.
    for (Move m : {Move{true, 2, "SheltersViewController"}, Move{true, 2, "SheltersViewController"},
                   Move{false, 1, "DetailViewController"}, Move{false, 0, "LandingViewController"},
                   Move{false, 0, "LandingViewController"}, Move{true, 1, "DetailViewController"}}) {
        if (m.next)
            steps().showNextStep();
        else
            steps().showPreviousStep();
        RunLoop::main().runUntilIdle();
        s = app.snapshot();
        EXPECT_EQ(s["front"]["steps"]["current"].asNumber(), m.current);
        EXPECT_EQ(s["front"]["child"]["class"].asString(), m.shown);
    }
    EXPECT_EQ(steps().stepAt(1), detail) << "the container swapped its step screens";
}

TEST(PickupSteps, AskingForTheStepScreensTwiceGivesTwoNewSets)
{
    harness::App app;
    // Both lists stay alive until the count: a freed controller's address could be used again and
    // make two screens look like one.
    std::vector<StepItem> first = steps().stepViewControllers();
    std::vector<StepItem> second = steps().stepViewControllers();
    ASSERT_EQ(first.size(), 3u);
    ASSERT_EQ(second.size(), 3u);
    std::set<UIViewController*> all;
    const char* classes[] = {"LandingViewController", "DetailViewController", "SheltersViewController"};
    const char* titles[] = {"Select your restaurant", "Commit to pick up leftover food", "Find and deliver to shelter"};
    for (auto* set : {&first, &second})
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ((*set)[i].controller->className(), classes[i]);
            EXPECT_EQ((*set)[i].title, titles[i]);
            all.insert((*set)[i].controller.get());
        }
    // The three screens the flow itself shows are added too, so 3 + 3 + 3 gives nine distinct
    // addresses.
    for (size_t i = 0; i < 3; ++i)
        all.insert(steps().stepAt(i));
    EXPECT_EQ(all.size(), 9u) << "a step screen was handed out twice";
}

class ProblemDialog : public ::testing::TestWithParam<const char*> {};

TEST_P(ProblemDialog, CancelClosesItAndLeavesTheStep)
{
    harness::App app;
    // Moves to step 1 first, so that a Cancel that restarted the flow would show as a 0 below.
    app.event(R"({"type": "infoWindowTap", "target": "mapView", "marker": "Zola"})");
    json::Value s = app.event(std::string(R"({"type": "tap", "target": ")") + GetParam() + "\"}");
    ASSERT_TRUE(s["alert"].isObject());
    EXPECT_EQ(s["alert"]["title"].asString(), "Problem?");
    EXPECT_EQ(s["alert"]["message"].asString(), "To cancel a delivery or for other problems call the restaurant");
    EXPECT_EQ(s["alert"]["actions"].dump(), R"(["Cancel","Call"])");
    EXPECT_NE(steps().presentedViewController(), nullptr) << "the dialog is not presented over the steps container";

    s = app.event(R"({"type": "alertAction", "title": "Cancel"})");
    EXPECT_TRUE(s["alert"].isNull());
    EXPECT_EQ(s["front"]["class"].asString(), "MyStepsViewController");
    EXPECT_EQ(s["front"]["steps"]["current"].asNumber(), 1);
    EXPECT_TRUE(s["openedURLs"].asArray().empty());
    EXPECT_EQ(s["appState"].asString(), "active");
    EXPECT_EQ(steps().presentedViewController(), nullptr);

    // It can be asked again.
    s = app.event(std::string(R"({"type": "tap", "target": ")") + GetParam() + "\"}");
    EXPECT_TRUE(s["alert"].isObject());
}

// Two different controls must lead to the same dialog.
INSTANTIATE_TEST_SUITE_P(Targets, ProblemDialog, ::testing::Values("barItem", "cancelPressed"));

TEST(PickupSteps, CallOpensTheTelephoneURLAndTheAppGoesToTheBackgroundOnTheNextTurn)
{
    harness::App app;
    app.event(R"({"type": "tap", "target": "barItem"})");
    auto* alert = dynamic_cast<UIAlertController*>(steps().presentedViewController());
    ASSERT_NE(alert, nullptr);
    // Tapped on the alert itself rather than through an event, so the test can look at the state
    // before the loop turns: the URL is already recorded, yet the application is still active.
    ASSERT_TRUE(alert->tapAction("Call"));
    EXPECT_EQ(UIApplication::sharedApplication().openedURLs(), (std::vector<std::string>{"tel://6505550123"}));
    EXPECT_EQ(UIApplication::sharedApplication().applicationState(), UIApplicationState::Active);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(UIApplication::sharedApplication().applicationState(), UIApplicationState::Background);

    json::Value s = app.snapshot();
    EXPECT_EQ(s["openedURLs"].dump(), R"(["tel://6505550123"])");
    EXPECT_EQ(s["appState"].asString(), "background");
    EXPECT_TRUE(s["alert"].isNull());
    EXPECT_EQ(s["front"]["steps"]["current"].asNumber(), 0);

    // Coming back shows the same step.
    s = app.event(R"({"type": "appState", "state": "active"})");
    EXPECT_EQ(s["appState"].asString(), "active");
    EXPECT_EQ(s["front"]["child"]["class"].asString(), "LandingViewController");
}

TEST(PickupSteps, CallWithoutATelephoneStillOpensNothingElseAndStays)
{
    // The harness replaces lists whole when it lays the patch over the settings, so https is the
    // only scheme left and tel is not among them, whatever the shipped settings list.
    harness::App app(R"({"device": {"urlSchemes": ["https"]}})");
    app.event(R"({"type": "tap", "target": "barItem"})");
    json::Value s = app.event(R"({"type": "alertAction", "title": "Call"})");
    // The dialog does not check first; the device decides, and here it cannot call.
    EXPECT_EQ(s["openedURLs"].dump(), R"(["tel://6505550123"])");
    // The URL is listed because it was requested; the state is what tells that the application was
    // not left for a call.
    EXPECT_EQ(s["appState"].asString(), "active");
    EXPECT_TRUE(s["alert"].isNull());
}

} // namespace

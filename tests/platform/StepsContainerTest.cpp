/*
 * Runs a container that walks through an ordered list of step screens, and checks its index, its
 * title bar and the calls each step receives. Flow supplies the steps when the container asks for
 * them, counting the requests and keeping raw pointers to the screens it made. Step logs loading
 * and appearance, so a test can tell a screen that was merely created from one that was loaded or
 * shown. The fixture makes the container appear before each test, while the fault and hidden tests
 * build their own Flow to control that moment.
 */
#include "AppHarness.h"

#include "steps/StepsContainer.h"
#include "uikit/UIKit.h"

#include <gtest/gtest.h>

namespace {

class Step : public UIViewController {
public:
    void viewDidLoad() override { log.push_back("viewDidLoad"); }
    void viewWillAppear(bool) override { log.push_back("willAppear"); }
    void viewWillDisappear(bool) override { log.push_back("willDisappear"); }
    std::vector<std::string> log;
};

// The titles and withoutScreen must be set before the view is first asked for, since the steps are
// requested once and then kept.
class Flow : public StepsContainer {
public:
    std::vector<StepItem> stepViewControllers() override
    {
        ++asked;
        std::vector<StepItem> items;
        for (const char* title : titles) {
            auto s = std::make_unique<Step>();
            // The pointer is taken before ownership moves into the item, and is good only while
            // the container keeps the step.
            made.push_back(s.get());
            items.push_back({std::move(s), title});
        }
        // Adds an item with a title but no screen after the valid ones, so the fault is not in the
        // first step.
        if (withoutScreen)
            items.push_back({nullptr, "empty"});
        return items;
    }
    int asked = 0;
    std::vector<const char*> titles{"Select your restaurant", "Commit to pick up leftover food", "Find and deliver to shelter"};
    bool withoutScreen = false;
    std::vector<Step*> made;
};

std::vector<std::string> stepTitles(const StepsBar& bar) { return bar.titles(); }

using harness::described;

class Steps : public ::testing::Test {
protected:
    void SetUp() override
    {
        RunLoop::main().reset();
        flow.beginAppearance(false);
    }
    Flow flow;
};

TEST_F(Steps, AsksOnceForItsStepsAndShowsTheThreeTitlesStartingAtTheFirst)
{
    EXPECT_EQ(flow.asked, 1);
    ASSERT_EQ(flow.stepCount(), 3u);
    ASSERT_NE(flow.stepsBar(), nullptr);
    EXPECT_EQ(stepTitles(*flow.stepsBar()),
              (std::vector<std::string>{"Select your restaurant", "Commit to pick up leftover food", "Find and deliver to shelter"}));
    EXPECT_EQ(flow.currentStepIndex(), 0);
    EXPECT_EQ(flow.shownChildViewController(), flow.made[0]);
    EXPECT_EQ(flow.made[0]->log, (std::vector<std::string>{"viewDidLoad", "willAppear"}));
    EXPECT_TRUE(flow.made[1]->log.empty()) << "a step not shown yet was loaded";
    for (auto* s : flow.made)
        EXPECT_EQ(s->enclosingContainer<StepsContainer>(), &flow);

    // Showing and hiding the container again asks nothing more.
    flow.beginDisappearance(false);
    flow.beginAppearance(false);
    // Asking for the view again must also reuse the steps already made.
    flow.view();
    EXPECT_EQ(flow.asked, 1);

    json::Value s = described(flow);
    EXPECT_EQ(s.find("steps")->dump(),
              R"({"titles":["Select your restaurant","Commit to pick up leftover food","Find and deliver to shelter"],"current":0,"cancelHidden":false})");
    EXPECT_EQ(s.find("child")->find("class")->asString(), "Step");
}

TEST_F(Steps, NextAndPreviousStayWithinTheSteps)
{
    // Going back from the first step is ignored rather than wrapping round to the last.
    flow.showPreviousStep();
    EXPECT_EQ(flow.currentStepIndex(), 0);
    flow.showNextStep();
    EXPECT_EQ(flow.currentStepIndex(), 1);
    EXPECT_EQ(flow.stepsBar()->currentIndex(), 1);
    // From index 1, three calls go to 2 and then stay there, since three steps end at index 2.
    flow.showNextStep();
    flow.showNextStep();
    flow.showNextStep();
    EXPECT_EQ(flow.currentStepIndex(), 2);
    EXPECT_EQ(flow.shownChildViewController(), flow.made[2]);
    flow.showPreviousStep();
    flow.showPreviousStep();
    flow.showPreviousStep();
    EXPECT_EQ(flow.currentStepIndex(), 0);
    EXPECT_EQ(described(flow).find("steps")->find("current")->asNumber(), 0);
}

TEST_F(Steps, AStepShownAgainIsTheSameScreenToldItAppearsNotLoadedAgain)
{
    Step* first = flow.made[0];
    Step* second = flow.made[1];
    flow.showNextStep();
    flow.showPreviousStep();
    flow.showNextStep();
    EXPECT_EQ(flow.stepAt(0), first);
    // The first step is shown, left, shown again and left again, with viewDidLoad logged just once
    // at the start.
    EXPECT_EQ(first->log, (std::vector<std::string>{"viewDidLoad", "willAppear", "willDisappear", "willAppear", "willDisappear"}));
    EXPECT_EQ(second->log, (std::vector<std::string>{"viewDidLoad", "willAppear", "willDisappear", "willAppear"}));
    EXPECT_TRUE(flow.made[2]->log.empty());
}

TEST_F(Steps, TheCancelButtonCanBeHidden)
{
    flow.stepsBar()->setHideCancelButton(true);
    EXPECT_TRUE(described(flow).find("steps")->find("cancelHidden")->asBool());
}

TEST(StepsFaults, NoStepsOrAStepWithoutAScreenIsAConfigurationError)
{
    Flow none;
    none.titles.clear();
    // The steps are requested as the view is built, so a bad list surfaces here and not at the
    // first move.
    EXPECT_THROW(none.view(), ConfigurationError);
    Flow missing;
    missing.withoutScreen = true;
    EXPECT_THROW(missing.view(), ConfigurationError);
}

TEST(StepsHidden, MovingWhileTheContainerIsNotShownTellsNoStep)
{
    Flow flow;
    // Building the view creates the steps but shows none, so the move below changes the index
    // without loading a screen.
    flow.view();
    flow.showNextStep();
    EXPECT_EQ(flow.currentStepIndex(), 1);
    for (auto* s : flow.made)
        EXPECT_TRUE(s->log.empty());
    // When it shows, the current step appears.
    flow.beginAppearance(false);
    EXPECT_EQ(flow.made[1]->log, (std::vector<std::string>{"viewDidLoad", "willAppear"}));
    EXPECT_TRUE(flow.made[0]->log.empty());
}

} // namespace

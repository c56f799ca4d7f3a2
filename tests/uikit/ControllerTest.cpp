/*
 * Exercises the controller life cycle: lazy view loading, appearance callbacks, containment,
 * presentation, alerts and segues. A logging controller records the order of its callbacks, and
 * the fixture resets the shared run loop around each test because presentation completions are
 * queued there. Presentation tests look at the state right after a call and again once
 * runUntilIdle has drained the queue.
 */
#include "uikit/UIKit.h"

#include <gtest/gtest.h>

namespace {

// Logs its callbacks in the order they arrive. The two appearance overrides do not call the base
// class, yet isAppearing is expected to turn true, so that flag must not depend on the base
// versions being reached.
class Screen : public UIViewController {
public:
    void loadView() override
    {
        log.push_back("loadView");
        UIViewController::loadView();
    }
    void viewDidLoad() override
    {
        UIViewController::viewDidLoad();
        log.push_back("viewDidLoad");
        viewSeenInViewDidLoad = view();  // asking again while loading must not load twice
    }
    void viewWillAppear(bool) override { log.push_back("willAppear"); }
    void viewWillDisappear(bool) override { log.push_back("willDisappear"); }

    std::vector<std::string> log;
    // Stays null unless viewDidLoad ran and got a view.
    UIView* viewSeenInViewDidLoad = nullptr;
};

// Queued blocks capture test locals by reference. Resetting the loop on both sides keeps one
// test's leftovers from running during another.
class Controllers : public ::testing::Test {
protected:
    void SetUp() override { RunLoop::main().reset(); }
    void TearDown() override { RunLoop::main().reset(); }
};

TEST_F(Controllers, TheViewLoadsOnceAndThenViewDidLoadRuns)
{
    Screen s;
    EXPECT_FALSE(s.isViewLoaded());
    // The first call to view() is what loads it; asking isViewLoaded just before must not.
    UIView* v = s.view();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(s.log, (std::vector<std::string>{"loadView", "viewDidLoad"}));
    EXPECT_EQ(s.viewSeenInViewDidLoad, v);
    EXPECT_EQ(s.view(), v);
    EXPECT_EQ(s.log.size(), 2u);
    EXPECT_EQ(v->owningController(), &s);
    // A view from the default loadView is named "view" and fills the main screen.
    EXPECT_EQ(v->identifier(), "view");
    EXPECT_EQ(v->frame(), UIScreen::mainScreen().bounds());
}

// Five calls give three appearance entries: the second call of each pair is dropped, and the last
// one counts because the screen was hidden before it. Nothing here asks for the view, so the
// container has to load it before the first willAppear.
TEST_F(Controllers, AppearanceCallsComeOnEveryShowingAndHidingThroughAContainer)
{
    auto owned = std::make_unique<Screen>();
    Screen* s = owned.get();
    UINavigationController nav(std::move(owned));
    EXPECT_EQ(s->navigationController(), &nav);
    EXPECT_EQ(s->parentViewController(), &nav);
    EXPECT_EQ(nav.topViewController(), s);

    nav.beginAppearance(false);
    nav.beginAppearance(false);  // already showing: not told twice
    nav.beginDisappearance(false);
    nav.beginDisappearance(false);
    nav.beginAppearance(true);
    EXPECT_EQ(s->log, (std::vector<std::string>{"loadView", "viewDidLoad", "willAppear", "willDisappear", "willAppear"}));
    EXPECT_TRUE(s->isAppearing());
}

TEST_F(Controllers, ARemovedChildLeavesItsContainer)
{
    UIViewController parent;
    Screen* child = parent.addChildViewController(std::make_unique<Screen>());
    EXPECT_EQ(child->parentViewController(), &parent);
    EXPECT_EQ(child->enclosingContainer<UIViewController>(), &parent);
    // A plain parent is an enclosing container but not a navigation controller, so this lookup
    // finds none.
    EXPECT_EQ(child->navigationController(), nullptr);
    // Ownership comes back to the caller, which keeps the raw child pointer valid for the checks
    // below.
    std::unique_ptr<UIViewController> back = parent.removeChildViewController(child);
    EXPECT_EQ(back.get(), child);
    EXPECT_EQ(child->parentViewController(), nullptr);
    EXPECT_TRUE(parent.childViewControllers().empty());
    // A controller that is no longer a child yields null, and the parent stays unchanged.
    EXPECT_EQ(parent.removeChildViewController(child), nullptr);
}

TEST_F(Controllers, PresentationCompletionRunsOnALaterTurn)
{
    Screen presenter;
    auto alert = UIAlertController::alertControllerWithTitle("Title", "Message", UIAlertControllerStyle::Alert);
    // The presenter takes ownership on presenting; this raw pointer is good only until the
    // dismissal.
    UIAlertController* raw = alert.get();
    bool completed = false;
    presenter.presentViewController(std::move(alert), true, [&] { completed = true; });
    // The links between the two controllers are set during the call itself; only the completion
    // waits for the run loop. Dismissal below follows the same split.
    EXPECT_FALSE(completed);
    EXPECT_EQ(presenter.presentedViewController(), raw);
    EXPECT_EQ(raw->presentingViewController(), &presenter);
    EXPECT_TRUE(raw->isAppearing());
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(completed);

    bool dismissed = false;
    presenter.dismissViewControllerAnimated(true, [&] { dismissed = true; });
    EXPECT_EQ(presenter.presentedViewController(), nullptr);
    EXPECT_FALSE(dismissed);
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(dismissed);
}

TEST_F(Controllers, ACompletionOfAScreenThatIsGoneDoesNotRun)
{
    auto presenter = std::make_unique<Screen>();
    bool completed = false;
    presenter->presentViewController(std::make_unique<Screen>(), true, [&] { completed = true; });
    // The presenter dies while its completion is still pending, so the completion must be dropped
    // even though the loop keeps running.
    presenter.reset();
    RunLoop::main().runUntilIdle();
    EXPECT_FALSE(completed);

    // And a new presentation is possible afterwards: the gone one does not block it.
    Screen other;
    other.presentViewController(std::make_unique<Screen>(), false, nullptr);
    EXPECT_NE(other.presentedViewController(), nullptr);
}

// The limit spans presenters: while one screen shows an alert, a second from it and one from
// another screen are both turned away, without replacing the first. The dismissal frees the place
// at once, so the next attempt succeeds with no run loop turn in between.
TEST_F(Controllers, OnlyOneAlertIsPresentedAtATime)
{
    Screen a, b;
    auto first = UIAlertController::alertControllerWithTitle("First", "", UIAlertControllerStyle::Alert);
    UIAlertController* firstRaw = first.get();
    a.presentViewController(std::move(first), true, nullptr);

    bool completed = false;
    a.presentViewController(UIAlertController::alertControllerWithTitle("Second", "", UIAlertControllerStyle::Alert), true,
                            [&] { completed = true; });
    b.presentViewController(UIAlertController::alertControllerWithTitle("Third", "", UIAlertControllerStyle::Alert), true, nullptr);
    EXPECT_EQ(a.presentedViewController(), firstRaw);
    EXPECT_EQ(b.presentedViewController(), nullptr);
    RunLoop::main().runUntilIdle();
    EXPECT_FALSE(completed) << "the refused presentation's completion ran";

    a.dismissViewControllerAnimated(false, nullptr);
    b.presentViewController(UIAlertController::alertControllerWithTitle("Third", "", UIAlertControllerStyle::Alert), true, nullptr);
    ASSERT_NE(b.presentedViewController(), nullptr);
    EXPECT_EQ(static_cast<UIAlertController*>(b.presentedViewController())->alertTitle(), "Third");
}

TEST_F(Controllers, AlertActionsKeepTheirOrderAndRunAfterTheDismissal)
{
    Screen presenter;
    std::vector<std::string> log;
    auto alert = UIAlertController::alertControllerWithTitle("Confirm Pick Up?", "Sure?", UIAlertControllerStyle::Alert);
    alert->addAction(UIAlertAction::actionWithTitle("Cancel", UIAlertActionStyle::Default, [&](UIAlertAction* a) {
        log.push_back(a->title());
    }));
    alert->addAction(UIAlertAction::actionWithTitle("Confirm", UIAlertActionStyle::Default, [&](UIAlertAction* a) {
        // The presenter's link is already cleared when the handler runs, which gives "Confirm
        // after dismissal". If the handler ran first, the presentation below would be refused,
        // because an alert would still be up.
        log.push_back(a->title() + (presenter.presentedViewController() ? " while presented" : " after dismissal"));
        // The handler may ask the next question at once.
        auto next = UIAlertController::alertControllerWithTitle("Get directions?", "", UIAlertControllerStyle::Alert);
        presenter.presentViewController(std::move(next), true, nullptr);
    }));
    alert->addAction(nullptr);  // no action: ignored
    UIAlertController* raw = alert.get();
    ASSERT_EQ(raw->actions().size(), 2u);
    EXPECT_EQ(raw->actions()[0]->title(), "Cancel");
    EXPECT_EQ(raw->actions()[1]->title(), "Confirm");

    presenter.presentViewController(std::move(alert), true, nullptr);
    // A title that matches no action returns false and leaves the alert presented.
    EXPECT_FALSE(raw->tapAction("Maybe"));
    EXPECT_EQ(presenter.presentedViewController(), raw);

    bool tapped = false;
    // The tap happens inside a run loop turn, and runUntilIdle also drains whatever the tap
    // queues. The flag is read only after that.
    RunLoop::main().post([&] { tapped = raw->tapAction("Confirm"); });
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(tapped);
    EXPECT_EQ(log, (std::vector<std::string>{"Confirm after dismissal"}));
    // The cast gives null for any other kind of controller, and the assertion stops the test
    // before it is used.
    auto* next = dynamic_cast<UIAlertController*>(presenter.presentedViewController());
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->alertTitle(), "Get directions?");
}

TEST_F(Controllers, AnActionSharedBetweenAlertsOutlivesEach)
{
    Screen presenter;
    int runs = 0;
    // Actions are held by shared pointer, so each alert adds a reference of its own and the
    // handler can serve both rounds.
    auto ok = UIAlertAction::actionWithTitle("OK", UIAlertActionStyle::Default, [&](UIAlertAction*) { ++runs; });
    for (int i = 0; i < 2; ++i) {
        auto alert = UIAlertController::alertControllerWithTitle("Claim Reward", "", UIAlertControllerStyle::Alert);
        alert->addAction(ok);
        UIAlertController* raw = alert.get();
        presenter.presentViewController(std::move(alert), true, nullptr);
        EXPECT_TRUE(raw->tapAction("OK"));
        // Draining the loop each round lets the dismissed alert go before the use count is read.
        RunLoop::main().runUntilIdle();
    }
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(ok.use_count(), 1);  // the dismissed alerts have let go of it
}

TEST_F(Controllers, DismissalOfAScreenThatPresentsNothingAndWasNotPresentedDoesNothing)
{
    Screen s;
    // Loading the view first puts two entries in the log; finding just those at the end shows that
    // no appearance callback was sent.
    s.view();
    bool completed = false;
    s.dismissViewControllerAnimated(true, [&] { completed = true; });
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(s.presentedViewController(), nullptr);
    EXPECT_EQ(s.presentingViewController(), nullptr);
    EXPECT_FALSE(completed);
    EXPECT_EQ(s.log, (std::vector<std::string>{"loadView", "viewDidLoad"}));
}

TEST_F(Controllers, APresentedScreenDismissesItselfAndIsReleasedAfterTheTurn)
{
    Screen presenter;
    auto owned = std::make_unique<Screen>();
    Screen* presented = owned.get();
    presenter.presentViewController(std::move(owned), true, nullptr);
    EXPECT_EQ(presented->log.back(), "willAppear");

    // Called on the presented screen itself, the dismissal has to reach its presenter, whose link
    // is cleared at once.
    presented->dismissViewControllerAnimated(true, nullptr);
    EXPECT_EQ(presenter.presentedViewController(), nullptr);
    // Still alive here: the handler that dismissed it may still be running in it.
    EXPECT_EQ(presented->log.back(), "willDisappear");
    // This turn releases the dismissed screen, so the raw pointer must not be used after it.
    RunLoop::main().runUntilIdle();
}

TEST_F(Controllers, ASegueWithoutAStoryboardIsAConfigurationError)
{
    Screen s;
    try {
        s.performSegueWithIdentifier("HomeSegue", &s);
        // Reached only when nothing was thrown; without it a silent return would pass.
        FAIL() << "performed";
    } catch (const ConfigurationError& e) {
        EXPECT_NE(std::string(e.what()).find("HomeSegue"), std::string::npos) << e.what();
    }
}

} // namespace

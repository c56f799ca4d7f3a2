/*
 * Drives a container that holds a rear menu screen and a front screen, and checks opening,
 * closing, replacing the front and what the delegate hears. Screen serves as both child and
 * delegate: it logs its appearance calls and the moves it is told of, and can report its own
 * destruction through a flag. The fixture gives both screens to the container and keeps raw
 * pointers, which go stale once a replaced screen is released. A replaced front lives until the
 * run loop has finished the turn, so tests run the loop to idle before they check that it is gone.
 */
#include "sidemenu/SideMenuContainer.h"
#include "uikit/UIKit.h"

#include <gtest/gtest.h>

namespace {

class Screen : public UIViewController, public SideMenuContainerDelegate {
public:
    // The flag is written from the destructor, so it must outlive the screen. Without one,
    // destruction goes unrecorded.
    explicit Screen(bool* destroyed = nullptr) : destroyed_(destroyed) {}
    ~Screen() override
    {
        if (destroyed_)
            *destroyed_ = true;
    }
    void viewWillAppear(bool) override { log.push_back("willAppear"); }
    void viewWillDisappear(bool) override { log.push_back("willDisappear"); }
    void willMoveToPosition(SideMenuContainer*, FrontViewPosition p) override
    {
        positions.push_back(p == FrontViewPosition::Right ? "open" : "closed");
    }
    std::vector<std::string> log;
    std::vector<std::string> positions;

private:
    bool* destroyed_;
};

class SideMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        RunLoop::main().reset();
        container = std::make_unique<SideMenuContainer>();
        auto r = std::make_unique<Screen>();
        rear = r.get();
        container->setRearViewController(std::move(r));
        auto f = std::make_unique<Screen>(&frontDestroyed);
        front = f.get();
        container->setFrontViewController(std::move(f), false);
        // Both screens are in place before the container appears, so each logs exactly one
        // willAppear.
        container->beginAppearance(false);
        // The front screen wires the recognisers onto its view, as a top-level screen does.
        front->view()->addGestureRecognizer(container->panGestureRecognizer());
        front->view()->addGestureRecognizer(container->tapGestureRecognizer());
    }
    void TearDown() override
    {
        // The container goes while the fixture's members still exist, because the front's
        // destructor writes to frontDestroyed. Resetting the loop afterwards leaves nothing for
        // the next test.
        container.reset();
        RunLoop::main().reset();
    }
    std::unique_ptr<SideMenuContainer> container;
    Screen* rear = nullptr;
    Screen* front = nullptr;
    bool frontDestroyed = false;
};

TEST_F(SideMenu, BothScreensAppearWithTheContainerAndTheMenuStartsClosed)
{
    EXPECT_EQ(container->rearViewController(), rear);
    EXPECT_EQ(container->frontViewController(), front);
    EXPECT_EQ(container->shownChildViewController(), front);
    EXPECT_EQ(rear->log, (std::vector<std::string>{"willAppear"}));
    EXPECT_EQ(front->log, (std::vector<std::string>{"willAppear"}));
    EXPECT_FALSE(container->isOpen());
    EXPECT_EQ(front->enclosingContainer<SideMenuContainer>(), container.get());
}

TEST_F(SideMenu, ToggleOpensAndClosesAndTheDelegateIsToldOfEachMove)
{
    container->setDelegate(front);
    container->toggle(nullptr);
    EXPECT_TRUE(container->isOpen());
    EXPECT_EQ(container->frontViewPosition(), FrontViewPosition::Right);
    ASSERT_TRUE(container->lastAnimationDuration().has_value());
    EXPECT_DOUBLE_EQ(*container->lastAnimationDuration(), SideMenuContainer::kAnimationDuration);
    container->toggle(nullptr);
    EXPECT_FALSE(container->isOpen());
    EXPECT_EQ(front->positions, (std::vector<std::string>{"open", "closed"}));

    // A menu button wired to the container toggles it the same way.
    UIBarButtonItem button;
    button.setTarget(container.get());
    button.setAction(Selector::make("toggle", &SideMenuContainer::toggle));
    button.tap();
    EXPECT_TRUE(container->isOpen());
    button.tap();
    EXPECT_FALSE(container->isOpen());
    // Two direct toggles and two button taps make four moves, each reported once.
    EXPECT_EQ(front->positions.size(), 4u);
}

struct Drag {
    // Signed horizontal distance of the drag: positive opens the menu, negative closes it.
    double dx;
    bool openBefore;
    bool openAfter;
};

class SideMenuDrag : public SideMenu, public ::testing::WithParamInterface<Drag> {};

TEST_P(SideMenuDrag, MovesTheMenuOnlyPastTheThresholdInTheRightDirection)
{
    const Drag& d = GetParam();
    if (d.openBefore)
        container->toggle(nullptr);
    // The delegate is set after the opening toggle, so positions counts only what the drag itself
    // causes.
    container->setDelegate(front);
    container->panGestureRecognizer()->recogniseDrag(d.dx);
    EXPECT_EQ(container->isOpen(), d.openAfter) << "dx " << d.dx;
    // The delegate hears of a move only when there is one.
    EXPECT_EQ(front->positions.size(), d.openBefore != d.openAfter ? 1u : 0u);
}

// The threshold is inclusive: 40 opens a closed menu and 39.9 leaves it shut, and the same holds
// for -40 and -39.9 on an open one. A long drag in the direction the menu already stands changes
// nothing.
INSTANTIATE_TEST_SUITE_P(Drags, SideMenuDrag,
                         ::testing::Values(Drag{40, false, true}, Drag{200, false, true}, Drag{39.9, false, false},
                                           Drag{-40, false, false}, Drag{0, false, false},
                                           Drag{-40, true, false}, Drag{-300, true, false}, Drag{-39.9, true, true},
                                           Drag{40, true, true}));

TEST_F(SideMenu, TapClosesOnlyAnOpenMenu)
{
    container->setDelegate(front);
    container->tapGestureRecognizer()->recognise();
    EXPECT_FALSE(container->isOpen());
    EXPECT_TRUE(front->positions.empty()) << "a tap on a closed menu moved it";
    container->toggle(nullptr);
    container->tapGestureRecognizer()->recognise();
    EXPECT_FALSE(container->isOpen());
    EXPECT_EQ(front->positions, (std::vector<std::string>{"open", "closed"}));
}

TEST_F(SideMenu, ReplacingTheFrontShowsANewScreenWithTheMenuClosedAndReleasesTheOldOneAfterTheTurn)
{
    container->toggle(nullptr);
    ASSERT_TRUE(container->isOpen());
    container->setDelegate(front);  // the old front's screen is the delegate
    Screen* oldFront = front;
    Screen* newFront = nullptr;
    bool oldAliveDuringTheTurn = false;

    // The replacement happens inside a posted turn, as it would from a menu row, so the old front
    // can be looked at before the turn ends.
    RunLoop::main().post([&] {
        auto f = std::make_unique<Screen>();
        newFront = f.get();
        container->setFrontViewController(std::move(f), true);
        // The flag is tested first, so the old screen's log is read only if that screen still
        // exists.
        oldAliveDuringTheTurn = !frontDestroyed && oldFront->log.back() == "willDisappear";
    });
    RunLoop::main().runUntilIdle();

    EXPECT_TRUE(oldAliveDuringTheTurn);
    EXPECT_TRUE(frontDestroyed);
    ASSERT_NE(newFront, nullptr);
    EXPECT_EQ(container->frontViewController(), newFront);
    EXPECT_EQ(newFront->parentViewController(), container.get());
    EXPECT_EQ(newFront->log, (std::vector<std::string>{"willAppear"}));
    EXPECT_FALSE(container->isOpen());
    // The delegate lived inside the old front: it is cleared, not left dangling.
    EXPECT_EQ(container->delegate(), nullptr);
    // The recognisers left with the old screen's view; the new one must wire them again.
    EXPECT_EQ(container->panGestureRecognizer()->view(), nullptr);
    // The container must still work with no delegate and with a front that has wired no
    // recognisers.
    container->toggle(nullptr);
    EXPECT_TRUE(container->isOpen());
}

TEST_F(SideMenu, ADelegateOutsideTheOldFrontIsKept)
{
    container->setDelegate(rear);
    container->setFrontViewController(std::make_unique<Screen>(), false);
    EXPECT_EQ(container->delegate(), rear);
    // The old front is released here, before the toggle, so the kept delegate is shown to work
    // after that release.
    RunLoop::main().runUntilIdle();
    container->toggle(nullptr);
    EXPECT_EQ(rear->positions, (std::vector<std::string>{"open"}));
}

TEST_F(SideMenu, ADelegateNestedInsideTheOldFrontIsCleared)
{
    // The front screen sits in a navigation controller and its inner screen is the delegate.
    auto inner = std::make_unique<Screen>();
    Screen* innerRaw = inner.get();
    // The fixture's own front is replaced and released first, so the navigation controller is the
    // old front in the replacement that follows.
    container->setFrontViewController(std::make_unique<UINavigationController>(std::move(inner)), false);
    RunLoop::main().runUntilIdle();
    container->setDelegate(innerRaw);
    // The delegate is not the front itself but a descendant of it, so comparing the delegate with
    // the front alone would miss it.
    container->setFrontViewController(std::make_unique<Screen>(), false);
    EXPECT_EQ(container->delegate(), nullptr);
    RunLoop::main().runUntilIdle();
    container->toggle(nullptr);  // must not reach the released screen
}

TEST_F(SideMenu, AnUnknownRelationshipIsAConfigurationError)
{
    // An unknown name throws, while "front" takes the same path as a replacement: the fixture's
    // front is gone after the loop has run.
    EXPECT_THROW(container->setRelationship("side", std::make_unique<Screen>()), ConfigurationError);
    container->setRelationship("front", std::make_unique<Screen>());
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(frontDestroyed);
}

TEST(SideMenuLifetime, TheContainerGoingFirstLeavesNoRecogniserOnAnyView)
{
    // There is no fixture here, because the test has to choose itself when the container is
    // destroyed, so it resets the shared loop by hand.
    RunLoop::main().reset();
    auto container = std::make_unique<SideMenuContainer>();
    auto front = std::make_unique<Screen>();
    Screen* raw = front.get();
    container->setFrontViewController(std::move(front), false);
    raw->view()->addGestureRecognizer(container->panGestureRecognizer());
    // Replace the front, then destroy the container with the old front still in the pool.
    container->setFrontViewController(std::make_unique<Screen>(), false);
    // The old front's view was given a recogniser that came from this container, and that view may
    // outlive it until the loop runs. There is no expectation to fail: the check is that the later
    // release touches nothing already freed.
    container.reset();
    RunLoop::main().runUntilIdle();
    RunLoop::main().reset();
}

} // namespace

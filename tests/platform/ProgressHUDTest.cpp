/*
 * Checks how a waiting overlay is put over a view and taken away again, reading the result from
 * the view's subviews and from its JSON description. Overlays go on through showHUDAddedTo and
 * come off through hideAllHUDsForView, whose result says whether there was one to remove. The last
 * two tests remove an overlay from inside its own tap handler, with the tap posted as a turn of
 * the main run loop. That loop is shared between tests, so the fixture resets it on both sides of
 * each one.
 */
#include "AppHarness.h"

#include "hud/ProgressHUD.h"
#include "uikit/UIKit.h"

#include <gtest/gtest.h>

namespace {

class Overlays : public ::testing::Test {
protected:
    void SetUp() override { RunLoop::main().reset(); }
    void TearDown() override { RunLoop::main().reset(); }
};

using harness::described;

TEST_F(Overlays, AnOverlayCoversTheViewInFrontWithItsLabel)
{
    UIView screen(CGRectMake(0, 0, 375, 667));
    screen.addSubview(std::make_unique<UILabel>(CGRectMake(10, 100, 200, 20)));
    ProgressHUD* hud = ProgressHUD::showHUDAddedTo(&screen, true);
    ASSERT_NE(hud, nullptr);
    hud->setLabelText("Waiting for Zola to confirm");
    EXPECT_EQ(hud->superview(), &screen);
    EXPECT_EQ(screen.subviews().back(), hud);
    EXPECT_EQ(hud->frame(), screen.bounds());

    json::Value s = described(screen);
    const json::Value& shown = s.find("children")->asArray().back();
    EXPECT_EQ(shown.find("id")->asString(), "hud");
    EXPECT_EQ(shown.find("class")->asString(), "ProgressHUD");
    EXPECT_EQ(shown.find("label")->asString(), "Waiting for Zola to confirm");
    EXPECT_TRUE(shown.find("animated")->asBool());
    EXPECT_DOUBLE_EQ(shown.find("animationDuration")->asNumber(), ProgressHUD::kAnimationDuration);

    // With no view to cover there is no overlay to return, and hiding reports false as it does for
    // a view without overlays.
    EXPECT_EQ(ProgressHUD::showHUDAddedTo(nullptr, true), nullptr);
    EXPECT_FALSE(ProgressHUD::hideAllHUDsForView(nullptr, true));
}

TEST_F(Overlays, HideAllRemovesEveryOverlayAndNothingElse)
{
    UIView screen(CGRectMake(0, 0, 375, 667));
    screen.addSubview(std::make_unique<UILabel>());
    ProgressHUD::showHUDAddedTo(&screen, false);
    screen.addSubview(std::make_unique<UIButton>());
    ProgressHUD::showHUDAddedTo(&screen, true);
    // Plain views and overlays alternate, so removal has to step over a survivor between two
    // overlays: four subviews become two.
    ASSERT_EQ(screen.subviewCount(), 4u);

    EXPECT_TRUE(ProgressHUD::hideAllHUDsForView(&screen, true));
    ASSERT_EQ(screen.subviewCount(), 2u);
    for (auto* v : screen.subviews())
        EXPECT_EQ(dynamic_cast<ProgressHUD*>(v), nullptr);
    EXPECT_FALSE(ProgressHUD::hideAllHUDsForView(&screen, true));
    RunLoop::main().runUntilIdle();

    // Overlays over another view are not touched.
    UIView other;
    ProgressHUD::showHUDAddedTo(&other, false);
    ProgressHUD::hideAllHUDsForView(&screen, false);
    EXPECT_EQ(other.subviewCount(), 1u);
}

class HideOnTap : public NSObject {
public:
    explicit HideOnTap(UIView* screen) : screen_(screen) {}
    void onHudTap()
    {
        // This runs while the overlay's own recogniser is still calling out, so the overlay and
        // the recogniser must outlive the removal until the call has returned.
        hidden = ProgressHUD::hideAllHUDsForView(screen_, true);
        ++taps;
    }
    bool hidden = false;
    int taps = 0;

private:
    UIView* screen_;
};

TEST_F(Overlays, AnOverlayHiddenByItsOwnTapHandlerIsSafe)
{
    UIView screen(CGRectMake(0, 0, 375, 667));
    HideOnTap handler(&screen);
    ProgressHUD* hud = ProgressHUD::showHUDAddedTo(&screen, true);
    auto* tap = hud->addGestureRecognizer(std::make_unique<UITapGestureRecognizer>(&handler, &HideOnTap::onHudTap, "onHudTap"));
    EXPECT_EQ(tap->view(), hud);

    // The tap arrives as a run-loop turn, as the person's events do.
    RunLoop::main().post([tap] { tap->recognise(); });
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(handler.hidden);
    EXPECT_EQ(handler.taps, 1);
    EXPECT_EQ(screen.subviewCount(), 0u);
}

TEST_F(Overlays, AnOverlayHiddenFromItsTapWhileTheScreenGoesAwayIsSafe)
{
    auto screen = std::make_unique<UIView>(CGRectMake(0, 0, 375, 667));
    HideOnTap handler(screen.get());
    ProgressHUD* hud = ProgressHUD::showHUDAddedTo(screen.get(), true);
    auto* tap = hud->addGestureRecognizer(std::make_unique<UITapGestureRecognizer>(&handler, &HideOnTap::onHudTap, "onHudTap"));
    RunLoop::main().post([&] {
        tap->recognise();
        // The handler has already taken the overlay off by now. Its screen_ pointer is stale from
        // here on, so no further tap may be sent.
        screen.reset();  // the screen is replaced in the same turn
    });
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(handler.hidden);
}

} // namespace

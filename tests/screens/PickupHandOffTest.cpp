// The directions hand-off procedure on its own, with a host of the test's
// making, for destinations the built-in data never has.

#include "AppHarness.h"

#include "hud/ProgressHUD.h"
#include "screens/DirectionsHandOff.h"
#include "uikit/UIKit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// The host handed to both answers. DirectionsHandOff::hudTapOf<HandOffHost>() ties a tap on the
// overlay to onHudTap, and the counter proves that the tap reached this very object. The last test
// also expects the action to carry the name onHudTap, so renaming the method means changing that
// check.
class HandOffHost : public UIViewController {
public:
    int hudTaps = 0;
    void onHudTap() { ++hudTaps; }
};

// Looks through the direct subviews of the host's view only and gives the first overlay found, or
// null when there is none.
ProgressHUD* overlayOn(UIViewController& host)
{
    for (UIView* v : host.view()->subviews())
        if (auto* hud = dynamic_cast<ProgressHUD*>(v))
            return hud;
    return nullptr;
}

// Takes a mark read earlier from console().size(). The mark must not exceed the present size,
// since the iterator is moved without a check.
Lines linesSince(const harness::App& app, size_t mark)
{
    Lines all = app.console();
    return Lines(all.begin() + static_cast<long>(mark), all.end());
}

TEST(PickupHandOff, BlanksBecomePlusSignsAndNothingElseIsTouched)
{
    struct Case {
        const char* destination;
        const char* replaced;
    };
    // Every blank counts by itself: the two blanks before Oak give two plus signs, blanks at
    // either end are kept as plus signs, and the comma stays a comma.
    const Case cases[] = {
        {"12  Oak  Ave, Mountain View", "12++Oak++Ave,+Mountain+View"},
        {"Zurich", "Zurich"},
        {" 1 Main St ", "+1+Main+St+"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        // A new app for each case, because exactly one opened URL is expected every time round.
        harness::App app;
        HandOffHost host;
        // Read after the app has started, so its start-up lines are left out.
        size_t mark = app.console().size();
        DirectionsHandOff::answerYes(host, c.destination, "label", DirectionsHandOff::hudTapOf<HandOffHost>());
        EXPECT_EQ(linesSince(app, mark),
                  (Lines{"tryna go to google maps with navigation", std::string("my addr is ") + c.replaced}));
        const auto& opened = UIApplication::sharedApplication().openedURLs();
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0], std::string("comgooglemaps-x-callback://?daddr=") + c.replaced
                                 + "&x-success=sourceapp://?resume=true&x-source=VavUro");
        EXPECT_NE(overlayOn(host), nullptr);
    }
}

TEST(PickupHandOff, ADestinationThatFormsNoLinkOpensNothingAndStillWaits)
{
    harness::App app;
    HandOffHost host;
    DirectionsHandOff::answerYes(host, "Caf\u00e9 \"Le Coin\"", "Waiting", DirectionsHandOff::hudTapOf<HandOffHost>());
    // No link is opened for this text, yet the overlay must still appear with the label it was
    // given.
    EXPECT_TRUE(UIApplication::sharedApplication().openedURLs().empty());
    ProgressHUD* hud = overlayOn(host);
    ASSERT_NE(hud, nullptr);
    EXPECT_EQ(hud->labelText(), "Waiting");
}

TEST(PickupHandOff, TheOverlayTapGoesToTheHostThatAsked)
{
    harness::App app;
    HandOffHost host;
    DirectionsHandOff::answerNo(host, "Somebody is confirming pickup", DirectionsHandOff::hudTapOf<HandOffHost>());
    ProgressHUD* hud = overlayOn(host);
    ASSERT_NE(hud, nullptr);
    EXPECT_EQ(hud->labelText(), "Somebody is confirming pickup");
    ASSERT_EQ(hud->gestureRecognizers().size(), 1u);
    EXPECT_EQ(hud->gestureRecognizers()[0]->actionName(), "onHudTap");
    // Fires the recogniser directly, so the check does not depend on where the overlay lies.
    hud->gestureRecognizers()[0]->recognise();
    EXPECT_EQ(host.hudTaps, 1);
    EXPECT_TRUE(UIApplication::sharedApplication().openedURLs().empty());
}

} // namespace

// The phone build's host with the browser replaced: turns are asked for
// through the scheduler and run when the test says the timer fired.

#include "ApplicationClasses.h"
#include "InProcessApplication.h"
#include "phone/PhoneHost.h"

#include "backend/BackendClient.h"
#include "location/CLLocationManager.h"
#include "uikit/UIKit.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The fixture plays the browser: it owns the time, notes which turns the host asks for and keeps
// the snapshots the host shows unasked. No turn runs until a test calls turn().
class PhoneHostTest : public testing::Test {
protected:
    void SetUp() override
    {
        inprocess::resetPlatform();
        registerApplicationClasses();
        // The clock reads the fixture's own field, so adding to it moves the run loop's time
        // without any waiting.
        RunLoop::main().setClock([this] { return now; });
        // The scheduler only writes down the delay. The second member, which would install a URL
        // handler, is left null here; the URL test below builds its own host with one.
        host = std::make_unique<display::PhoneHost>(
            display::PhoneHost::Browser{[this](std::chrono::milliseconds delay) { asked.push_back(delay); }, nullptr},
            "AppDelegate");
        host->onScreen([this](const std::string& snapshot) { shown.push_back(json::Value::parse(snapshot)); });
    }
    void TearDown() override
    {
        // The host goes first, while the application and the clock are still there. The clock must
        // be taken out at the end because its lambda points into this fixture, which is about to
        // be destroyed.
        host.reset();
        UIApplication::sharedApplication().reset();
        RunLoop::main().setClock(nullptr);
    }

    // The host answers an event with one JSON object: an HTTP-like status and a body, which is the
    // snapshot on success and holds an error text on refusal.
    json::Value answer(const std::string& event) { return json::Value::parse(host->apply(event)); }
    std::string appState() { return json::Value::parse(host->screen()).find("appState")->asString(); }

    // One hour past the clock's epoch, so that the starting time differs from a default time
    // point.
    RunLoop::Clock::time_point now = RunLoop::Clock::time_point() + 1h;
    std::unique_ptr<display::PhoneHost> host;
    std::vector<std::chrono::milliseconds> asked;
    std::vector<json::Value> shown;
};

TEST_F(PhoneHostTest, SettingsErrorsAreOneLineNamingTheKeyAndNothingStarts)
{
    struct Case {
        const char* settings;
        const char* line;
    };
    const Case cases[] = {
        {"{", "settings.json: not valid JSON"},
        {"[]", "settings.json: the settings must be one JSON object"},
        {"{\"colour\": 1}", "settings.json: unknown key colour"},
    };
    for (const auto& c : cases) {
        std::string line = host->start(c.settings);
        // rfind with position 0 can match only at the start, so this is a prefix test: the line
        // may go on with details after the expected words.
        EXPECT_EQ(line.rfind(c.line, 0), 0u) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos);
        EXPECT_FALSE(host->started());
        // Before a successful start an event is answered with 503, not applied and not queued for
        // later.
        json::Value refused = answer(R"({"type":"tap","target":"menuButton"})");
        EXPECT_EQ(refused.find("status")->asNumber(), 503);
    }
    // An empty string means success. That it succeeds after three failed attempts shows that a
    // refused start leaves the host usable; only a second start after a good one is turned down.
    EXPECT_EQ(host->start(inprocess::shippedSettings()), "");
    EXPECT_EQ(host->start(inprocess::shippedSettings()), "the application has already started");
}

TEST_F(PhoneHostTest, AnEventAnswersAsTheServedBuildAndABadOneChangesNothing)
{
    ASSERT_EQ(host->start(inprocess::shippedSettings()), "");
    std::string before = host->screen();
    json::Value refused = answer(R"({"type":"tap","target":"noSuchButton"})");
    EXPECT_EQ(refused.find("status")->asNumber(), 400);
    EXPECT_TRUE(refused.find("body")->find("error")->isString());
    EXPECT_EQ(host->screen(), before);

    json::Value opened = answer(R"({"type":"tap","target":"menuButton"})");
    EXPECT_EQ(opened.find("status")->asNumber(), 200);
    // Both sides are parsed and dumped again, so the comparison is about content and not about
    // spacing.
    EXPECT_EQ(opened.find("body")->dump(), json::Value::parse(host->screen()).dump());
    EXPECT_TRUE(json::Value::parse(host->screen()).find("sideMenu")->find("open")->asBool());
    EXPECT_TRUE(shown.empty()) << "apply answers its own snapshot";
}

TEST_F(PhoneHostTest, WorkFromOutsideAsksForOneTurnWhenDueAndTheTurnShowsTheNewScreen)
{
    ASSERT_EQ(host->start(inprocess::shippedSettings()), "");
    // Starting may already have asked for turns. They are dropped so that the counts below begin
    // at zero.
    asked.clear();
    // The timers go straight to the run loop, not through the host, which has to notice them by
    // itself. Counted from here they are due at 300, 500 and 100 ms.
    RunLoop::main().scheduleTimer(300ms, [] {
        UIApplication::sharedApplication().setApplicationState(UIApplicationState::Background);
    });
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked.back(), 300ms);
    // A later timer does not push the turn back; an earlier one brings it forward.
    RunLoop::main().scheduleTimer(500ms, [] {});
    EXPECT_EQ(asked.size(), 1u);
    RunLoop::main().scheduleTimer(100ms, [] {});
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked.back(), 100ms);

    // At 100 ms only the empty timer is due, so no snapshot is shown. The next one is due at 300
    // ms, hence the new request for 200 ms.
    now += 100ms;
    host->turn();
    EXPECT_TRUE(shown.empty()) << "nothing on screen changed";
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked.back(), 200ms);

    // At 300 ms the state changes and one snapshot goes out. This turn also makes the fourth
    // request, for the timer at 500 ms.
    now += 200ms;
    host->turn();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].find("appState")->asString(), "background");
    EXPECT_EQ(shown[0].dump(), json::Value::parse(host->screen()).dump());
    // At 500 ms the last timer runs and nothing remains, so the count stays at the four requests
    // made before.
    now += 200ms;
    host->turn();
    EXPECT_EQ(asked.size(), 4u);
    host->turn();
    EXPECT_EQ(asked.size(), 4u) << "no turn asked for when nothing is scheduled";
}

TEST_F(PhoneHostTest, HidingThePageSendsTheApplicationToTheBackgroundAndShowingItBringsItBack)
{
    ASSERT_EQ(host->start(inprocess::shippedSettings()), "");
    // Launching may have recorded an open of its own, so the number is taken after the start and
    // compared at the end.
    size_t opens = BackendClient::shared().appOpens().size();
    host->setVisible(false);
    EXPECT_EQ(appState(), "background");
    host->setVisible(true);
    EXPECT_EQ(appState(), "active");
    // A change of visibility has no answer to carry the new screen, unlike apply, so each of the
    // two changes is shown through the callback.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].find("appState")->asString(), "background");
    EXPECT_EQ(shown[1].find("appState")->asString(), "active");
    // The same as the appState events: coming back is not a launch.
    EXPECT_EQ(BackendClient::shared().appOpens().size(), opens);
}

TEST_F(PhoneHostTest, WithAURLHandlerTheDeviceTakesTheURLAndTheStateFollowsTheDevice)
{
    std::vector<std::string> handed;
    // The new host is built before the assignment destroys the fixture's one. Its scheduler
    // ignores requests, so this test calls turn() itself.
    host = std::make_unique<display::PhoneHost>(
        display::PhoneHost::Browser{[](std::chrono::milliseconds) {},
                                    [&handed](display::PhoneHost& phone) {
                                        // The handler keeps references to the host and to the
                                        // local list, so no URL may be opened once either is gone.
                                        UIApplication::sharedApplication().setURLHandler(
                                            [&handed, &phone](const std::string& url) {
                                                handed.push_back(url);
                                                // A browser hides the page at once for a new tab.
                                                if (url.rfind("https:", 0) == 0)
                                                    phone.setVisible(false);
                                            });
                                    }},
        "AppDelegate");
    ASSERT_EQ(host->start(inprocess::shippedSettings()), "");
    auto& app = UIApplication::sharedApplication();
    EXPECT_TRUE(app.openURL(*NSURL::URLWithString("tel:+16505550100")));
    EXPECT_FALSE(app.openURL(*NSURL::URLWithString("mailto:someone@example.org"))) << "not in the settings' schemes";
    host->turn();
    // Only the tel URL reaches the device, while both are on the application's list of opened
    // URLs: a refused scheme is recorded but not handed over.
    EXPECT_EQ(handed, std::vector<std::string>{"tel:+16505550100"});
    EXPECT_EQ(app.openedURLs().size(), 2u);
    EXPECT_EQ(appState(), "active") << "the page's visibility moves it, not the opening";

    // The page hidden while the application's handler runs: the state moves
    // once that handler is done, in the same event.
    json::Value website = answer(R"({"type":"infoWindowTap","target":"mapView","marker":"Zola"})");
    ASSERT_EQ(website.find("status")->asNumber(), 200);
    // The handler hides the page while apply is still at work on this tap, and the answer to the
    // same tap must already say background.
    json::Value opened = answer(R"({"type":"tap","target":"openWebsite"})");
    ASSERT_EQ(opened.find("status")->asNumber(), 200) << opened.dump();
    EXPECT_EQ(handed.back().rfind("https:", 0), 0u);
    EXPECT_EQ(opened.find("body")->find("appState")->asString(), "background");
}

// A position source of the device's own: started with the first location
// manager, its answers reach the screens through the run loop.
TEST_F(PhoneHostTest, APositionSourceRunsWhileALocationManagerUpdates)
{
    // DevicePosition owns the source, so the counts live outside it and can be read without
    // keeping a pointer to the source.
    struct Source : PositionSource {
        int* starts;
        int* stops;
        Source(int* a, int* b) : starts(a), stops(b) {}
        void start() override { ++*starts; }
        void stop() override { ++*stops; }
    };
    int starts = 0, stops = 0;
    // The source goes in before the start, because the application may create and start a location
    // manager while launching.
    DevicePosition::shared().setSource(std::make_unique<Source>(&starts, &stops));
    ASSERT_EQ(host->start(inprocess::shippedSettings()), "");
    EXPECT_FALSE(DevicePosition::shared().position()) << "the settings' stand-in is not the device's answer";
    // If a manager of the application is already updating, the source is running and the managers
    // below cause no further start. The exact counts are therefore checked only when this is 0.
    const int startsAtLaunch = starts;
    {
        CLLocationManager first, second;
        // With nothing running at launch, the first call starts the source and the second manager
        // adds no start. Starting the first manager twice counts once, so its single stop ends it,
        // and the source runs on for the second.
        first.startUpdatingLocation();
        second.startUpdatingLocation();
        first.startUpdatingLocation();
        first.stopUpdatingLocation();
        if (startsAtLaunch == 0) {
            EXPECT_EQ(starts, 1);
            EXPECT_EQ(stops, 0) << "the second manager still updates";
        }
        // The second stops as it goes.
    }
    // With 0 starts at launch this is 1 - 1 = 0, as the second manager's destruction stopped the
    // source. With 1 start at launch it is 1 - 0 = 1.
    EXPECT_EQ(starts - stops, startsAtLaunch) << "running exactly while a manager updates";
    host->fromOutside([] { DevicePosition::shared().deny(); });
    EXPECT_EQ(DevicePosition::shared().status(), DevicePosition::Status::Denied);
    // The source points at the two local counters, so it has to be removed before they go out of
    // scope.
    DevicePosition::shared().setSource(nullptr);
}

} // namespace

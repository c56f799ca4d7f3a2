// The phone build's host with the browser replaced: turns are asked for
// through the scheduler and run when the test says the timer fired.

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

// Gives each test a host that is built but not started, so a test can first set a launch payload,
// a position source or another browser. Time and turns are in the test's hands: the clock reads a
// field, and the scheduler only writes down the delay it was asked for. Nothing the host puts off
// runs until the test calls turn().
class PhoneHostTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The application, run loop and backend client are shared by the whole process, so what an
        // earlier test left there has to go before a new host is built.
        inprocess::resetPlatform();
        // The run loop reads the time from the field, so timers come due only when a test moves it
        // forward.
        RunLoop::main().setClock([this] { return now; });
        host = std::make_unique<display::PhoneHost>(
            display::PhoneHost::Browser{[this](std::chrono::milliseconds delay) { asked.push_back(delay); }, nullptr},
            "AppDelegate");
        // Collects the screens the host hands over by itself. The answer to apply() is returned to
        // its caller and does not appear here.
        host->onScreen([this](const std::string& snapshot) { shown.push_back(json::Value::parse(snapshot)); });
    }
    void TearDown() override
    {
        host.reset();
        UIApplication::sharedApplication().reset();
        // The clock set in SetUp captures this fixture, while the run loop outlives it, so the
        // clock must be taken out before the fixture is destroyed.
        RunLoop::main().setClock(nullptr);
    }

    // apply() answers with an object holding "status" and "body"; the body is a screen when the
    // event was accepted and an error object when it was refused.
    json::Value answer(const std::string& event) { return json::Value::parse(host->apply(event)); }
    // find() points into the parsed temporary, which lives only to the end of this statement, so
    // the text is returned as a copy.
    std::string appState() { return json::Value::parse(host->screen()).find("appState")->asString(); }

    RunLoop::Clock::time_point now = RunLoop::Clock::time_point() + 1h;
    std::unique_ptr<display::PhoneHost> host;
    // The delays the host asked the browser's timer for, oldest first.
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
    // The same host is tried again after each failure: a refused start must leave it able to start
    // later, as the good settings below show.
    for (const auto& c : cases) {
        std::string line = host->start(c.settings);
        EXPECT_EQ(line.rfind(c.line, 0), 0u) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos);
        EXPECT_FALSE(host->started());
        json::Value refused = answer(R"({"type":"tap","target":"menuButton"})");
        // Before a successful start there is no application to take the event, so the answer is
        // 503 and not the 400 of a bad event.
        EXPECT_EQ(refused.find("status")->asNumber(), 503);
    }
    // An empty string means success; anything else is the error line to show.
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
    // The whole text is compared, version included, so even a new version number for an unchanged
    // screen would fail here.
    EXPECT_EQ(host->screen(), before);

    json::Value opened = answer(R"({"type":"tap","target":"menuButton"})");
    EXPECT_EQ(opened.find("status")->asNumber(), 200);
    // Both sides are parsed and written out again, so only their content is compared and not their
    // spacing.
    EXPECT_EQ(opened.find("body")->dump(), json::Value::parse(host->screen()).dump());
    EXPECT_TRUE(json::Value::parse(host->screen()).find("sideMenu")->find("open")->asBool());
    EXPECT_TRUE(shown.empty()) << "apply answers its own snapshot";
}

TEST_F(PhoneHostTest, WorkFromOutsideAsksForOneTurnWhenDueAndTheTurnShowsTheNewScreen)
{
    ASSERT_EQ(host->start(inprocess::shippedSettings()), "");
    // Drops the turns asked for during the launch, so the sizes below count only what the timers
    // cause.
    asked.clear();
    RunLoop::main().scheduleTimer(300ms, [] {
        UIApplication::sharedApplication().setApplicationState(UIApplicationState::Background);
    });
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked.back(), 300ms);
    // A later timer does not push the turn back; an earlier one brings it forward.
    RunLoop::main().scheduleTimer(500ms, [] {});
    // The turn already asked for at 300 ms comes before this timer, so no other is needed yet.
    EXPECT_EQ(asked.size(), 1u);
    RunLoop::main().scheduleTimer(100ms, [] {});
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked.back(), 100ms);

    // At 100 ms only the empty timer is due. The next one is set for 300 ms, so the turn must ask
    // for another in the remaining 200 ms.
    now += 100ms;
    host->turn();
    EXPECT_TRUE(shown.empty()) << "nothing on screen changed";
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked.back(), 200ms);

    // Now at 300 ms: the state changes and the new screen is handed over. The same turn asks for
    // the fourth and last time, for the timer at 500 ms.
    now += 200ms;
    host->turn();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].find("appState")->asString(), "background");
    EXPECT_EQ(shown[0].dump(), json::Value::parse(host->screen()).dump());
    // At 500 ms the last timer fires. Nothing is scheduled after it, so the count stays at four
    // through this turn and the extra one that follows.
    now += 200ms;
    host->turn();
    EXPECT_EQ(asked.size(), 4u);
    host->turn();
    EXPECT_EQ(asked.size(), 4u) << "no turn asked for when nothing is scheduled";
}

TEST_F(PhoneHostTest, HidingThePageSendsTheApplicationToTheBackgroundAndShowingItBringsItBack)
{
    ASSERT_EQ(host->start(inprocess::shippedSettings()), "");
    // The launch itself counts as an app open, so the comparison is with the number after it and
    // not with zero.
    size_t opens = BackendClient::shared().appOpens().size();
    host->setVisible(false);
    EXPECT_EQ(appState(), "background");
    host->setVisible(true);
    EXPECT_EQ(appState(), "active");
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].find("appState")->asString(), "background");
    EXPECT_EQ(shown[1].find("appState")->asString(), "active");
    // The same as the appState events: coming back is not a launch.
    EXPECT_EQ(BackendClient::shared().appOpens().size(), opens);
}

// A page taking change sets holds one chain of versions: each answer and
// each screen handed over starts where the last one the page got ended.
TEST_F(PhoneHostTest, WithChangeSetsEveryAnswerAndScreenStartsFromTheLastOneThePageGot)
{
    ASSERT_EQ(host->start(inprocess::shippedSettings()), "");
    const double start = json::Value::parse(host->screen())["version"].asNumber();
    // Switched on after the starting version is read: the page holds that whole screen, and the
    // first set has to build on it.
    host->useChangeSets();
    json::Value menu = answer(R"({"type":"tap","target":"menuButton"})");
    ASSERT_EQ(menu["status"].asNumber(), 200);
    const json::Value& set = menu["body"];
    ASSERT_TRUE(set.contains("changes")) << menu.dump();
    EXPECT_EQ(set["base"].asNumber(), start);
    bool opened = false;
    // Each change names a path in "at" and the new value for that place. The menu arrives as one
    // change of the whole sideMenu object, so its "open" is read from inside the value.
    for (const auto& change : set["changes"].asArray())
        if (change["at"].dump() == R"(["sideMenu"])")
            opened = change["value"]["open"].asBool();
    EXPECT_TRUE(opened) << set.dump();
    host->setVisible(false);
    ASSERT_EQ(shown.size(), 1u);
    // The screen was handed over without being asked for, yet it must continue from the answer
    // before it, or the page could not apply it.
    EXPECT_EQ(shown[0]["base"].asNumber(), set["version"].asNumber());
    // A refusal is no screen: the chain goes on from the last one.
    EXPECT_EQ(answer(R"({"type":"tap","target":"nothingOfThatName"})")["status"].asNumber(), 400);
    // screen() still gives the whole snapshot with change sets on. Its version shows that the
    // refusal did not move the chain, and the next set starting from it shows that reading the
    // screen did not either.
    const double whole = json::Value::parse(host->screen())["version"].asNumber();
    EXPECT_EQ(whole, shown[0]["version"].asNumber());
    host->setVisible(true);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1]["base"].asNumber(), whole);
    // Only the state differs between the two screens, so the set holds that single change and
    // nothing that stayed the same.
    EXPECT_EQ(shown[1]["changes"].dump(), R"([{"at":["appState"],"value":"active"}])");
}

TEST_F(PhoneHostTest, WithAURLHandlerTheDeviceTakesTheURLAndTheStateFollowsTheDevice)
{
    std::vector<std::string> handed;
    // Replaces the host from SetUp; the new one is built before the old one is destroyed. Its
    // scheduler ignores the delays, so the test runs the turn itself, and since no screen listener
    // is set on it, the state is read from the host.
    host = std::make_unique<display::PhoneHost>(
        display::PhoneHost::Browser{[](std::chrono::milliseconds) {},
                                    [&handed](display::PhoneHost& phone) {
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
    // Both openings are recorded in openedURLs, but only the one whose scheme the settings allow
    // returns true and gets to the handler. Hence two entries there and a single one in the handed
    // list.
    EXPECT_TRUE(app.openURL(*NSURL::URLWithString("tel:+16505550100")));
    EXPECT_FALSE(app.openURL(*NSURL::URLWithString("mailto:someone@example.org"))) << "not in the settings' schemes";
    host->turn();
    EXPECT_EQ(handed, std::vector<std::string>{"tel:+16505550100"});
    EXPECT_EQ(app.openedURLs().size(), 2u);
    EXPECT_EQ(appState(), "active") << "the page's visibility moves it, not the opening";

    // The page hidden while the application's handler runs: the state moves
    // once that handler is done, in the same event.
    json::Value website = answer(R"({"type":"infoWindowTap","target":"mapView","marker":"Zola"})");
    ASSERT_EQ(website.find("status")->asNumber(), 200);
    json::Value opened = answer(R"({"type":"tap","target":"openWebsite"})");
    ASSERT_EQ(opened.find("status")->asNumber(), 200) << opened.dump();
    EXPECT_EQ(handed.back().rfind("https:", 0), 0u);
    // The handler hid the page while the tap was still being handled, and the answer to that same
    // tap already has to show the background state.
    EXPECT_EQ(opened.find("body")->find("appState")->asString(), "background");
}

// A position source of the device's own: started with the first location
// manager, its answers reach the screens through the run loop.
TEST_F(PhoneHostTest, APositionSourceRunsWhileALocationManagerUpdates)
{
    // Counts its starts and stops through pointers into the test, because the object itself is
    // handed over to DevicePosition.
    struct Source : PositionSource {
        int* starts;
        int* stops;
        Source(int* a, int* b) : starts(a), stops(b) {}
        void start() override { ++*starts; }
        void stop() override { ++*stops; }
    };
    int starts = 0, stops = 0;
    // Set before the launch, so that the position in the settings is not taken for an answer of
    // the device.
    DevicePosition::shared().setSource(std::make_unique<Source>(&starts, &stops));
    ASSERT_EQ(host->start(inprocess::shippedSettings()), "");
    EXPECT_FALSE(DevicePosition::shared().position()) << "the settings' stand-in is not the device's answer";
    // The launch may already have a manager updating. The exact counts are checked only when it
    // has none; the balance at the end holds in both cases.
    const int startsAtLaunch = starts;
    {
        CLLocationManager first, second;
        first.startUpdatingLocation();
        second.startUpdatingLocation();
        // Starting the same manager again does not count twice: the single stop below is enough to
        // end its updates. With none running at launch, starts goes to 1 and stays there, and
        // stops stays 0 until the second manager is destroyed at the end of the block.
        first.startUpdatingLocation();
        first.stopUpdatingLocation();
        if (startsAtLaunch == 0) {
            EXPECT_EQ(starts, 1);
            EXPECT_EQ(stops, 0) << "the second manager still updates";
        }
        // The second stops as it goes.
    }
    EXPECT_EQ(starts - stops, startsAtLaunch) << "running exactly while a manager updates";
    // The refusal arrives the way a browser callback would, from outside a turn, and is handed in
    // through the host.
    host->fromOutside([] { DevicePosition::shared().deny(); });
    EXPECT_EQ(DevicePosition::shared().status(), DevicePosition::Status::Denied);
    // DevicePosition outlives this test, and its source points at counters on the stack, so the
    // source has to be removed before they go.
    DevicePosition::shared().setSource(nullptr);
}

// ---- the browser's notifications ----

const char* const kSubscription = R"({"endpoint":"https://push.example/send/abc","expirationTime":null,)"
                                  R"("keys":{"p256dh":"BPk9","auth":"c2VjcmV0"}})";
const char* const kKeptId = "0b7c3f9e-2d7a-4c1e-9f1a-5c3b2e8d4a61";
const char* const kZola = R"({"aps":{"alert":"Zola has leftover food"}})";

// A host in a page: registrations go to the browser (counted here).
class BrowserNotificationsTest : public PhoneHostTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first, since it resets the platform and sets the clock; after that
        // only its host is replaced. The new host has no screen listener, so `shown` stays empty
        // in these tests.
        PhoneHostTest::SetUp();
        host = std::make_unique<display::PhoneHost>(
            display::PhoneHost::Browser{[](std::chrono::milliseconds) {},
                                        [this](display::PhoneHost& phone) {
                                            phone.useBrowserNotifications([this] { ++registrations; });
                                        }},
            "AppDelegate");
    }
    // The shipped settings with a launch notification of their own, which a page does not use.
    static std::string settingsWithSimulatedLaunch()
    {
        json::Value settings = json::Value::parse(inprocess::shippedSettings());
        // This is a copy, so the changed device has to be put back into the settings below.
        json::Value device = settings["device"];
        device.set("launch", json::Value::parse(R"({"state":"active","remoteNotification":{"aps":{"alert":"simulated"}}})"));
        settings.set("device", device);
        return settings.dump();
    }
    // Copies of the bodies sent to exactly this path, in the order they were recorded. The client
    // keeps only its newest records, which is ample for these short tests.
    std::vector<json::Value> requestsTo(const std::string& path)
    {
        std::vector<json::Value> out;
        for (const auto& r : BackendClient::shared().recordedRequests())
            if (r.path == path)
                out.push_back(r.body);
        return out;
    }
    std::vector<std::string> consoleLines()
    {
        std::vector<std::string> out;
        const json::Value answer = json::Value::parse(host->console(0));
        for (const auto& line : answer["lines"].asArray())
            out.push_back(line.asString());
        return out;
    }

    int registrations = 0;
};

TEST_F(BrowserNotificationsTest, TheBrowsersSubscriptionIsSavedAsWebPushUnderTheKeptIdWithTheFavouritesAsChannels)
{
    // The id is given before the start because the launch already sends an app open that carries
    // it.
    host->setInstallationId(kKeptId);
    ASSERT_EQ(host->start(settingsWithSimulatedLaunch()), "");
    // Starting asks the browser for a registration once. Nothing is saved to the backend until its
    // answer comes in through pushRegistered().
    EXPECT_EQ(registrations, 1);
    EXPECT_TRUE(requestsTo("/installations").empty()) << "the settings' simulated token is not the browser's answer";
    auto opens = requestsTo("/events/app-open");
    ASSERT_EQ(opens.size(), 1u);
    // Compared as a whole object, so a notification payload next to the id would fail here.
    EXPECT_EQ(opens[0], json::Value::parse(std::string(R"({"installationId":")") + kKeptId + "\"}"))
        << "a page is not launched from the settings' notification";

    host->pushRegistered(kSubscription);
    auto saves = requestsTo("/installations");
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0]["installationId"].asString(), kKeptId);
    EXPECT_EQ(saves[0]["webPush"], json::Value::parse(kSubscription));
    // A browser's subscription takes the place of a device token; the saved installation must not
    // have both.
    EXPECT_EQ(saves[0].find("deviceToken"), nullptr);
    EXPECT_EQ(saves[0]["channels"].size(), 5u);
    EXPECT_EQ(saves[0]["channels"][2].asString(), "Zola");
}

TEST_F(BrowserNotificationsTest, EachRefusalOfTheBrowserIsTheErrorLineWithItsWordsAndSavesNothing)
{
    struct Case {
        long code;
        const char* words;
    };
    const Case cases[] = {
        {1, "Notifications are turned off for Lardera in this browser"},
        {2, "This browser cannot receive push notifications"},
        {3, "There is no backend to register with: backendUrl is empty in settings.json"},
        {4, "Registration failed - push service error"},
    };
    ASSERT_EQ(host->start(inprocess::shippedSettings()), "");
    // One started host takes all four refusals in turn, so the newest console line is the one that
    // belongs to the current case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        host->pushFailed(c.code, c.words);
        EXPECT_EQ(consoleLines().back(), std::string("application:didFailToRegisterForRemoteNotificationsWithError: ") + c.words);
    }
    EXPECT_TRUE(requestsTo("/installations").empty());
}

TEST_F(BrowserNotificationsTest, ALaunchFromANotificationIsOneAppOpenWithItsLaunchOptionsAndNoHandOver)
{
    // Must come before start(), because the launch is what uses it; the last line of the test
    // shows that it is refused afterwards. The settings carry a launch notification as well, and
    // the page's own has to win over it.
    ASSERT_EQ(host->setLaunchNotification(kZola), "");
    ASSERT_EQ(host->start(settingsWithSimulatedLaunch()), "");
    const auto& opens = BackendClient::shared().appOpens();
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].kind, BackendClient::AppOpen::LaunchOptions);
    // The payload is wrapped under the launch options key, unlike that of a notification tapped
    // later, which is recorded as it came.
    EXPECT_EQ(opens[0].data, json::Value::parse(std::string(R"({"UIApplicationLaunchOptionsRemoteNotificationKey":)") + kZola + "}"));
    EXPECT_TRUE(BackendClient::shared().shownPushAlerts().empty()) << "not also handed over as a received notification";
    EXPECT_EQ(host->setLaunchNotification(kZola), "the application has already started");
}

TEST_F(BrowserNotificationsTest, APayloadThatIsNoNotificationIsRefusedAndChangesNothing)
{
    // The alert text alone fills the limit, so the braces and keys around it push the payload
    // over.
    const std::string tooLarge = R"({"aps":{"alert":")" + std::string(kMaxNotificationPayloadBytes, 'x') + R"("}})";
    for (const std::string& bad : {std::string("[1]"), std::string("{\"aps\":"), std::string("null"), tooLarge}) {
        SCOPED_TRACE(bad.substr(0, 20));
        EXPECT_NE(host->setLaunchNotification(bad), "");
    }
    // This payload is a good one: it is refused only because the application has not started.
    EXPECT_EQ(host->receiveNotification(kZola, false), "the application has not started");
    ASSERT_EQ(host->start(inprocess::shippedSettings()), "");
    ASSERT_EQ(BackendClient::shared().appOpens().size(), 1u);
    // A launch without options shows that none of the four refused payloads was kept for it.
    EXPECT_EQ(BackendClient::shared().appOpens()[0].kind, BackendClient::AppOpen::NoOptions) << "the refused payload is not kept";
    EXPECT_NE(host->receiveNotification("[1]", true), "");
    EXPECT_NE(host->receiveNotification(tooLarge, false), "");
    EXPECT_EQ(BackendClient::shared().appOpens().size(), 1u);
    EXPECT_TRUE(BackendClient::shared().shownPushAlerts().empty());
}

TEST_F(BrowserNotificationsTest, InFrontAPushIsOnlyShownATappedOneOpensTheAppWithItsPayloadAndEndsActive)
{
    ASSERT_EQ(host->start(inprocess::shippedSettings()), "");
    // The launch is already one app open, so later counts are taken relative to it.
    const size_t opensAtLaunch = BackendClient::shared().appOpens().size();

    // The second argument says whether the user tapped the notification. Untapped and in front, it
    // only shows its alert text and is no app open.
    EXPECT_EQ(host->receiveNotification(kZola, false), "");
    EXPECT_EQ(BackendClient::shared().shownPushAlerts(), std::vector<std::string>{"Zola has leftover food"});
    EXPECT_EQ(BackendClient::shared().appOpens().size(), opensAtLaunch);
    EXPECT_EQ(appState(), "active");

    // Tapped while the page was hidden, and tapped while it was in front but
    // not focused: each time inactive for the hand-over, then active.
    for (bool hidden : {true, false}) {
        SCOPED_TRACE(hidden);
        if (hidden)
            host->setVisible(false);
        // Taken anew in each pass, so the check is that one tap adds exactly one open, whether or
        // not the page was hidden.
        const size_t before = BackendClient::shared().appOpens().size();
        EXPECT_EQ(host->receiveNotification(kZola, true), "");
        const auto& opens = BackendClient::shared().appOpens();
        ASSERT_EQ(opens.size(), before + 1);
        EXPECT_EQ(opens.back().kind, BackendClient::AppOpen::NotificationPayload);
        // The recorded data is the payload itself, without the launch options key around it.
        EXPECT_EQ(opens.back().data, json::Value::parse(kZola));
        EXPECT_EQ(appState(), "active");
    }
    // Showing the page afterwards is no second open.
    const size_t after = BackendClient::shared().appOpens().size();
    // The tap has already made the application active, so the page becoming visible afterwards
    // must not be counted as another open.
    host->setVisible(true);
    EXPECT_EQ(BackendClient::shared().appOpens().size(), after);
}

} // namespace

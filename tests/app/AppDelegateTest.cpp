/*
 * Starts a whole app through harness::App, with a JSON text describing the device, and checks what
 * launch, push registration and arriving notifications leave behind. The results are read from
 * state the app shares process-wide: the requests and app opens recorded by
 * BackendClient::shared(), the keys in MapServices and the registration log of UIApplication. Each
 * test builds its app before reading any of these, and the exact counts hold only if nothing
 * recorded for an earlier app remains. Later happenings go in through app.event, whose returned
 * snapshot shows the alert then on screen.
 */
#include "AppHarness.h"

#include "backend/BackendClient.h"
#include "maps/MapView.h"
#include "uikit/UIKit.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using AppOpen = BackendClient::AppOpen;

const std::vector<AppOpen>& appOpens() { return BackendClient::shared().appOpens(); }

// The console lines about push registration; the screens write lines of their own.
std::vector<std::string> registrationLines(const std::vector<std::string>& console)
{
    std::vector<std::string> out;
    // The first text matches the simulator sentence, the second the
    // didFailToRegisterForRemoteNotificationsWithError line. A line holding both is still kept
    // once, and console order is preserved.
    for (const auto& line : console)
        if (line.find("Push notifications") != std::string::npos || line.find("RemoteNotifications") != std::string::npos)
            out.push_back(line);
    return out;
}

// Counts requests the client has recorded, which is not the same as requests delivered. The path
// must match in full.
size_t requestsTo(const std::string& path)
{
    const auto& r = BackendClient::shared().recordedRequests();
    return static_cast<size_t>(std::count_if(r.begin(), r.end(), [&](const auto& q) { return q.path == path; }));
}

TEST(Launch, ConfiguresBothServicesWithTheSettings)
{
    harness::App app;
    // The expected values come from parsing the shipped settings again, so changing an id or key
    // there needs no change here.
    Settings shipped = Settings::parse(harness::shippedSettings());
    EXPECT_TRUE(BackendClient::shared().isConfigured());
    EXPECT_EQ(BackendClient::shared().applicationId(), shipped.backendApplicationId);
    EXPECT_TRUE(MapServices::isConfigured());
    EXPECT_EQ(MapServices::apiKey(), shipped.mapApiKey);
    // The platform gave the delegate its window, with the storyboard's first screen in it.
    ASSERT_NE(UIApplication::sharedApplication().keyWindow(), nullptr);
    EXPECT_NE(UIApplication::sharedApplication().keyWindow()->rootViewController(), nullptr);
}

TEST(Launch, InTheBackgroundRegistersButRecordsNoAppOpen)
{
    harness::App app(R"({"device": {"launch": {"state": "background"}}})");
    EXPECT_TRUE(appOpens().empty());
    EXPECT_EQ(requestsTo("/events/app-open"), 0u);
    EXPECT_TRUE(BackendClient::shared().isConfigured());
    EXPECT_TRUE(MapServices::isConfigured());
    // Comparing the whole log checks order as well as content: the notification settings are
    // registered before remote notifications are requested.
    EXPECT_EQ(UIApplication::sharedApplication().registrationLog(),
              (std::vector<std::string>{"registerUserNotificationSettings:7", "registerForRemoteNotifications"}));
    EXPECT_EQ(app.snapshot()["appState"].asString(), "background");
}

TEST(Launch, InTheForegroundWithoutOptionsRecordsExactlyOneAppOpenWithNoOptions)
{
    for (const char* state : {"active", "inactive"}) {
        // The raw string stops just after the quote that opens the state's value; the tail closes
        // that quote and the three objects. Each pass builds its own app, so the count of one
        // below is per launch and not a running total.
        harness::App app(std::string(R"({"device": {"launch": {"state": ")") + state + "\"}}}");
        ASSERT_EQ(appOpens().size(), 1u) << state;
        EXPECT_EQ(appOpens()[0].kind, AppOpen::NoOptions) << state;
        EXPECT_TRUE(appOpens()[0].data.isNull()) << state;
        EXPECT_EQ(requestsTo("/events/app-open"), 1u) << state;
    }
}

TEST(Launch, FromANotificationRecordsOneAppOpenWithTheLaunchOptionsHoldingIt)
{
    const char* payload = R"({"aps": {"alert": "Leftovers at Zola"}, "restaurant": "Zola"})";
    harness::App app(std::string(R"({"device": {"launch": {"state": "inactive", "remoteNotification": )") + payload + "}}}");
    ASSERT_EQ(appOpens().size(), 1u);
    EXPECT_EQ(appOpens()[0].kind, AppOpen::LaunchOptions);
    // A launch from a notification records the full launch options, so the payload sits one level
    // down under the platform's key. A push to a running app records the bare payload instead.
    const json::Value* held = appOpens()[0].data.find(UIApplicationLaunchOptionsRemoteNotificationKey);
    ASSERT_NE(held, nullptr) << appOpens()[0].data.dump();
    // Both sides are compared as parsed JSON, so spacing in the payload text does not matter.
    EXPECT_TRUE(*held == json::Value::parse(payload));
}

TEST(Launch, OnTheLegacyPlatformStillRecordsOneAppOpen)
{
    harness::App app(R"({"device": {"platform": "legacy"}})");
    EXPECT_EQ(appOpens().size(), 1u);
}

TEST(Registration, AsksForAlertBadgeAndSoundOnEitherPlatformPath)
{
    {
        // The braces end this app's life before the legacy one starts, so two apps never exist at
        // once.
        harness::App app(R"({"device": {"platform": "current"}})");
        // 7 is the platform's badge (1), sound (2) and alert (4) bits added together.
        EXPECT_EQ(UIApplication::sharedApplication().registrationLog(),
                  (std::vector<std::string>{"registerUserNotificationSettings:7", "registerForRemoteNotifications"}));
    }
    {
        harness::App app(R"({"device": {"platform": "legacy"}})");
        // The older call takes the same mask and does in one step what the current platform splits
        // into two.
        EXPECT_EQ(UIApplication::sharedApplication().registrationLog(),
                  (std::vector<std::string>{"registerForRemoteNotificationTypes:7"}));
    }
}

TEST(Registration, TheDeviceTokenIsSetOnTheInstallationAndSaved)
{
    harness::App app;
    const std::string& token = BackendClient::shared().currentInstallation().deviceToken();
    ASSERT_FALSE(token.empty());
    // Each token byte is written as two hex digits, so an odd length would mean a lost digit.
    EXPECT_EQ(token.size() % 2, 0u);
    EXPECT_TRUE(std::all_of(token.begin(), token.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        << token;
    // Stopping here unless there is exactly one save keeps the loop below from passing without
    // having compared anything.
    ASSERT_EQ(requestsTo("/installations"), 1u);
    for (const auto& r : BackendClient::shared().recordedRequests()) {
        if (r.path == "/installations") {
            EXPECT_EQ(r.body["deviceToken"].asString(), token);
        }
    }
    // Nothing about registration reaches the console when it works.
    EXPECT_TRUE(registrationLines(app.console()).empty());
}

TEST(Registration, TheSavedInstallationAsksForTheFavouritesAsChannelsFromTheFirstSave)
{
    harness::App app;
    const auto& requests = BackendClient::shared().recordedRequests();
    auto save = std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.path == "/installations"; });
    // Must stop the test when no save was recorded, because save is dereferenced below.
    ASSERT_NE(save, requests.end());
    json::Value seeds = json::Value::array();
    for (const char* name : {"Scoop", "Cheesecake Factory", "Zola", "In-n-Out", "Tacolicious"})
        seeds.push(name);
    EXPECT_EQ(save->body["channels"], seeds) << save->body.dump();
    // Still one app open first, then the one save: the calls are as they were.
    EXPECT_EQ(requests.front().path, "/events/app-open");
    EXPECT_EQ(requestsTo("/installations"), 1u);
}

struct RegistrationFailure {
    // Becomes the end of the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    // Raw JSON placed unquoted as the value of pushNotifications: either false or an object with a
    // code and a description.
    const char* setting;
    const char* line;
};

class RegistrationFailures : public ::testing::TestWithParam<RegistrationFailure> {};

TEST_P(RegistrationFailures, WriteOneConsoleLineAndSaveNoToken)
{
    const auto& c = GetParam();
    harness::App app(std::string(R"({"device": {"pushNotifications": )") + c.setting + "}}");
    // Comparing the whole list means a second registration line fails the test just as a missing
    // one does.
    EXPECT_EQ(registrationLines(app.console()), (std::vector<std::string>{c.line}));
    EXPECT_TRUE(BackendClient::shared().currentInstallation().deviceToken().empty());
    EXPECT_EQ(requestsTo("/installations"), 0u);
    // The person is not told.
    EXPECT_TRUE(app.snapshot()["alert"].isNull());
}

// A plain false and code 3010 both give the fixed simulator sentence, and the device's own
// description is dropped. Other codes, 3000 and -1 here, give the delegate method's name followed
// by that description.
INSTANTIATE_TEST_SUITE_P(
    Device, RegistrationFailures,
    ::testing::Values(
        RegistrationFailure{"simulator", "false", "Push notifications are not supported in the iOS Simulator."},
        RegistrationFailure{"code3010WithItsOwnText", R"({"code": 3010, "description": "whatever the device says"})",
                            "Push notifications are not supported in the iOS Simulator."},
        RegistrationFailure{"otherCode", R"({"code": 3000, "description": "no valid aps-environment entitlement string found"})",
                            "application:didFailToRegisterForRemoteNotificationsWithError: no valid aps-environment entitlement string found"},
        RegistrationFailure{"negativeCode", R"({"code": -1, "description": "The operation couldn't be completed."})",
                            "application:didFailToRegisterForRemoteNotificationsWithError: The operation couldn't be completed."}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Push, WhileActiveIsShownAndRecordsNoAppOpen)
{
    harness::App app;
    ASSERT_EQ(appOpens().size(), 1u);  // the launch's
    json::Value s = app.event(R"({"type": "push", "payload": {"aps": {"alert": "New leftovers at Scoop"}}})");
    ASSERT_FALSE(s["alert"].isNull());
    EXPECT_EQ(s["alert"]["message"].asString(), "New leftovers at Scoop");
    EXPECT_EQ(s["alert"]["actions"].dump(), R"(["OK"])");
    // Still the launch's single entry: a push that arrives while the app is active is shown but
    // not counted as an opening.
    EXPECT_EQ(appOpens().size(), 1u);
    EXPECT_EQ(BackendClient::shared().shownPushAlerts(), (std::vector<std::string>{"New leftovers at Scoop"}));

    s = app.event(R"({"type": "alertAction", "title": "OK"})");
    EXPECT_TRUE(s["alert"].isNull());
}

TEST(Push, WhileInactiveAlsoRecordsAnAppOpenWithThePayload)
{
    harness::App app;
    // The state has to change before the push is delivered, since the state at arrival decides
    // whether an app open is recorded.
    app.event(R"({"type": "appState", "state": "inactive"})");
    const char* payload = R"({"aps": {"alert": {"body": "Shelter needs bags"}}, "id": 7})";
    json::Value s = app.event(std::string(R"({"type": "push", "payload": )") + payload + "}");
    // One entry from the launch plus one from the push, which is therefore at index 1.
    ASSERT_EQ(appOpens().size(), 2u);
    EXPECT_EQ(appOpens()[1].kind, AppOpen::NotificationPayload);
    EXPECT_TRUE(appOpens()[1].data == json::Value::parse(payload));
    // Here the alert is an object, and its body is the text shown.
    EXPECT_EQ(s["alert"]["message"].asString(), "Shelter needs bags");
}

TEST(Push, WhileInTheBackgroundRecordsNoAppOpen)
{
    harness::App app;
    app.event(R"({"type": "appState", "state": "background"})");
    app.event(R"({"type": "push", "payload": {"aps": {"alert": "later"}}})");
    // The one entry is from the foreground launch, before the app went to the background.
    EXPECT_EQ(appOpens().size(), 1u);
}

TEST(Delegate, AnswersOnlyForTheHandlersItHas)
{
    harness::App app;
    // The cast gives null if the delegate's class is not also an NSObject, hence the check before
    // it is asked about selectors.
    auto* delegate = dynamic_cast<NSObject*>(UIApplication::sharedApplication().delegate());
    ASSERT_NE(delegate, nullptr);
    EXPECT_TRUE(delegate->respondsToSelector("application:didReceiveRemoteNotification:"));
    // This selector begins with the whole of the one above, so the answer must rest on the full
    // name and not on a prefix.
    EXPECT_FALSE(delegate->respondsToSelector("application:didReceiveRemoteNotification:fetchCompletionHandler:"));
    EXPECT_TRUE(UIApplication::sharedApplication().respondsToSelector("backgroundRefreshStatus"));
}

} // namespace

/*
 * Runs the application in short turns that the browser schedules. start() launches it and makes
 * the session; after that events enter through apply(), changes from the browser through
 * fromOutside() and due work through turn(), and each turn ends by asking for the next. inTurn_ is
 * true while application code runs: it quiets the wake handler and makes outside changes queue
 * instead of nesting. Once change sets are in use, pageVersion_ holds the version the page was
 * last sent, and later texts are made from it.
 */
#include "PhoneHost.h"

#include "ConsoleAnswer.h"
#include "json/ErrorBody.h"
#include "PlatformSetup.h"

#include "backend/BackendClient.h"
#include "uikit/UIKit.h"

#include <cstdio>
#include <stdexcept>

namespace display {

namespace {
// The body goes in as it is and so must be JSON already: 200 with {} gives
// {"status":200,"body":{}}.
std::string answerText(int status, std::string_view body)
{
    std::string out = "{\"status\":" + std::to_string(status) + ",\"body\":";
    out.append(body);
    out += '}';
    return out;
}

// A notification as the device takes one: an object of at most the payload's size as JSON.
std::optional<json::Value> notificationPayload(std::string_view text, std::string& why)
{
    try {
        // The size is measured on the payload written out again, so spacing in the text received
        // does not count. why stays untouched when the payload is accepted.
        json::Value payload = json::Value::parse(text);
        if (!payload.isObject())
            why = "a notification payload must be a JSON object";
        else if (payload.dump().size() > kMaxNotificationPayloadBytes)
            why = "a notification payload must be at most " + std::to_string(kMaxNotificationPayloadBytes) + " bytes as JSON";
        else
            return payload;
    } catch (const json::ParseError& e) {
        why = std::string("a notification payload must be JSON: ") + e.what();
    }
    return std::nullopt;
}
} // namespace

PhoneHost::PhoneHost(Browser browser, std::string delegateClassName)
    : browser_(std::move(browser)), delegateClassName_(std::move(delegateClassName))
{
}

// The handler captured this host, so it must be gone before the host is.
PhoneHost::~PhoneHost() { RunLoop::main().setWakeHandler(nullptr); }

std::string PhoneHost::start(std::string_view settingsText)
{
    if (session_)
        return "the application has already started";
    Settings settings;
    try {
        // No environment in a page: the client key is the file's.
        settings = Settings::parse(settingsText);
    } catch (const SettingsError& e) {
        return std::string("settings.json: ") + e.what();
    }
    // Work posted during a turn needs no wake: the turn asks for the next one when it ends.
    RunLoop::main().setWakeHandler([this] {
        if (!inTurn_)
            requestTurn();
    });
    inTurn_ = true;
    try {
        // Devices and the installation id come before the launch, so that they are in place for
        // whatever the application asks while launching.
        if (browser_.installDevices)
            browser_.installDevices(*this);
        // With browser notifications on, an absent launch notification also clears the one from
        // the settings; otherwise the file's value stands unless one was given.
        if (browserNotifications_ || launchNotification_)
            settings.device.launchRemoteNotification = launchNotification_;
        if (!installationId_.empty())
            BackendClient::shared().setDeviceInstallationId(installationId_);
        launchApplication(std::move(settings), delegateClassName_);
        configurePlatform();
        // Made last: session_ is the mark of a started application, so after a failed launch
        // apply() and screen() still refuse.
        session_ = std::make_unique<DisplaySession>(UIApplication::sharedApplication());
    } catch (const ConfigurationError& e) {
        inTurn_ = false;
        return std::string("configuration error: ") + e.what();
    } catch (const std::exception& e) {
        // A refused backend address, say: its message names the key.
        inTurn_ = false;
        return e.what();
    }
    inTurn_ = false;
    requestTurn();
    return {};
}

std::string PhoneHost::failure(int status, std::string_view why) { return answerText(status, json::errorBody(why)); }

std::string PhoneHost::settingsTooLarge() { return "settings.json: " + settingsTooLargeReason(); }

std::string PhoneHost::eventTooLarge() { return answerText(413, json::errorBody("the event is larger than 64 KiB")); }

std::string PhoneHost::apply(std::string_view eventText)
{
    if (!session_)
        return failure(503, "the application has not started");
    // A browser callback arriving while the event is handled is queued by fromOutside() instead of
    // running inside the handler.
    inTurn_ = true;
    std::string out;
    try {
        auto answer = session_->apply(eventText);
        // Only an accepted event moves pageVersion_, through forPage(). A refused one keeps its
        // own body, and the page goes on from the version it had.
        out = answer.status == 200 && pageVersion_ ? answerText(200, forPage()) : answerText(answer.status, answer.body());
    } catch (const std::exception& e) {
        // The served build stops here with exit status 2; a page keeps the
        // application and says what happened.
        out = failure(500, std::string("the application failed: ") + e.what());
    }
    inTurn_ = false;
    requestTurn();
    return out;
}

std::string PhoneHost::screen()
{
    if (!session_)
        return json::errorBody("the application has not started");
    // A page that asks for the whole goes on from it.
    if (pageVersion_)
        pageVersion_ = session_->version();
    return std::string(session_->snapshot());
}

std::string PhoneHost::console(uint64_t since)
{
    // The same answer as GET /api/console?since=N in the served build.
    return consoleAnswer(Console::shared(), since);
}

void PhoneHost::setVisible(bool visible)
{
    fromOutside([visible] {
        UIApplication::sharedApplication().setApplicationState(visible ? UIApplicationState::Active
                                                                        : UIApplicationState::Background);
    });
}

std::string PhoneHost::setLaunchNotification(std::string_view payloadText)
{
    if (session_)
        return "the application has already started";
    std::string why;
    // A refused payload stores nothing and also drops one set earlier. An empty result means it
    // was accepted.
    launchNotification_ = notificationPayload(payloadText, why);
    return why;
}

// start() reads the flag after installing the devices and before launching, so this call has to
// come by then to affect the launch notification.
void PhoneHost::useBrowserNotifications(std::function<void()> registrar)
{
    browserNotifications_ = true;
    UIApplication::sharedApplication().setRemoteNotificationRegistrar(std::move(registrar));
}

// The subscription's bytes become the device token unchanged.
void PhoneHost::pushRegistered(const std::string& subscriptionText)
{
    fromOutside([token = NSData(subscriptionText.begin(), subscriptionText.end())] {
        UIApplication& app = UIApplication::sharedApplication();
        if (app.delegate())
            app.delegate()->didRegisterForRemoteNotificationsWithDeviceToken(&app, token);
    });
}

void PhoneHost::pushFailed(long code, const std::string& description)
{
    fromOutside([error = NSError("LarderaPushDomain", code, description)] {
        UIApplication& app = UIApplication::sharedApplication();
        if (app.delegate())
            app.delegate()->didFailToRegisterForRemoteNotificationsWithError(&app, error);
    });
}

std::string PhoneHost::receiveNotification(std::string_view payloadText, bool tapped)
{
    if (!session_)
        return "the application has not started";
    std::string why;
    auto payload = notificationPayload(payloadText, why);
    if (!payload)
        return why;
    // The payload has been checked by now, so a refusal reaches the caller directly, while the
    // delivery itself may wait for the end of a running turn.
    fromOutside([payload = std::move(*payload), tapped] {
        UIApplication& app = UIApplication::sharedApplication();
        if (!tapped) {
            app.deliverRemoteNotification(payload);
            return;
        }
        // The state during delivery is what tells a tap from an arrival in front, as on iOS, so
        // Inactive must be set before the delivery and Active only after it.
        app.setApplicationState(UIApplicationState::Inactive);
        app.deliverRemoteNotification(payload);
        app.setApplicationState(UIApplicationState::Active);
    });
    return {};
}

// Before the start there is no turn to join, so the change runs directly and an exception reaches
// the caller. Later it is either posted to the run loop, when application code is running, or
// given a turn of its own.
void PhoneHost::fromOutside(const std::function<void()>& change)
{
    if (!session_)
        return change();
    // A browser may answer inside a call the application made (a page hidden
    // by the tab it just opened): the answer waits for the end of the handler.
    if (inTurn_)
        return RunLoop::main().post(change);
    runTurn(change);
}

void PhoneHost::turn()
{
    // Cleared before the turn runs: otherwise the old turnAt_, already past, would make
    // requestTurn() believe a turn was still coming.
    turnAsked_ = false;
    if (!session_)
        return;
    runTurn(nullptr);
}

// An exception ends the change or the run loop's work but not the host: what did change is still
// published and the next turn is still asked for.
void PhoneHost::runTurn(const std::function<void()>& change)
{
    inTurn_ = true;
    try {
        if (change)
            change();
        RunLoop::main().runUntilIdle();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lardera: the application failed: %s\n", e.what());
    }
    inTurn_ = false;
    publish();
    requestTurn();
}

void PhoneHost::publish()
{
    // refresh() stands before the listener test, so the session is brought up to date even when
    // nobody listens.
    if (session_ && session_->refresh() && listener_)
        listener_(pageVersion_ ? forPage() : std::string(session_->snapshot()));
}

// A second call must not move pageVersion_, or the changes between the page's version and the
// newest would be skipped.
void PhoneHost::useChangeSets()
{
    if (!session_ || pageVersion_)
        return;
    session_->trackChanges();
    pageVersion_ = session_->version();
}

// Needs pageVersion_ to be set. With the page at 5 and the session at 7, the set covers 5 to 7 and
// pageVersion_ becomes 7, so the next set starts there. Without a set from that version the whole
// snapshot goes out.
std::string PhoneHost::forPage()
{
    auto set = session_->changesSince(*pageVersion_);
    pageVersion_ = session_->version();
    return std::string(set ? *set : session_->snapshot());
}

void PhoneHost::requestTurn()
{
    if (!browser_.scheduleTurn)
        return;
    // Nothing due means no turn; the wake handler asks for one when work is posted.
    auto due = RunLoop::main().timeUntilDue();
    if (!due)
        return;
    auto at = std::chrono::steady_clock::now() + *due;
    // With a turn asked for in 100 ms, work due in 200 ms adds nothing, since that turn asks again
    // when it ends. Work due in 30 ms is asked for at once and becomes the new turnAt_.
    if (turnAsked_ && turnAt_ <= at)
        return;
    turnAsked_ = true;
    turnAt_ = at;
    browser_.scheduleTurn(*due);
}

} // namespace display

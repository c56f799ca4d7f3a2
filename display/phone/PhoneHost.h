#pragma once
// The host of the phone build: the application runs inside the page, in the
// browser's one thread. The page calls in (start, events, the screen, the
// console); the run loop has no thread to wait in, so the host asks the
// browser for a turn whenever work is due and tells the page when a turn
// produced a newer snapshot. Nothing here touches the browser itself: the
// module's bindings hand in the scheduler, and tests a fake one.

#include "DisplaySession.h"

#include "json/JSON.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace display {

class PhoneHost {
public:
    struct Browser {
        // Calls turn() once after `delay`, replacing a turn already asked for.
        std::function<void(std::chrono::milliseconds delay)> scheduleTurn;
        // Installs the browser's devices (position, URL opening, visibility)
        // once the settings are read and before the application launches.
        std::function<void(PhoneHost&)> installDevices;
    };

    PhoneHost(Browser browser, std::string delegateClassName);
    ~PhoneHost();

    // Reads the settings text and launches the application. Answers "" when
    // it runs, else the one line that says what is wrong (a settings key and
    // the form it needs, or a configuration error).
    std::string start(std::string_view settingsText);
    bool started() const { return session_ != nullptr; }

    // {"status": 200|400|413|500, "body": SNAPSHOT_OR_ERROR}, as the served
    // build answers POST /api/events. Runs the event until the run loop is idle.
    std::string apply(std::string_view eventText);
    // What start and apply answer for a text too large to be read at all
    // (the module sees a text's length before it copies it into its memory):
    // the settings' one line, and the 413 of an event over 64 KiB.
    static std::string settingsTooLarge();
    static std::string eventTooLarge();
    // An answer of apply's form: {"status": N, "body": {"error": why}}.
    static std::string failure(int status, std::string_view why);
    // The newest snapshot, as GET /api/screen answers it.
    std::string screen();
    // {"total", "first", "dropped", "lines"}: the console lines after the
    // first `since` that are still held, as GET /api/console?since=N answers.
    std::string console(uint64_t since);
    // From now on apply's 200 bodies and the screens onScreen hands over are
    // change sets (PROTOCOL.md, version 3), each from the version of the
    // last answer or screen the page was handed; screen() stays whole.
    void useChangeSets();
    // Called with the snapshot whenever a turn outside apply changed it.
    void onScreen(std::function<void(const std::string& snapshot)> listener) { listener_ = std::move(listener); }
    // The page is shown or hidden: the application becomes active or goes to
    // the background, as when the phone switches applications.
    void setVisible(bool visible);

    // ---- the browser's notifications ----
    // Before start: the installation id the page keeps for this device.
    void setInstallationId(std::string id) { installationId_ = std::move(id); }
    // Before start: the notification the application is launched from (one
    // tapped while no page was open); its launch options hold it. Answers ""
    // or why the payload cannot be one.
    std::string setLaunchNotification(std::string_view payloadText);
    // In a page, registrations and launches are the browser's: `registrar`
    // takes each registration, and the settings' simulated launch
    // notification is not used. The devices call it as they are installed.
    void useBrowserNotifications(std::function<void()> registrar);
    // The browser's answer to a registration: the subscription's JSON text
    // is the token data; a failure its code and the browser's words.
    void pushRegistered(const std::string& subscriptionText);
    void pushFailed(long code, const std::string& description);
    // A notification for the running application. Not tapped: it arrived
    // while the application is in front, and is handed over as it is.
    // Tapped: the application becomes inactive, is handed the notification,
    // and only then becomes active, as when a phone opens it from a
    // notification. Answers "" or why it was not handed over.
    std::string receiveNotification(std::string_view payloadText, bool tapped);

    // The browser's timer: runs what is due, then tells the page.
    void turn();
    // Runs `change` from the outside (a device's answer) in a turn of its own,
    // or, when it comes during a turn, after the work already queued.
    void fromOutside(const std::function<void()>& change);

private:
    // One turn of the run loop, after `change` when there is one; then the page hears of a new screen.
    void runTurn(const std::function<void()>& change);
    // Asks for a turn when work is due, unless one is asked for that soon already.
    void requestTurn();
    void publish();

    Browser browser_;
    std::string delegateClassName_;
    std::string installationId_;
    std::optional<json::Value> launchNotification_;
    bool browserNotifications_ = false;
    std::unique_ptr<DisplaySession> session_;
    // The page's version while it takes change sets.
    std::optional<uint64_t> pageVersion_;
    // The change set from the page's version to the newest (whole when
    // there is none from it), and the page now holds the newest.
    std::string forPage();
    std::function<void(const std::string&)> listener_;
    bool inTurn_ = false;
    bool turnAsked_ = false;
    std::chrono::steady_clock::time_point turnAt_;
};

} // namespace display

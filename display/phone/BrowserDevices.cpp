/*
 * Joins the browser's interfaces to the application in both directions. The EM_JS functions start
 * something in the page; the exported C functions at the end bring positions, failures and
 * visibility back. Those go through PhoneHost, which decides whether the change runs at once or
 * waits for the running handler to end.
 */
#include "BrowserDevices.h"

#include "PhoneHost.h"

#include "uikit/UIKit.h"

#include <emscripten/emscripten.h>

#include <string>

namespace display {

namespace {

// Not owned. Null until installBrowserDevices() has run in a page, which is why the exported
// functions test it.
PhoneHost* host = nullptr;

// clang-format off
EM_JS(int, lardera_in_page, (), {
    return typeof window !== "undefined" && typeof document !== "undefined" ? 1 : 0;
});

// The pointer is read into a JavaScript string at once, so it need only stay valid during the
// call. The scheme test ignores case: "HTTPS:" opens a tab, "tel:123" follows a link.
EM_JS(void, lardera_open_url, (const char* text), {
    var url = UTF8ToString(text);
    if (/^https?:/i.test(url)) {
        window.open(url, "_blank", "noopener,noreferrer");
        return;
    }
    // tel:, mailto: and other applications' schemes: the phone hands them on
    // without leaving the page.
    var link = document.createElement("a");
    link.href = url;
    link.rel = "noopener";
    document.body.appendChild(link);
    link.click();
    link.remove();
});

// The browser fires visibilitychange on changes only, so a page hidden from the beginning has to
// be reported separately.
EM_JS(void, lardera_watch_visibility, (), {
    var changed = function() { _lardera_visibility_changed(document.visibilityState === "visible" ? 1 : 0); };
    document.addEventListener("visibilitychange", changed);
    // A page opened behind another starts in the background, once launched.
    if (document.visibilityState === "hidden") setTimeout(changed, 0);
});

// The page's push registration (display/web/push.js), handed to the module
// as it was made; it answers through the module's pushRegistered/pushFailed.
EM_JS(void, lardera_push_register, (const char* backendUrl), {
    var url = UTF8ToString(backendUrl);
    var push = Module["larderaPush"];
    if (!push) {
        // Deferred by a timeout so that the failure does not arrive inside the call that asked for
        // the registration.
        setTimeout(function() { Module["pushFailed"](2, "This browser cannot receive push notifications"); }, 0);
        return;
    }
    push.register(url);
});

// The watch goes on reporting until it is stopped, so its id is kept in Module for the stop
// function. A cached position up to 10 seconds old is accepted.
EM_JS(void, lardera_geolocation_start, (), {
    if (!navigator.geolocation) {
        setTimeout(function() { _lardera_position_failed(2); }, 0);
        return;
    }
    Module["larderaWatch"] = navigator.geolocation.watchPosition(
        function(p) { _lardera_position(p.coords.latitude, p.coords.longitude); },
        function(e) { _lardera_position_failed(e.code); },
        {enableHighAccuracy: true, maximumAge: 10000});
});

EM_JS(void, lardera_geolocation_stop, (), {
    if (Module["larderaWatch"] !== undefined) {
        navigator.geolocation.clearWatch(Module["larderaWatch"]);
        // With the id forgotten, a second stop does nothing, just like a stop without a start.
        Module["larderaWatch"] = undefined;
    }
});
// clang-format on

class Geolocation : public PositionSource {
public:
    void start() override { lardera_geolocation_start(); }
    void stop() override { lardera_geolocation_stop(); }
};

// The codes of the browser's GeolocationPositionError.
constexpr int kPermissionDenied = 1;
// Code 2, position unavailable, needs no constant: it takes the general branch in
// lardera_position_failed.
constexpr int kTimeout = 3;

} // namespace

void installBrowserDevices(PhoneHost& phoneHost)
{
    if (!lardera_in_page())
        return;
    host = &phoneHost;
    DevicePosition::shared().setSource(std::make_unique<Geolocation>());
    UIApplication::sharedApplication().setURLHandler([](const std::string& url) { lardera_open_url(url.c_str()); });
    lardera_watch_visibility();
    // The address is read when registration is asked for, not when this handler is installed.
    // Trailing slashes are dropped, so "api//" becomes "api", and an empty address stays empty.
    phoneHost.useBrowserNotifications([] {
        std::string base = Settings::current().backendUrl;
        while (!base.empty() && base.back() == '/')
            base.pop_back();
        lardera_push_register(base.c_str());
    });
}

} // namespace display

extern "C" EMSCRIPTEN_KEEPALIVE void lardera_position(double latitude, double longitude)
{
    // The coordinates are captured by value because the change may run later from the run loop.
    if (display::host)
        display::host->fromOutside([=] { DevicePosition::shared().report(CLLocationCoordinate2DMake(latitude, longitude)); });
}

extern "C" EMSCRIPTEN_KEEPALIVE void lardera_position_failed(int code)
{
    if (!display::host)
        return;
    display::host->fromOutside([code] {
        if (code == display::kPermissionDenied)
            DevicePosition::shared().deny();
        else
            DevicePosition::shared().fail(code == display::kTimeout ? "no position arrived in time"
                                                                     : "the position is unavailable");
    });
}

extern "C" EMSCRIPTEN_KEEPALIVE void lardera_visibility_changed(int visible)
{
    if (display::host)
        display::host->setVisible(visible != 0);
}

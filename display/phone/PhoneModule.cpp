// The module's functions as the page calls them (see the phone build's
// interface in the README): one host for the page, its turns on the
// browser's timers.

#include "BrowserDevices.h"
#include "PhoneHost.h"
#include "PhoneModule.h"

#include <emscripten/bind.h>
#include <emscripten/emscripten.h>
#include <emscripten/eventloop.h>

// A snapshot reaches script through the browser's own UTF-8 decoder, given
// its length: embind's std::string return, and UTF8ToString looking for the
// terminator, walk every byte in script, a third of a tap's time in the
// module for a 12 KB screen.
EM_JS(emscripten::EM_VAL, lardera_text_value, (const char* text, size_t length), {
    var decoder = Module.larderaDecoder || (Module.larderaDecoder = new TextDecoder());
    return Emval.toHandle(decoder.decode(HEAPU8.subarray(text, text + length)));
});

namespace {

emscripten::val textValue(const std::string& text)
{
    return emscripten::val::take_ownership(lardera_text_value(text.data(), text.size()));
}

std::string& delegateClassName()
{
    static std::string name;
    return name;
}

int timer = 0;

void runTurn(void*);

display::PhoneHost& host()
{
    static display::PhoneHost phoneHost(
        {[](std::chrono::milliseconds delay) {
             if (timer)
                 emscripten_clear_timeout(timer);
             timer = emscripten_set_timeout(runTurn, static_cast<double>(delay.count()), nullptr);
         },
         display::installBrowserDevices},
        delegateClassName());
    return phoneHost;
}

void runTurn(void*)
{
    timer = 0;
    host().turn();
}

} // namespace

namespace display {
void setPhoneApplicationDelegate(std::string className) { delegateClassName() = std::move(className); }
} // namespace display

EMSCRIPTEN_BINDINGS(lardera)
{
    using namespace emscripten;
    function("start", +[](std::string settingsText) { return host().start(settingsText); });
    function("apply", +[](std::string eventText) { return textValue(host().apply(eventText)); });
    function("screen", +[]() { return textValue(host().screen()); });
    function("console", +[](double since) { return host().console(since > 0 ? static_cast<uint64_t>(since) : 0); });
    function("onScreen", +[](val listener) {
        host().onScreen([listener](const std::string& snapshot) { listener(textValue(snapshot)); });
    });
    function("setVisible", +[](bool visible) { host().setVisible(visible); });
    // The browser's notifications (see PhoneHost): the page's kept id and a
    // launch from a notification before start; the registration's answer and
    // the notifications the service worker hands over after it.
    function("setInstallationId", +[](std::string id) { host().setInstallationId(std::move(id)); });
    function("setLaunchNotification", +[](std::string payload) { return host().setLaunchNotification(payload); });
    function("receiveNotification", +[](std::string payload, bool tapped) { return host().receiveNotification(payload, tapped); });
    function("pushRegistered", +[](std::string subscription) { host().pushRegistered(subscription); });
    function("pushFailed", +[](int code, std::string description) { host().pushFailed(code, description); });
}

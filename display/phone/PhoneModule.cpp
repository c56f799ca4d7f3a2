// The module's functions as the page calls them (see the phone build's
// interface in the README): one host for the page, its turns on the
// browser's timers.

#include "BrowserDevices.h"
#include "PhoneHost.h"
#include "PhoneModule.h"

#include "foundation/Settings.h"

#include <emscripten/bind.h>
#include <emscripten/emscripten.h>
#include <emscripten/eventloop.h>

// A snapshot reaches script through the browser's own UTF-8 decoder, given
// its length: embind's std::string return, and UTF8ToString looking for the
// terminator, walk every byte in script, which for a whole screen is a
// large part of a tap's time in the module.
EM_JS(emscripten::EM_VAL, lardera_text_value, (const char* text, size_t length), {
    var decoder = Module.larderaDecoder || (Module.larderaDecoder = new TextDecoder());
    return Emval.toHandle(decoder.decode(HEAPU8.subarray(text, text + length)));
});

// A text from script comes in by its length first: a string's UTF-8 form
// is at least as many bytes as it has UTF-16 units, so one too long for the
// limit is refused before a byte of it enters the module's memory (which
// only ever grows). -1: not a string.
EM_JS(double, lardera_text_units, (emscripten::EM_VAL text), {
    var s = Emval.toValue(text);
    return typeof s === 'string' ? s.length : -1;
});
// Encodes it into [out, out + capacity) (three bytes per unit at most) and answers the bytes written.
EM_JS(size_t, lardera_text_copy, (emscripten::EM_VAL text, char* out, size_t capacity), {
    var encoder = Module.larderaEncoder || (Module.larderaEncoder = new TextEncoder());
    return encoder.encodeInto(Emval.toValue(text), HEAPU8.subarray(out, out + capacity)).written;
});

namespace {

enum class TextIn { Read, NotText, TooLarge };

TextIn readText(const emscripten::val& from, size_t limit, std::string& out)
{
    const double units = lardera_text_units(from.as_handle());
    if (units < 0)
        return TextIn::NotText;
    if (units > static_cast<double>(limit))
        return TextIn::TooLarge;
    out.resize(static_cast<size_t>(units) * 3);
    out.resize(lardera_text_copy(from.as_handle(), out.data(), out.size()));
    return out.size() > limit ? TextIn::TooLarge : TextIn::Read;
}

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
    // Nothing thrown in the module reaches the page as an exception: a start
    // that fails says why, an event that fails answers 500.
    function("start", +[](val settingsText) -> std::string {
        try {
            std::string text;
            switch (readText(settingsText, kMaxSettingsBytes, text)) {
            case TextIn::NotText: return "settings.json: the settings must be text";
            case TextIn::TooLarge: return display::PhoneHost::settingsTooLarge();
            case TextIn::Read: break;
            }
            return host().start(text);
        } catch (const std::exception& e) {
            return std::string("the application could not start: ") + e.what();
        }
    });
    function("apply", +[](val eventText) {
        try {
            std::string text;
            switch (readText(eventText, display::DisplaySession::kMaxEventBytes, text)) {
            case TextIn::NotText: return textValue(display::PhoneHost::failure(400, "the event must be text"));
            case TextIn::TooLarge: return textValue(display::PhoneHost::eventTooLarge());
            case TextIn::Read: break;
            }
            return textValue(host().apply(text));
        } catch (const std::exception& e) {
            return textValue(display::PhoneHost::failure(500, std::string("the application failed: ") + e.what()));
        }
    });
    function("screen", +[]() { return textValue(host().screen()); });
    function("console", +[](double since) { return host().console(since > 0 ? static_cast<uint64_t>(since) : 0); });
    function("onScreen", +[](val listener) {
        host().onScreen([listener](const std::string& snapshot) { listener(textValue(snapshot)); });
    });
    function("setVisible", +[](bool visible) { host().setVisible(visible); });
    function("useChangeSets", +[]() { host().useChangeSets(); });
    // The browser's notifications (see PhoneHost): the page's kept id and a
    // launch from a notification before start; the registration's answer and
    // the notifications the service worker hands over after it.
    function("setInstallationId", +[](std::string id) { host().setInstallationId(std::move(id)); });
    function("setLaunchNotification", +[](std::string payload) { return host().setLaunchNotification(payload); });
    function("receiveNotification", +[](std::string payload, bool tapped) { return host().receiveNotification(payload, tapped); });
    function("pushRegistered", +[](std::string subscription) { host().pushRegistered(subscription); });
    function("pushFailed", +[](int code, std::string description) { host().pushFailed(code, description); });
}

/*
 * Turns JSON settings text into a checked Settings value and throws SettingsError at the first
 * rule broken. load() reads a bounded part of the file and the client key from the environment,
 * then parse() checks the top-level keys and hands the device section to parseDevice(). Keys that
 * are optional and absent leave the defaults of the structs in place. The result becomes visible
 * to the rest of the program only through setCurrent(); until then current() answers a
 * default-built object.
 */
#include "Settings.h"
#include "ResourceRoot.h"

#include "BackendUrl.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>

namespace {

// Names the key and the form it must have, not the value found, so a mistyped service key is not
// copied into the message.
[[noreturn]] void bad(const std::string& key, const std::string& form)
{
    throw SettingsError(key + " must be " + form);
}

// `where` is the path in front of the key, empty at the top level, so a typo is reported in full,
// as in "unknown key device.launch.stat". The value must already be known to be an object; the
// callers check that first.
void checkKeys(const json::Value& object, const std::string& where, const std::set<std::string>& known)
{
    for (const auto& [key, value] : object.asObject()) {
        (void)value;
        if (!known.count(key))
            throw SettingsError("unknown key " + where + key);
    }
}

bool isAlnum40(const std::string& s)
{
    if (s.size() != 40)
        return false;
    // The cast matters: isalnum is undefined for a negative char, which a byte of non-ASCII text
    // can be.
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// Tells a missing key from one of the wrong type. The reference points into `root`, so callers
// copy the string before the parsed value goes away.
const std::string& stringAt(const json::Value& root, const std::string& key, const std::string& form)
{
    const json::Value* v = root.find(key);
    if (!v)
        throw SettingsError("missing key " + key + " (" + form + ")");
    if (!v->isString())
        bad(key, form);
    return v->asString();
}

// Fills `out` as it goes, so a throw leaves it partly written; parse() is then abandoned with its
// whole Settings, and no half-read device gets out.
void parseDevice(const json::Value& d, DeviceSettings& out)
{
    if (!d.isObject())
        bad("device", "an object");
    checkKeys(d, "device.", {"platform", "urlSchemes", "pushNotifications", "launch", "location", "installationFile"});
    if (const auto* p = d.find("platform")) {
        if (p->isString() && p->asString() == "current")
            out.platform = DevicePlatform::Current;
        else if (p->isString() && p->asString() == "legacy")
            out.platform = DevicePlatform::Legacy;
        else
            bad("device.platform", "\"current\" or \"legacy\"");
    }
    if (const auto* s = d.find("urlSchemes")) {
        const std::string form = "an array of URL schemes (letters, digits, + - .), e.g. [\"https\", \"tel\"]";
        if (!s->isArray())
            bad("device.urlSchemes", form);
        // The list replaces the default schemes instead of adding to them: an empty array leaves
        // the device with none.
        out.urlSchemes.clear();
        for (const auto& item : s->asArray()) {
            // The test for an empty string has to come before the look at its first character,
            // which must be a letter: "tel" passes, "1tel" does not.
            if (!item.isString() || item.asString().empty() || !std::isalpha(static_cast<unsigned char>(item.asString()[0])))
                bad("device.urlSchemes", form);
            for (char c : item.asString())
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
                    bad("device.urlSchemes", form);
            std::string scheme = item.asString();
            // Schemes are case-insensitive in URLs, so "HTTPS" is kept as "https" and later
            // comparisons need only one spelling.
            std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            out.urlSchemes.push_back(std::move(scheme));
        }
    }
    if (const auto* p = d.find("pushNotifications")) {
        const std::string form = "true, false or {\"code\": N, \"description\": S}";
        if (p->isBool()) {
            out.pushNotifications.kind = p->asBool() ? PushRegistrationOutcome::Kind::Token
                                                     : PushRegistrationOutcome::Kind::Unsupported;
        } else if (p->isObject()) {
            checkKeys(*p, "device.pushNotifications.", {"code", "description"});
            const auto* code = p->find("code");
            const auto* desc = p->find("description");
            // An error outcome needs both members; a code without a description is refused, not
            // filled in.
            if (!code || !code->isInteger() || !desc || !desc->isString())
                bad("device.pushNotifications", form);
            out.pushNotifications = {PushRegistrationOutcome::Kind::Error, static_cast<long>(code->asNumber()), desc->asString()};
        } else {
            bad("device.pushNotifications", form);
        }
    }
    if (const auto* l = d.find("launch")) {
        if (!l->isObject())
            bad("device.launch", "an object with \"state\" and \"remoteNotification\"");
        checkKeys(*l, "device.launch.", {"state", "remoteNotification"});
        if (const auto* s = l->find("state")) {
            if (!s->isString() || (s->asString() != "active" && s->asString() != "inactive" && s->asString() != "background"))
                bad("device.launch.state", "\"active\", \"inactive\" or \"background\"");
            out.launchState = s->asString();
        }
        if (const auto* r = l->find("remoteNotification")) {
            const std::string form = "a notification payload object of at most "
                                     + std::to_string(kMaxNotificationPayloadBytes) + " bytes as JSON, or null";
            // The size is that of the value written out again, not of the text in the file. An
            // explicit null passes and leaves the notification unset, the same as leaving the key
            // out.
            if ((!r->isObject() && !r->isNull()) || (r->isObject() && r->dump().size() > kMaxNotificationPayloadBytes))
                bad("device.launch.remoteNotification", form);
            if (r->isObject())
                out.launchRemoteNotification = *r;
        }
    }
    if (const auto* f = d.find("installationFile")) {
        const std::string form = "a file name (text without control characters), or null for none";
        if (f->isString()) {
            const std::string& name = f->asString();
            // Without the cast, a UTF-8 byte above 0x7f would be negative where char is signed and
            // be taken for a control character.
            if (name.empty() || name.size() > 4096
                || std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
                bad("device.installationFile", form);
            out.installationFile = name;
        } else if (!f->isNull()) {
            bad("device.installationFile", form);
        }
    }
    if (const auto* loc = d.find("location")) {
        const std::string form = "{\"lat\": X, \"lng\": Y} with -90..90 and -180..180, \"denied\" or null";
        if (loc->isNull()) {
            // Only the kind changes here and for "denied": lat and lng keep their default numbers,
            // so look at the kind before using them.
            out.location.kind = DeviceLocation::Kind::Unavailable;
        } else if (loc->isString()) {
            if (loc->asString() != "denied")
                bad("device.location", form);
            out.location.kind = DeviceLocation::Kind::Denied;
        } else if (loc->isObject()) {
            checkKeys(*loc, "device.location.", {"lat", "lng"});
            const auto* lat = loc->find("lat");
            const auto* lng = loc->find("lng");
            // Presence and type are tested before the numbers are read. The limits themselves are
            // allowed: a latitude of 90 passes, 90.5 is refused.
            if (!lat || !lng || !lat->isNumber() || !lng->isNumber() || lat->asNumber() < -90 || lat->asNumber() > 90
                || lng->asNumber() < -180 || lng->asNumber() > 180)
                bad("device.location", form);
            out.location = {DeviceLocation::Kind::Position, lat->asNumber(), lng->asNumber()};
        } else {
            bad("device.location", form);
        }
    }
}

// Null until setCurrent() has run, which is how current() knows to answer its fallback.
Settings*& currentSlot()
{
    static Settings* settings = nullptr;
    return settings;
}

} // namespace

Settings Settings::parse(std::string_view text, const std::optional<std::string>& clientKeyFromEnvironment)
{
    // Checked here as well as in load(), because parse() can be called directly with text that
    // never was a file.
    if (text.size() > kMaxSettingsBytes)
        throw SettingsError(settingsTooLargeReason());
    json::Value root;
    try {
        root = json::Value::parse(text);
    } catch (const json::ParseError& e) {
        // A person edits this file: the line and column find the place at once.
        throw SettingsError(e.describeIn(text));
    }
    if (!root.isObject())
        throw SettingsError("the settings must be one JSON object");
    // Comes before the values are read, so a misspelt required key is reported as the unknown key
    // it is and not as a missing one.
    checkKeys(root, "", {"backendApplicationId", "backendClientKey", "mapApiKey", "backendUrl", "mapTileUrl", "device"});

    Settings s;
    const std::string alnum40 = "40 letters and digits";
    s.backendApplicationId = stringAt(root, "backendApplicationId", alnum40);
    if (!isAlnum40(s.backendApplicationId))
        bad("backendApplicationId", alnum40);
    // The environment's key wins, and its error names the variable, not the file's key. The file
    // may then leave its own key out or give one of the wrong length, but if present it must still
    // be a string.
    if (clientKeyFromEnvironment) {
        if (!isAlnum40(*clientKeyFromEnvironment))
            bad("LARDERA_BACKEND_CLIENT_KEY", alnum40);
        s.backendClientKey = *clientKeyFromEnvironment;
        if (const auto* k = root.find("backendClientKey"); k && !k->isString())
            bad("backendClientKey", alnum40);
    } else {
        s.backendClientKey = stringAt(root, "backendClientKey", alnum40);
        if (!isAlnum40(s.backendClientKey))
            bad("backendClientKey", alnum40);
    }
    const std::string key39 = "39 printable characters";
    s.mapApiKey = stringAt(root, "mapApiKey", key39);
    // Counts characters, not bytes, so a two-byte UTF-8 character is one of the 39. The loop below
    // then refuses spaces, control characters and DEL byte by byte.
    if (json::codePointCount(s.mapApiKey) != 39)
        bad("mapApiKey", key39);
    for (char c : s.mapApiKey)
        if (static_cast<unsigned char>(c) < 0x21 || c == 0x7f)
            bad("mapApiKey", key39);

    if (const auto* u = root.find("backendUrl")) {
        const std::string form = "empty, an https:// URL, or an http:// URL on loopback";
        if (!u->isString())
            bad("backendUrl", form);
        s.backendUrl = u->asString();
        // An empty address is accepted and skips the check. For any other, only the verdict is
        // used: the text is stored as written, not in the normalised form of check.base.
        if (!s.backendUrl.empty()) {
            BackendUrlCheck check = checkBackendUrl(s.backendUrl);
            if (!check.accepted)
                bad("backendUrl", form + " (" + check.reason + ")");
        }
    }
    if (const auto* t = root.find("mapTileUrl")) {
        const std::string form = "empty, or an https:// URL template (http:// on loopback) with {z}, {x} and {y} "
                                 "(and optionally {key})";
        if (!t->isString())
            bad("mapTileUrl", form);
        s.mapTileUrl = t->asString();
        if (!s.mapTileUrl.empty()) {
            TileUrlCheck check = checkTileUrlTemplate(s.mapTileUrl);
            if (!check.accepted)
                bad("mapTileUrl", form + " (" + check.reason + ")");
        }
    }
    if (const auto* d = root.find("device"))
        parseDevice(*d, s.device);
    return s;
}

Settings Settings::load(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw SettingsError("settings " + file.string() + ": cannot be read");
    // One byte past the limit is enough to refuse it: a huge file, or one
    // that never ends (a device, a pipe), is not read in.
    std::string text(kMaxSettingsBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets eofbit and failbit, which is the normal case here; only
    // badbit means that reading failed. gcount() then gives the real length.
    if (in.bad())
        throw SettingsError("settings " + file.string() + ": cannot be read");
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxSettingsBytes)
        throw SettingsError("settings " + file.string() + ": " + settingsTooLargeReason());
    std::optional<std::string> key;
    // A variable that is set but empty counts as not given, so the file's key is used.
    if (const char* env = std::getenv("LARDERA_BACKEND_CLIENT_KEY"); env && *env)
        key = env;
    try {
        return parse(text, key);
    } catch (const SettingsError& e) {
        // parse() knows nothing of the file, so its path is put in front of the message here.
        throw SettingsError("settings " + file.string() + ": " + e.what());
    }
}

std::string settingsTooLargeReason() { return "the file must be at most " + std::to_string(kMaxSettingsBytes / 1024) + " KiB"; }

std::filesystem::path Settings::defaultFile() { return resourceRoot() / "config" / "settings.json"; }

// The fallback is a separate object: a change made through this reference before setCurrent() is
// not carried over to the settings stored later.
Settings& Settings::current()
{
    static Settings fallback;
    return currentSlot() ? *currentSlot() : fallback;
}

// Later calls assign to the same stored object, so a reference taken from current() after the
// first call stays valid and shows the new values.
void Settings::setCurrent(Settings settings)
{
    static Settings stored;
    stored = std::move(settings);
    currentSlot() = &stored;
}

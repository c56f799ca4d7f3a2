/*
 * Turns the JSON settings text into a checked BackendSettings or throws SettingsError with the key
 * and the form it must have. load reads the file and the environment and passes both to parse,
 * which needs no file for the settings text itself. parse takes the keys in a fixed order and
 * stops at the first fault, so one run reports one problem. Unknown keys are refused before any
 * value is looked at.
 */
#include "BackendSettings.h"

#include "json/JSON.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace backend {

namespace {

// noreturn matters to the callers: they go on after the call as if the value were good, for
// example by reading a pointer they have just tested.
[[noreturn]] void bad(const std::string& key, const std::string& form) { throw SettingsError(key + " must be " + form); }

// A misspelt optional key would otherwise be ignored and its default used unnoticed. where is the
// path in front of the key, so a stray "burst" is reported as "rateLimits.perAddress.burst".
void checkKeys(const json::Value& object, const std::string& where, const std::set<std::string>& known) {
    for (const auto& [key, value] : object.asObject()) {
        (void)value;
        if (!known.count(key)) throw SettingsError("unknown key " + where + key);
    }
}

bool isAlnum40(const std::string& s) {
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // have for bytes above 127.
    return s.size() == 40 && std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// The reference points into root, so it is good only as long as root lives; parse copies it into
// the settings at once. An empty string passes here, and each caller decides whether that is
// allowed.
const std::string& requiredString(const json::Value& root, const std::string& key, const std::string& form) {
    const json::Value* v = root.find(key);
    if (!v) throw SettingsError("missing key " + key + " (" + form + ")");
    if (!v->isString()) bad(key, form);
    return v->asString();
}

// A missing key and an empty text give the same result, so the checks in parse need to test only
// for empty.
std::string optionalString(const json::Value& root, const std::string& key, const std::string& form) {
    const json::Value* v = root.find(key);
    if (!v) return {};
    if (!v->isString()) bad(key, form);
    return v->asString();
}

std::vector<std::string> stringList(const json::Value& root, const std::string& key, const std::string& form,
                                    bool required, bool (*valid)(const std::string&)) {
    // required is about the key, not the content: an empty array passes even for a required list.
    // One bad item refuses the whole list.
    const json::Value* v = root.find(key);
    if (!v) {
        if (required) throw SettingsError("missing key " + key + " (" + form + ")");
        return {};
    }
    if (!v->isArray()) bad(key, form);
    std::vector<std::string> out;
    for (const auto& item : v->asArray()) {
        if (!item.isString() || !valid(item.asString())) bad(key, form);
        out.push_back(item.asString());
    }
    return out;
}

// Upper case is left out because a browser sends the host of an Origin in lower case; an entry
// with capitals could not equal it.
bool lowerHostChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// scheme://host[:port], nothing after: what a browser sends as Origin.
bool isOrigin(const std::string& s) {
    std::string_view rest;
    if (s.starts_with("https://")) rest = std::string_view(s).substr(8);
    else if (s.starts_with("http://")) rest = std::string_view(s).substr(7);
    else return false;
    const auto colon = rest.find(':');
    const std::string_view host = rest.substr(0, colon);
    if (host.empty() || !std::all_of(host.begin(), host.end(), lowerHostChar)) return false;
    if (colon == std::string_view::npos) return true;
    const std::string_view port = rest.substr(colon + 1);
    // Five digits at most keep stoi within int: 99999 still converts and is then refused by the
    // range check.
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const int n = std::stoi(std::string(port));
    return n >= 1 && n <= 65535;
}

// A push service's host: a plain lower-case name, or ".name" for any name under it.
bool isHostPattern(const std::string& s) {
    // ".example.com" is checked as "example.com". The name needs an inner dot, so ".com" is
    // refused and a pattern cannot cover a whole top-level domain of one label.
    const std::string_view name = s.starts_with(".") ? std::string_view(s).substr(1) : std::string_view(s);
    return !name.empty() && name.find('.') != std::string_view::npos && name.front() != '.' && name.back() != '.' &&
           std::all_of(name.begin(), name.end(), lowerHostChar) && name.find("..") == std::string_view::npos;
}

bool isLoopbackTestOrigin(const std::string& s) {
    return isOrigin(s) && (s.starts_with("http://127.0.0.1:") || s.starts_with("https://127.0.0.1:"));
}

// A missing key keeps the fallback, while null gives a default RateLimit. An object must have both
// numbers: {"requests": 30, "perSeconds": 60} becomes {30, 60}, and a zero in either place is
// refused.
RateLimit rateLimit(const json::Value& limits, const std::string& key, RateLimit fallback) {
    const std::string form = "null or {\"requests\": N, \"perSeconds\": S} with N and S above 0";
    const json::Value* v = limits.find(key);
    if (!v) return fallback;
    if (v->isNull()) return {};
    if (!v->isObject()) bad("rateLimits." + key, form);
    checkKeys(*v, "rateLimits." + key + ".", {"requests", "perSeconds"});
    const json::Value* n = v->find("requests");
    const json::Value* s = v->find("perSeconds");
    if (!n || !s || !n->isNumber() || !s->isNumber() || n->asNumber() <= 0 || s->asNumber() <= 0)
        bad("rateLimits." + key, form);
    return {n->asNumber(), s->asNumber()};
}

} // namespace

bool isUsableMasterKey(std::string_view key) {
    // The bounds exclude space (0x20) and DEL (0x7f), so the key can stand in an Authorization
    // header as one token.
    return key.size() >= 32 && key.size() <= 256 &&
           std::all_of(key.begin(), key.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

BackendSettings BackendSettings::parse(std::string_view text, const std::optional<std::string>& masterKeyFromEnvironment) {
    json::Value root;
    try {
        root = json::Value::parse(text);
    } catch (const json::ParseError& e) {
        throw SettingsError(e.describeIn(text));
    }
    if (!root.isObject()) throw SettingsError("the settings must be one JSON object");
    // Each key read below must also be listed here, or a file that uses it is refused.
    checkKeys(root, "", {"applicationId", "clientKey", "masterKey", "allowedOrigins", "database", "vapidSubject",
                         "pushServices", "testPushService", "testPushCA", "vapidPrivateKey", "rateLimits"});

    BackendSettings s;
    const std::string alnum40 = "40 letters and digits (the app's settings hold the same value)";
    s.applicationId = requiredString(root, "applicationId", alnum40);
    if (!isAlnum40(s.applicationId)) bad("applicationId", alnum40);
    s.clientKey = requiredString(root, "clientKey", alnum40);
    if (!isAlnum40(s.clientKey)) bad("clientKey", alnum40);

    const std::string keyForm = "empty (kept in the data folder) or at least 32 printable characters without spaces";
    s.masterKey = requiredString(root, "masterKey", keyForm);
    if (!s.masterKey.empty() && !isUsableMasterKey(s.masterKey)) bad("masterKey", keyForm);
    // A key from the environment replaces the file's, but the file's value has been checked by
    // then and must be valid too.
    if (masterKeyFromEnvironment) {
        if (!isUsableMasterKey(*masterKeyFromEnvironment))
            bad("LARDERA_BACKEND_MASTER_KEY", "at least 32 printable characters without spaces");
        s.masterKey = *masterKeyFromEnvironment;
    }
    // This runs after the replacement, so it compares the key that will be in force. The test is
    // needed because a client key of 40 letters and digits would also pass as a master key.
    if (!s.masterKey.empty() && s.masterKey == s.clientKey) bad("masterKey", "a key other than the client key");

    s.allowedOrigins = stringList(root, "allowedOrigins",
                                  "a list of origins such as \"https://app.example.org\" (scheme, lower-case host, "
                                  "optional port; no path)",
                                  true, [](const std::string& o) { return isOrigin(o); });

    const std::string dbForm = "empty (SQLite in the data folder) or a postgresql:// address";
    s.database = requiredString(root, "database", dbForm);
    if (!s.database.empty() && !s.database.starts_with("postgresql://") && !s.database.starts_with("postgres://"))
        bad("database", dbForm);

    const std::string subjectForm = "a mailto: or https: address the push services can reach the operator at";
    s.vapidSubject = requiredString(root, "vapidSubject", subjectForm);
    if ((!s.vapidSubject.starts_with("mailto:") || s.vapidSubject.size() < 10) &&
        (!s.vapidSubject.starts_with("https://") || s.vapidSubject.size() < 12))
        bad("vapidSubject", subjectForm);
    // Spaces, control characters, quotes and backslashes are refused, so the subject can be placed
    // in a JSON string without escaping.
    for (char c : s.vapidSubject)
        if (static_cast<unsigned char>(c) <= 0x20 || c == '"' || c == '\\' || c == 0x7f) bad("vapidSubject", subjectForm);

    s.pushServices = stringList(root, "pushServices",
                                "a list of push service host names (\".example.com\" for any name under it)", false,
                                [](const std::string& h) { return isHostPattern(h); });

    const std::string testForm = "empty, or a loopback origin: http://127.0.0.1:PORT, or https://127.0.0.1:PORT with testPushCA";
    s.testPushService = optionalString(root, "testPushService", testForm);
    if (!s.testPushService.empty() && !isLoopbackTestOrigin(s.testPushService)) bad("testPushService", testForm);
    s.testPushCA = optionalString(root, "testPushCA", "the path of a PEM file of certificate authorities");
    if (s.testPushService.starts_with("https://") && s.testPushCA.empty())
        bad("testPushCA", "given with an https:// testPushService (the PEM file of its certificate authority)");
    if (!s.testPushCA.empty() && !std::filesystem::is_regular_file(s.testPushCA))
        bad("testPushCA", "the path of a PEM file that exists");

    s.vapidPrivateKey = optionalString(root, "vapidPrivateKey", "the base64url text of a P-256 private key (43 characters)");
    // A P-256 private key is 32 bytes, or 256 bits; at 6 bits a character that takes 43 characters
    // without padding.
    if (!s.vapidPrivateKey.empty() &&
        (s.vapidPrivateKey.size() != 43 ||
         !std::all_of(s.vapidPrivateKey.begin(), s.vapidPrivateKey.end(),
                      [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; })))
        bad("vapidPrivateKey", "the base64url text of a P-256 private key (43 characters)");

    if (const json::Value* limits = root.find("rateLimits")) {
        if (!limits->isObject()) bad("rateLimits", "an object with perInstallation and perAddress");
        checkKeys(*limits, "rateLimits.", {"perInstallation", "perAddress"});
        // The present value is passed as the fallback, so a limit the file leaves out keeps the
        // default of BackendSettings.
        s.perInstallation = rateLimit(*limits, "perInstallation", s.perInstallation);
        s.perAddress = rateLimit(*limits, "perAddress", s.perAddress);
    }
    return s;
}

BackendSettings BackendSettings::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // On some systems a directory opens as a stream and fails only when read, hence the separate
    // test.
    if (!in || std::filesystem::is_directory(file)) throw SettingsError("settings " + file.string() + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    std::optional<std::string> key;
    // A variable that is set but empty counts as not set, so it does not replace the key in the
    // file.
    if (const char* env = std::getenv("LARDERA_BACKEND_MASTER_KEY"); env && *env) key = env;
    try {
        return parse(text.str(), key);
    } catch (const SettingsError& e) {
        // parse does not know the file's name, so it is added here in front of the message.
        throw SettingsError("settings " + file.string() + ": " + e.what());
    }
}

} // namespace backend

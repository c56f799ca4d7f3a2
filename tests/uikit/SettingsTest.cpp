/*
 * Checks how settings text becomes a Settings value: what is refused and with which message, which
 * defaults fill the gaps, and how the environment key and the size limit come in. Most inputs are
 * built by settingsWith, which merges a small patch over three well-formed keys, so that a case
 * differs from valid settings only where its patch says so. Tests of the parser pass text straight
 * to Settings::parse, while those of Settings::load go through temporary files. Because load also
 * reads an environment variable, the SettingsFile fixture clears it before a test and puts it back
 * afterwards. No App is started here; the harness lends only its merge and the shipped text.
 */
#include "foundation/Settings.h"

#include "AppHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// These three fit the forms the parser asks for: 40 letters and digits for the first two, 39
// printable characters for the map key, where hyphens are allowed. If one stopped fitting, tests
// built on settingsWith would fail on that key and not on what they mean to check.
const char* kAppId = "LrdAppId0000000000000000000000000000demo";
const char* kClientKey = "LrdClientKey000000000000000000000000demo";
const char* kMapKey = "LrdMapKey-000000000000000000000000-demo";

// The three required keys, then `patch` merged over them; a null member removes that key.
std::string settingsWith(const std::string& patch)
{
    json::Value base = json::Value::object();
    base.set("backendApplicationId", kAppId);
    base.set("backendClientKey", kClientKey);
    base.set("mapApiKey", kMapKey);
    json::Value p = json::Value::parse(patch);
    // The merge stores a patch's null as a value, so the result is rebuilt without those members.
    // With {"mapApiKey": null}, only the two backend keys are left.
    json::Value out = json::Value::object();
    json::Value merged = harness::merged(base, p);
    for (const auto& [key, value] : merged.asObject()) {
        // Only the patch's top level is looked at. A null deeper down, as in {"device":
        // {"location": null}}, stays in the text and reaches the parser.
        const json::Value* patched = p.find(key);
        if (patched && patched->isNull())
            continue;
        out.set(key, value);
    }
    return out.dump();
}

// One refused text and two pieces its message must contain. The key column may hold more than the
// bare key: "missing key mapApiKey" tells an absent key from a malformed one. The text is a
// std::string because a row can contain a NUL, which would cut a C string short.
struct BadSettings {
    const char* name;
    std::string text;
    const char* key;   // the key the message names
    const char* form;  // the form the message asks for
};

class SettingsErrors : public ::testing::TestWithParam<BadSettings> {};

TEST_P(SettingsErrors, NameTheKeyAndTheForm)
{
    const BadSettings& c = GetParam();
    try {
        // Text that is not even JSON must surface as a SettingsError too. Another exception type
        // would pass the catch below, and the test framework would report it as a failure.
        Settings::parse(c.text);
        FAIL() << c.name << " was accepted: " << c.text;
    } catch (const SettingsError& e) {
        std::string what = e.what();
        EXPECT_NE(what.find(c.key), std::string::npos) << c.name << ": " << what;
        EXPECT_NE(what.find(c.form), std::string::npos) << c.name << ": " << what;
        // The message has to stay on one line even when the refused text spans several, as in
        // notJSONOnLine3, or has a newline inside a value, as in installationFileNewline.
        EXPECT_EQ(what.find('\n'), std::string::npos) << "one line: " << what;
    }
}

// Wording shared by the rows below and, for k40, by the environment key test. The rows keep only
// the c_str() pointers, so these strings must live as long as the parameters do; at namespace
// scope they do.
const std::string k40 = "40 letters and digits";
const std::string k39 = "39 printable characters";

// Lines and columns count from 1: in notJSONOnLine3 the fault is the "o" after two spaces on the
// third line, hence column 3. In duplicateKey the extra mapApiKey goes in at index 1, just after
// the opening brace, which makes the regular one the duplicate. nulAfterTheObject gives its
// length, 3, because a string built from the bare literal would end at the NUL.
// launchNotificationTooLarge needs only 4096 letters, since the JSON around them takes the payload
// over the limit. Row names become test names, so they must be unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsErrors,
    ::testing::Values(
        BadSettings{"notJSON", "{\"backendApplicationId\": ", "not valid JSON", "offset"},
        BadSettings{"notJSONOnLine3", "{\n  \"mapApiKey\": \"x\",\n  oops\n}", "not valid JSON", "(line 3, column 3)"},
        BadSettings{"duplicateKey", settingsWith("{}").insert(1, "\"mapApiKey\":\"x\","), "not valid JSON", "duplicate member \"mapApiKey\""},
        BadSettings{"notAnObject", "[]", "settings", "one JSON object"},
        BadSettings{"missingAppId", settingsWith(R"({"backendApplicationId": null})"), "missing key backendApplicationId", k40.c_str()},
        BadSettings{"appIdNotText", settingsWith(R"({"backendApplicationId": 12})"), "backendApplicationId", k40.c_str()},
        BadSettings{"appIdShort", settingsWith(R"({"backendApplicationId": "abc"})"), "backendApplicationId", k40.c_str()},
        BadSettings{"appIdPunctuation", settingsWith(R"({"backendApplicationId": "LrdAppId000000000000000000000000000-demo"})"), "backendApplicationId", k40.c_str()},
        BadSettings{"missingClientKey", settingsWith(R"({"backendClientKey": null})"), "missing key backendClientKey", k40.c_str()},
        BadSettings{"clientKey41", settingsWith(R"({"backendClientKey": "LrdClientKey000000000000000000000000demoX"})"), "backendClientKey", k40.c_str()},
        BadSettings{"missingMapKey", settingsWith(R"({"mapApiKey": null})"), "missing key mapApiKey", k39.c_str()},
        BadSettings{"mapKey38", settingsWith(R"({"mapApiKey": "LrdMapKey-00000000000000000000000-demo"})"), "mapApiKey", k39.c_str()},
        BadSettings{"mapKeyWithSpace", settingsWith(R"({"mapApiKey": "LrdMapKey 000000000000000000000000-demo"})"), "mapApiKey", k39.c_str()},
        BadSettings{"mapKeyNotText", settingsWith(R"({"mapApiKey": ["x"]})"), "mapApiKey", k39.c_str()},
        BadSettings{"backendUrlPlainHttp", settingsWith(R"({"backendUrl": "http://backend.example"})"), "backendUrl", "http:// URL on loopback"},
        BadSettings{"backendUrlOtherScheme", settingsWith(R"({"backendUrl": "ftp://127.0.0.1/"})"), "backendUrl", "https:// URL"},
        BadSettings{"backendUrlWithSpace", settingsWith(R"({"backendUrl": "https://back end"})"), "backendUrl", "https:// URL"},
        BadSettings{"backendUrlNotText", settingsWith(R"({"backendUrl": false})"), "backendUrl", "https:// URL"},
        BadSettings{"tileUrlWithoutY", settingsWith(R"({"mapTileUrl": "https://tiles.example/{z}/{x}.png"})"), "mapTileUrl", "{z}, {x} and {y}"},
        BadSettings{"tileUrlPlainHttp", settingsWith(R"({"mapTileUrl": "http://tiles.example/{z}/{x}/{y}.png"})"), "mapTileUrl", "https:// URL template"},
        // Prefix look-alikes of loopback: the map key would travel to another host in the clear.
        BadSettings{"tileUrlLoopbackLookAlike", settingsWith(R"({"mapTileUrl": "http://127.evil.com/{z}/{x}/{y}"})"), "mapTileUrl", "only on loopback"},
        BadSettings{"tileUrlLoopbackAsUser", settingsWith(R"({"mapTileUrl": "http://localhost:80@evil.com/{z}/{x}/{y}"})"), "mapTileUrl", "user name or password"},
        BadSettings{"tileUrlLoopbackSubdomain", settingsWith(R"({"mapTileUrl": "http://localhost.evil.com/{z}/{x}/{y}"})"), "mapTileUrl", "only on loopback"},
        BadSettings{"tileUrlPlaceholderInHost", settingsWith(R"({"mapTileUrl": "https://{z}.tiles.example/{x}/{y}"})"), "mapTileUrl", "host name is malformed"},
        // The page's policy cannot name an IPv6 address, so the page could never load them.
        BadSettings{"tileUrlPlainHttpOnIPv6", settingsWith(R"({"mapTileUrl": "http://[::1]:9000/{z}/{x}/{y}"})"), "mapTileUrl", "cannot name [::1]"},
        BadSettings{"tileUrlUnknownPlaceholder", settingsWith(R"({"mapTileUrl": "https://tiles.example/{z}/{x}/{y}.png?v={foo}"})"), "mapTileUrl", "other than {z}, {x}, {y} and {key}"},
        BadSettings{"tileUrlSubdomainPlaceholder", settingsWith(R"({"mapTileUrl": "https://tiles.example/{s}/{z}/{x}/{y}.png"})"), "mapTileUrl", "other than {z}, {x}, {y} and {key}"},
        BadSettings{"tileUrlFlippedYPlaceholder", settingsWith(R"({"mapTileUrl": "https://tiles.example/{z}/{x}/{-y}.png?y={y}"})"), "mapTileUrl", "other than {z}, {x}, {y} and {key}"},
        BadSettings{"tileUrlOpenBrace", settingsWith(R"({"mapTileUrl": "https://tiles.example/{z}/{x}/{y}.png?v={"})"), "mapTileUrl", "other than {z}, {x}, {y} and {key}"},
        BadSettings{"tileUrlCloseBrace", settingsWith(R"({"mapTileUrl": "https://tiles.example/{z}/{x}/{y}}.png"})"), "mapTileUrl", "other than {z}, {x}, {y} and {key}"},
        BadSettings{"tileUrlKeyInCapitals", settingsWith(R"({"mapTileUrl": "https://tiles.example/{z}/{x}/{y}.png?k={KEY}"})"), "mapTileUrl", "other than {z}, {x}, {y} and {key}"},
        BadSettings{"nulAfterTheObject", settingsWith("{}") + std::string("\0{}", 3), "not valid JSON", "unexpected NUL character; expected end of input"},
        BadSettings{"overTheSizeLimit", settingsWith("{}") + std::string(64 * 1024, ' '), "the file", "at most 64 KiB"},
        BadSettings{"tileUrlFragment", settingsWith(R"({"mapTileUrl": "https://tiles.example/{z}/{x}/{y}#top"})"), "mapTileUrl", "fragment"},
        BadSettings{"unknownTopKey", settingsWith(R"({"mapApiKy": "x"})"), "unknown key mapApiKy", ""},
        BadSettings{"deviceNotObject", settingsWith(R"({"device": []})"), "device", "an object"},
        BadSettings{"unknownDeviceKey", settingsWith(R"({"device": {"colour": "red"}})"), "unknown key device.colour", ""},
        BadSettings{"platformOther", settingsWith(R"({"device": {"platform": "tablet"}})"), "device.platform", "\"current\" or \"legacy\""},
        BadSettings{"schemesNotArray", settingsWith(R"({"device": {"urlSchemes": "https"}})"), "device.urlSchemes", "an array of URL schemes"},
        BadSettings{"schemeStartsWithDigit", settingsWith(R"({"device": {"urlSchemes": ["9tel"]}})"), "device.urlSchemes", "an array of URL schemes"},
        BadSettings{"schemeWithColon", settingsWith(R"({"device": {"urlSchemes": ["tel:"]}})"), "device.urlSchemes", "an array of URL schemes"},
        BadSettings{"schemeEmpty", settingsWith(R"({"device": {"urlSchemes": [""]}})"), "device.urlSchemes", "an array of URL schemes"},
        BadSettings{"pushText", settingsWith(R"({"device": {"pushNotifications": "yes"}})"), "device.pushNotifications", "true, false or {\"code\""},
        BadSettings{"pushCodeFraction", settingsWith(R"({"device": {"pushNotifications": {"code": 1.5, "description": "x"}}})"), "device.pushNotifications", "{\"code\": N, \"description\": S}"},
        BadSettings{"pushNoDescription", settingsWith(R"({"device": {"pushNotifications": {"code": 3000}}})"), "device.pushNotifications", "{\"code\": N, \"description\": S}"},
        BadSettings{"pushUnknownKey", settingsWith(R"({"device": {"pushNotifications": {"code": 1, "description": "d", "retry": true}}})"), "unknown key device.pushNotifications.retry", ""},
        BadSettings{"launchNotObject", settingsWith(R"({"device": {"launch": "active"}})"), "device.launch", "an object with \"state\""},
        BadSettings{"launchStateOther", settingsWith(R"({"device": {"launch": {"state": "foreground"}}})"), "device.launch.state", "\"active\", \"inactive\" or \"background\""},
        BadSettings{"launchNotificationText", settingsWith(R"({"device": {"launch": {"remoteNotification": "hi"}}})"), "device.launch.remoteNotification", "payload object of at most 4096 bytes"},
        BadSettings{"launchNotificationTooLarge", settingsWith(R"({"device": {"launch": {"remoteNotification": {"aps": {"alert": ")" + std::string(4096, 'x') + R"("}}}}})"), "device.launch.remoteNotification", "at most 4096 bytes as JSON"},
        BadSettings{"launchUnknownKey", settingsWith(R"({"device": {"launch": {"options": {}}}})"), "unknown key device.launch.options", ""},
        BadSettings{"locationWord", settingsWith(R"({"device": {"location": "allowed"}})"), "device.location", "\"denied\" or null"},
        BadSettings{"locationLatTooBig", settingsWith(R"({"device": {"location": {"lat": 90.5, "lng": 0}}})"), "device.location", "-90..90"},
        BadSettings{"locationLngTooSmall", settingsWith(R"({"device": {"location": {"lat": 0, "lng": -180.5}}})"), "device.location", "-180..180"},
        BadSettings{"locationNoLng", settingsWith(R"({"device": {"location": {"lat": 1}}})"), "device.location", "{\"lat\": X, \"lng\": Y}"},
        BadSettings{"locationLatText", settingsWith(R"({"device": {"location": {"lat": "1", "lng": 2}}})"), "device.location", "{\"lat\": X, \"lng\": Y}"},
        BadSettings{"installationFileNumber", settingsWith(R"({"device": {"installationFile": 7}})"), "device.installationFile", "a file name"},
        BadSettings{"installationFileEmpty", settingsWith(R"({"device": {"installationFile": ""}})"), "device.installationFile", "a file name"},
        BadSettings{"installationFileNewline", settingsWith(R"({"device": {"installationFile": "id\nfile"}})"), "device.installationFile", "without control characters"},
        BadSettings{"locationUnknownKey", settingsWith(R"({"device": {"location": {"lat": 1, "lng": 2, "alt": 3}}})"), "unknown key device.location.alt", ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Settings, ShippedFileIsValid)
{
    // A refusal would throw here, so reaching the checks already means that the file was accepted.
    Settings s = Settings::parse(harness::shippedSettings());
    EXPECT_EQ(s.backendApplicationId.size(), 40u);
    EXPECT_EQ(s.backendClientKey.size(), 40u);
    // The map key's form speaks of characters, so it is counted in code points; size() would count
    // bytes.
    EXPECT_EQ(json::codePointCount(s.mapApiKey), 39u);
}

TEST(Settings, DeviceKeysHaveTheirDefaultsWhenLeftOut)
{
    Settings s = Settings::parse(settingsWith("{}"));
    EXPECT_EQ(s.backendUrl, "");
    EXPECT_EQ(s.mapTileUrl, "");
    EXPECT_EQ(s.device.platform, DevicePlatform::Current);
    EXPECT_EQ(s.device.urlSchemes, (std::vector<std::string>{"http", "https", "tel", "mailto", "sms"}));
    // The outcome of push registration follows from the shape of the setting: left out it is a
    // token, an object with code and description is an error, and false means unsupported.
    EXPECT_EQ(s.device.pushNotifications.kind, PushRegistrationOutcome::Kind::Token);
    EXPECT_EQ(s.device.launchState, "active");
    EXPECT_FALSE(s.device.launchRemoteNotification.has_value());
    EXPECT_EQ(s.device.location.kind, DeviceLocation::Kind::Position);
    EXPECT_DOUBLE_EQ(s.device.location.lat, 37.4419);
    EXPECT_DOUBLE_EQ(s.device.location.lng, -122.143);
    EXPECT_EQ(s.device.installationFile, "");

    // An empty device section is the same as none.
    Settings empty = Settings::parse(settingsWith(R"({"device": {}})"));
    // Compared with the settings read above rather than with a second copy of the list, so a
    // changed default has to be updated in one place.
    EXPECT_EQ(empty.device.urlSchemes, s.device.urlSchemes);
    EXPECT_EQ(empty.device.launchState, "active");
}

TEST(Settings, DeviceKeysAreRead)
{
    // Every device key gets a value other than its default, so one that was checked but never
    // stored would show up below.
    Settings s = Settings::parse(settingsWith(R"({
        "backendUrl": "http://127.0.0.1:8099/",
        "mapTileUrl": "https://tiles.example/{z}/{x}/{y}.png?key={key}",
        "device": {"platform": "legacy", "urlSchemes": ["HTTPS", "comgooglemaps-x-callback", "x.y+z"],
                   "pushNotifications": {"code": 3000, "description": "no valid aps-environment"},
                   "launch": {"state": "background", "remoteNotification": {"aps": {"alert": "hi"}}},
                   "location": "denied", "installationFile": "state/installation-id"}})"));
    EXPECT_EQ(s.backendUrl, "http://127.0.0.1:8099/");
    EXPECT_EQ(s.device.installationFile, "state/installation-id");
    EXPECT_EQ(s.device.platform, DevicePlatform::Legacy);
    // Schemes are stored in lower case, so "HTTPS" comes back as "https", and their order is kept.
    // Digits, dots, plus signs and hyphens may follow the first letter.
    EXPECT_EQ(s.device.urlSchemes, (std::vector<std::string>{"https", "comgooglemaps-x-callback", "x.y+z"}));
    EXPECT_EQ(s.device.pushNotifications.kind, PushRegistrationOutcome::Kind::Error);
    EXPECT_EQ(s.device.pushNotifications.code, 3000);
    EXPECT_EQ(s.device.pushNotifications.description, "no valid aps-environment");
    EXPECT_EQ(s.device.launchState, "background");
    // This must stop the test when it fails, because the next line dereferences the optional.
    ASSERT_TRUE(s.device.launchRemoteNotification.has_value());
    EXPECT_EQ(s.device.launchRemoteNotification->dump(), R"({"aps":{"alert":"hi"}})");
    EXPECT_EQ(s.device.location.kind, DeviceLocation::Kind::Denied);

    // The nulls sit inside device, so settingsWith leaves them in the text. For location, null
    // means that no position is available, which is distinct from "denied"; for remoteNotification
    // and installationFile it equals leaving the key out.
    Settings off = Settings::parse(settingsWith(R"({"device": {"pushNotifications": false, "location": null,
                                                    "launch": {"remoteNotification": null}, "installationFile": null}})"));
    EXPECT_EQ(off.device.pushNotifications.kind, PushRegistrationOutcome::Kind::Unsupported);
    EXPECT_EQ(off.device.location.kind, DeviceLocation::Kind::Unavailable);
    EXPECT_FALSE(off.device.launchRemoteNotification.has_value());
    EXPECT_EQ(off.device.installationFile, "");
}

TEST(Settings, TileUrlsAreHttpsOrHttpOnARealLoopbackHost)
{
    for (const char* url : {"https://tiles.example/{z}/{x}/{y}.png?key={key}", "http://127.0.0.1:8081/{z}/{x}/{y}.png",
                            "http://127.3.4.5/tiles/{z}/{x}/{y}", "http://localhost/{z}/{x}/{y}?k={key}",
                            "https://[::1]:9000/{z}/{x}/{y}", "HTTPS://Tiles.Example:8443/t?z={z}&x={x}&y={y}"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(Settings::parse(settingsWith(std::string(R"({"mapTileUrl": ")") + url + R"("})")).mapTileUrl, url);
    }
}

TEST(Settings, TheSizeLimitIsOnTheFileAndIsCheckedBeforeItIsRead)
{
    // Just under the limit with its padding, the file is read as any other.
    const std::string settings = settingsWith("{}");
    // The padding brings the text to exactly 64 * 1024 = 65536 bytes, so the limit itself is still
    // allowed. Settings of 200 bytes, for example, would get 65336 newlines, which are plain
    // whitespace after the object.
    EXPECT_EQ(Settings::parse(settings + std::string(64 * 1024 - settings.size(), '\n')).mapApiKey, kMapKey);

    // The process id keeps test processes that run side by side from sharing a file.
    const std::filesystem::path file = std::filesystem::temp_directory_path() / ("lardera-settings-size-" + std::to_string(::getpid()) + ".json");
    // One byte over the limit, 65537 in all. The stream is a temporary that is destroyed at the
    // end of this statement, so the file is written out and closed before load opens it.
    std::ofstream(file, std::ios::binary) << settings << std::string(64 * 1024 + 1 - settings.size(), ' ');
    // A file that never ends is refused as soon as it is past the limit.
    for (const std::filesystem::path& big : {file, std::filesystem::path("/dev/zero")}) {
        SCOPED_TRACE(big.string());
        try {
            // /dev/zero has no end, so load has to give up while reading; checking the size after
            // reading everything would never return.
            Settings::load(big);
            // Unlike FAIL, this does not leave the function, so the second path is still tried and
            // the file is still removed.
            ADD_FAILURE() << "accepted";
        } catch (const SettingsError& e) {
            // Compared whole, so the path prefix that load puts before the reason is fixed as
            // well.
            EXPECT_EQ(std::string(e.what()), "settings " + big.string() + ": the file must be at most 64 KiB");
        }
    }
    std::filesystem::remove(file);
}

TEST(Settings, EnvironmentKeyStandsInForTheFileKey)
{
    const std::string envKey = "EnvClientKey0000000000000000000000000000";
    // Guards the test's own constant: a key of the wrong length would be refused below for a
    // reason that has nothing to do with precedence.
    ASSERT_EQ(envKey.size(), 40u);

    // The file may leave the key out entirely.
    Settings s = Settings::parse(settingsWith(R"({"backendClientKey": null})"), envKey);
    // The null took the key out of the file text, so this value can only have come from the second
    // argument.
    EXPECT_EQ(s.backendClientKey, envKey);
    // When both are there, the environment wins.
    EXPECT_EQ(Settings::parse(settingsWith("{}"), envKey).backendClientKey, envKey);

    // A bad environment key is named as such, and its value is never shown.
    const std::string badEnv = "SecretButShort";
    try {
        // The file's own key is well formed here, so the refusal must come from the environment
        // key. A malformed one is reported, not passed over in favour of the file's.
        Settings::parse(settingsWith("{}"), badEnv);
        FAIL() << "accepted";
    } catch (const SettingsError& e) {
        std::string what = e.what();
        EXPECT_NE(what.find("LARDERA_BACKEND_CLIENT_KEY"), std::string::npos) << what;
        EXPECT_NE(what.find(k40), std::string::npos) << what;
        EXPECT_EQ(what.find(badEnv), std::string::npos) << what;
    }
}

TEST(Settings, ErrorsNeverShowTheSecret)
{
    // Every character is allowed and only the length is wrong, one more than 40, so the value
    // itself is what the parser complains about.
    const std::string badKey = "TopSecretClientKey00000000000000000000000";  // 41 characters
    try {
        Settings::parse(settingsWith(R"({"backendClientKey": ")" + badKey + "\"}"));
        FAIL() << "accepted";
    } catch (const SettingsError& e) {
        // Searching for the start of the key alone also catches a message that shows it cut short.
        EXPECT_EQ(std::string(e.what()).find("TopSecret"), std::string::npos) << e.what();
    }
}

// Gives each test a file path of its own process and an environment without the client key
// variable. Tests may set the variable freely, since TearDown runs even after a failed assertion
// and restores what was there.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* env = std::getenv("LARDERA_BACKEND_CLIENT_KEY"))
            saved_ = env;
        // A key set in the surrounding environment would otherwise stand in for the one the file
        // lacks, and a load expected to throw would succeed.
        unsetenv("LARDERA_BACKEND_CLIENT_KEY");
        file_ = std::filesystem::temp_directory_path() / ("lardera-settings-" + std::to_string(getpid()) + ".json");
    }
    void TearDown() override
    {
        // Removing a file that was never written is no error, so a test need not call write.
        std::filesystem::remove(file_);
        if (saved_)
            setenv("LARDERA_BACKEND_CLIENT_KEY", saved_->c_str(), 1);
        else
            unsetenv("LARDERA_BACKEND_CLIENT_KEY");
    }
    // Replaces what the file held before. The stream is closed when the function returns, so a
    // load that follows sees the complete text.
    void write(const std::string& text)
    {
        std::ofstream out(file_, std::ios::binary);
        out << text;
    }
    std::filesystem::path file_;
    // Empty when the variable was not set at all, which TearDown restores by unsetting it; a
    // variable set to an empty text is put back as such.
    std::optional<std::string> saved_;
};

TEST_F(SettingsFile, LoadReadsTheEnvironmentKeyAndNamesTheFileInErrors)
{
    // The file stays the same for the next three loads, so only the environment decides whether
    // they succeed.
    write(settingsWith(R"({"backendClientKey": null})"));
    EXPECT_THROW(Settings::load(file_), SettingsError);

    setenv("LARDERA_BACKEND_CLIENT_KEY", "EnvClientKey0000000000000000000000000000", 1);
    EXPECT_EQ(Settings::load(file_).backendClientKey, "EnvClientKey0000000000000000000000000000");

    // An empty variable counts as unset.
    setenv("LARDERA_BACKEND_CLIENT_KEY", "", 1);
    try {
        Settings::load(file_);
        FAIL() << "accepted";
    } catch (const SettingsError& e) {
        std::string what = e.what();
        // The path can only be added by load, since parse is given text without a name. The
        // message must still name the missing key as well.
        EXPECT_NE(what.find(file_.string()), std::string::npos) << what;
        EXPECT_NE(what.find("backendClientKey"), std::string::npos) << what;
    }

    try {
        // A sibling path that this test never creates. The failure to open it has to arrive as a
        // SettingsError too, so a caller can catch one type for unreadable and for malformed
        // files.
        Settings::load(file_.string() + ".missing");
        FAIL() << "read a missing file";
    } catch (const SettingsError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot be read"), std::string::npos) << e.what();
    }
}

} // namespace

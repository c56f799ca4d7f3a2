/*
 * Checks how the backend's settings are read from JSON: what is accepted, what applies when a key
 * is left out and what each refusal says. The cases are built around one accepted text, kGood, in
 * which with() changes a single member, so a refusal can be put down to that member.
 * BackendSettings::parse gets the text directly or through errorOf(), which turns a SettingsError
 * into its message. The last test runs the built lardera-backend program on a bad file instead, so
 * that binary has to exist in the build folder.
 */
#include "api/BackendSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>

using backend::BackendSettings;
using backend::SettingsError;

namespace {

// with() looks a member up by its quoted name, a colon and one space, so keep that spacing when
// editing this text.
const std::string kGood = R"({
  "applicationId": "LrdAppId0000000000000000000000000000demo",
  "clientKey": "LrdClientKey000000000000000000000000demo",
  "masterKey": "",
  "allowedOrigins": ["https://app.example.org", "http://127.0.0.1:8090"],
  "database": "",
  "vapidSubject": "mailto:ops@example.org"
})";

// kGood with one member's value replaced (or the member added when new).
std::string with(const std::string& key, const std::string& value) {
    const std::string quoted = "\"" + key + "\": ";
    auto at = kGood.find(quoted);
    // A new member goes in at the front: the opening brace is written again and kGood follows
    // without its own.
    if (at == std::string::npos) return "{\"" + key + "\": " + value + "," + kGood.substr(1);
    const size_t start = at + quoted.size();
    size_t end = start;
    // Finds where the old value ends. The comma between the two allowed origins is at depth 1 and
    // is passed over; the one after the closing bracket ends the value. The last member has no
    // comma and ends at the object's own brace.
    int depth = 0;
    // Commas and brackets inside a string do not count. A quote simply switches the state, which
    // is enough because kGood has no escaped quotes.
    bool inString = false;
    for (; end < kGood.size(); ++end) {
        const char c = kGood[end];
        if (inString) {
            if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '[' || c == '{') ++depth;
        else if (c == ']' || c == '}') {
            if (depth == 0) break;
            --depth;
        } else if (c == ',' && depth == 0) break;
    }
    return kGood.substr(0, start) + value + kGood.substr(end);
}

// An accepted text gives an empty string, in which no expected message can be found, so a case
// that wrongly passes is reported. Exceptions of other types are let through and fail the test.
std::string errorOf(const std::string& text, std::optional<std::string> env = std::nullopt) {
    try {
        BackendSettings::parse(text, env);
    } catch (const SettingsError& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(BackendSettings, TheShippedFormReads) {
    const auto s = BackendSettings::parse(kGood);
    EXPECT_EQ(s.clientKey, "LrdClientKey000000000000000000000000demo");
    EXPECT_TRUE(s.masterKey.empty());
    EXPECT_EQ(s.allowedOrigins.size(), 2u);
    // kGood has no rateLimits, so these two are the defaults: a limit for each installation and
    // none for each address.
    EXPECT_TRUE(s.perInstallation.enabled());
    EXPECT_FALSE(s.perAddress.enabled());
    // The project's own file must read too.
    EXPECT_NO_THROW(BackendSettings::load(std::filesystem::path(LARDERA_SOURCE_DIR) / "config" / "backend.json"));
}

// The second testPushService case has an address that is accepted and fails only for want of
// testPushCA. Likewise, the client key is well formed as a master key and is refused for being the
// same.
TEST(BackendSettings, EachBadValueNamesItsKey) {
    const struct {
        std::string text;
        std::string named;
    } cases[] = {
        {"[1]", "one JSON object"},
        {"{", "not valid JSON"},
        {with("applicationId", "\"short\""), "applicationId must be 40 letters and digits"},
        {with("clientKey", "42"), "clientKey must be"},
        {with("masterKey", "\"too short\""), "masterKey must be"},
        {with("masterKey", "\"LrdClientKey000000000000000000000000demo\""), "masterKey must be a key other than the client key"},
        {with("allowedOrigins", "[\"https://app.example.org/path\"]"), "allowedOrigins must be"},
        {with("allowedOrigins", "\"https://app.example.org\""), "allowedOrigins must be"},
        {with("database", "\"mysql://x\""), "database must be"},
        {with("vapidSubject", "\"ops@example.org\""), "vapidSubject must be"},
        {with("pushServices", "[\"https://push.example.org\"]"), "pushServices must be"},
        {with("testPushService", "\"http://10.0.0.1:9\""), "testPushService must be"},
        {with("testPushService", "\"https://127.0.0.1:9\""), "testPushCA must be given"},
        {with("testPushCA", "\"/no/such/file.pem\""), "testPushCA must be"},
        {with("vapidPrivateKey", "\"abc\""), "vapidPrivateKey must be"},
        {with("rateLimits", "{\"perInstallation\": {\"requests\": 0, \"perSeconds\": 1}}"), "rateLimits.perInstallation must be"},
        {with("rateLimits", "{\"perPhone\": null}"), "unknown key rateLimits.perPhone"},
        {with("colour", "\"blue\""), "unknown key colour"},
        {"{\"clientKey\": \"x\"}", "missing key applicationId"},
    };
    for (const auto& c : cases) {
        const std::string error = errorOf(c.text);
        EXPECT_NE(error.find(c.named), std::string::npos) << c.text << "\n gave: " << error;
    }
}

TEST(BackendSettings, TheEnvironmentsMasterKeyStandsInAndIsChecked) {
    const std::string key(40, 'k');
    // The file's master key is empty, so the one passed in is used. Forty characters is the length
    // the check asks for.
    EXPECT_EQ(BackendSettings::parse(kGood, key).masterKey, key);
    // The message names the variable and not the file's key, so the operator knows which one to
    // correct.
    EXPECT_NE(errorOf(kGood, std::string("short")).find("LARDERA_BACKEND_MASTER_KEY must be"), std::string::npos);
    // An explicit null switches off a limit that is on by default, while naming perAddress
    // switches on one that is off.
    const auto limits = BackendSettings::parse(with("rateLimits", "{\"perAddress\": {\"requests\": 10, \"perSeconds\": 1}, \"perInstallation\": null}"));
    EXPECT_TRUE(limits.perAddress.enabled());
    EXPECT_FALSE(limits.perInstallation.enabled());
}

// The program itself: a bad file is one line on standard error and exit 2,
// before anything is made in the data folder.
TEST(BackendSettings, TheServiceStopsWithStatusTwoAndOneLine) {
    const auto dir = std::filesystem::temp_directory_path() / ("lardera-settings-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "backend.json";
    // The stream is a temporary, so the file is written out and closed before the program starts.
    std::ofstream(file) << with("database", "\"sqlite:somewhere\"");
    const std::string binary = std::string(LARDERA_BINARY_DIR) + "/lardera-backend";
    const std::string command = binary + " --settings " + file.string() + " --data " + (dir / "data").string() +
                                " --port 0 2>" + (dir / "err").string();
    const int status = std::system(command.c_str());
    // system() returns a wait status, and the exit code can be read from it only when the program
    // ended by itself.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    std::ifstream err(dir / "err");
    std::string line, rest;
    std::getline(err, line);
    EXPECT_NE(line.find("database must be"), std::string::npos) << line;
    // Reading a second line has to fail: the message is one line and nothing follows it.
    EXPECT_FALSE(std::getline(err, rest)) << rest;
    EXPECT_FALSE(std::filesystem::exists(dir / "data"));
    std::filesystem::remove_all(dir);
}

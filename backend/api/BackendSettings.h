#pragma once
// The service's settings file (config/backend.json). Every key is checked at
// start; an unknown key is an error too, so a typo is never silently ignored.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace backend {

class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RateLimit {
    double requests = 0;    // this many
    double perSeconds = 0;  // in this many seconds, as a steady rate with that burst
    bool enabled() const { return requests > 0 && perSeconds > 0; }
};

struct BackendSettings {
    std::string applicationId;  // the app's backendApplicationId
    std::string clientKey;      // the app's backendClientKey
    std::string masterKey;      // the operator's; empty: kept in the data folder (see main)
    std::vector<std::string> allowedOrigins;  // the phone build's hosts, for CORS
    std::string database;       // empty: SQLite in the data folder; or postgresql://…
    std::string vapidSubject;   // mailto: or https:
    std::vector<std::string> pushServices;  // empty: the browsers' own
    std::string testPushService;            // a loopback origin, for tests
    std::string testPushCA;                 // PEM of the test push service's authority
    std::string vapidPrivateKey;            // empty: made at first start and kept in the database
    // Per installation on the client's endpoints, and per address only where asked.
    RateLimit perInstallation{120, 60};
    RateLimit perAddress{};

    // `masterKeyFromEnvironment` (LARDERA_BACKEND_MASTER_KEY) stands in for the file's.
    static BackendSettings parse(std::string_view text,
                                 const std::optional<std::string>& masterKeyFromEnvironment = std::nullopt);
    // Reads the file and the environment; errors name the file.
    static BackendSettings load(const std::filesystem::path& file);
};

// What a master key must be: at least 32 printable characters, no spaces.
bool isUsableMasterKey(std::string_view key);

} // namespace backend

#pragma once
// The settings file: the application's service keys and the `device` section
// that stands in for the phone. Every key is checked at start-up; an unknown
// key is an error too, so that a typo is never silently ignored.

#include "json/JSON.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class DevicePlatform { Current, Legacy };

struct PushRegistrationOutcome {
    enum class Kind { Token, Unsupported, Error } kind = Kind::Token;
    long code = 0;            // for Error
    std::string description;  // for Error
};

struct DeviceLocation {
    enum class Kind { Position, Denied, Unavailable } kind = Kind::Position;
    double lat = 37.4419;
    double lng = -122.143;
};

// The largest remote-notification payload the device takes, as compact JSON
// text; a larger one is refused where it comes in (the settings, a push event).
constexpr size_t kMaxNotificationPayloadBytes = 4096;
// A settings file is a page of keys: anything larger is not one, and is
// refused before it is read in (a phone's page copies it into the module).
constexpr size_t kMaxSettingsBytes = 64 * 1024;
// "the file must be at most 64 KiB": why a file over the limit is refused.
std::string settingsTooLargeReason();

struct DeviceSettings {
    DevicePlatform platform = DevicePlatform::Current;
    std::vector<std::string> urlSchemes{"http", "https", "tel", "mailto", "sms"};
    PushRegistrationOutcome pushNotifications;
    std::string launchState = "active";  // active, inactive or background
    std::optional<json::Value> launchRemoteNotification;
    DeviceLocation location;
    // Where the device keeps its installation id between runs; empty: each
    // run makes an id of its own.
    std::string installationFile;
};

struct Settings {
    std::string backendApplicationId;
    std::string backendClientKey;
    std::string mapApiKey;
    std::string backendUrl;
    std::string mapTileUrl;
    DeviceSettings device;

    // `clientKeyFromEnvironment` stands in for the file's key when given.
    static Settings parse(std::string_view text, const std::optional<std::string>& clientKeyFromEnvironment = std::nullopt);
    // Reads the file and LARDERA_BACKEND_CLIENT_KEY; errors name the file.
    static Settings load(const std::filesystem::path& file);
    // The settings the project ships.
    static std::filesystem::path defaultFile();

    static Settings& current();
    static void setCurrent(Settings settings);
};

#pragma once
// The host that runs the started application: headless from standard input,
// or serving the page on loopback.

#include "uikit/UIApplication.h"

#include <cstdint>
#include <memory>
#include <string>

namespace display {

struct HostSettings {
    bool headless = false;
    std::string snapshotFile;
    std::string recordFile;
    std::string bindAddress = "127.0.0.1";
    uint16_t port = 8080;
    std::string token;
    bool openBrowser = true;
};

// Reads the host's own arguments; anything unknown is an error.
HostSettings parseHostArguments(const std::vector<std::string>& arguments);

std::unique_ptr<ApplicationHost> makeHost(HostSettings settings);

// What the display sets up in the platform from the settings before the
// application starts: the map's tile source, how pushes are shown.
void configurePlatform();

} // namespace display

#pragma once
// The host that runs the started application: headless from standard input,
// or serving the page on loopback.

#include "PlatformSetup.h"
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


} // namespace display

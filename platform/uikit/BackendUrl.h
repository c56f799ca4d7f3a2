#pragma once
// Which backend addresses the backend client will talk to (the settings check
// them at start with the same rule): https anywhere, plain http
// only on this machine, so that the client key never crosses a network in
// the clear.

#include <string>
#include <string_view>

struct BackendUrlCheck {
    bool accepted = false;
    std::string base;    // scheme in lower case, no trailing slash: paths are appended to it
    bool loopback = false;
    std::string reason;  // why it was refused; never quotes the address
};

BackendUrlCheck checkBackendUrl(std::string_view url);

#pragma once
// Which addresses the application will talk to (the settings check them at
// start with the same rules): https anywhere, plain http only on this
// machine, so that the backend's client key and the map key never cross a
// network in the clear.

#include <string>
#include <string_view>

struct BackendUrlCheck {
    bool accepted = false;
    std::string base;    // scheme in lower case, no trailing slash: paths are appended to it
    bool loopback = false;
    std::string reason;  // why it was refused; never quotes the address
};

BackendUrlCheck checkBackendUrl(std::string_view url);

// A map tile URL template: the same rules for scheme, host and port, a query
// allowed (the key often travels in one), {z}, {x} and {y} in the path or query.
struct TileUrlCheck {
    bool accepted = false;
    std::string origin;  // "scheme://host[:port]", host in lower case, as a page's policy names it
    bool loopback = false;
    std::string reason;  // why it was refused; never quotes the address
};

TileUrlCheck checkTileUrlTemplate(std::string_view url);

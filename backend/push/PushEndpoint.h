#pragma once
// A push endpoint's URL taken apart the strict way: an http or https scheme,
// a host of letters, digits, dots and hyphens (or a bracketed IPv6 address),
// an optional port, and the rest. Anything looser (user information, percent
// escapes, characters a URL parser could read two ways) is not an endpoint,
// so what the policy checks is what the sender connects to.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace backend {

struct PushEndpoint {
    std::string scheme;     // "http" or "https"
    std::string host;       // lowercased, without a trailing dot; IPv6 with brackets
    uint16_t port = 0;      // the scheme's default when none is given
    bool ipLiteral = false; // an IPv4 or IPv6 address, not a name
    std::string target;     // path and query ("/" when none); the fragment is dropped

    // Nothing when `url` is not an endpoint; `why` then tells what is wrong with it.
    static std::optional<PushEndpoint> parse(std::string_view url, std::string* why = nullptr);

    // "scheme://host[:port]", the port left out when it is the scheme's default.
    std::string origin() const;
    // The URL to request: origin and target.
    std::string url() const { return origin() + target; }
};

// The policy's test push service when it is one: an http or https origin on
// 127.0.0.1 or [::1]. Anything else there is ignored, so a configuration
// cannot open the way to some other address.
std::optional<PushEndpoint> loopbackTestService(std::string_view testPushService);

} // namespace backend

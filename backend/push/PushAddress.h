#pragma once
// Which addresses the sender may connect to: public unicast ones only. A push
// service's name that resolves to loopback, a private or link-local network,
// or anything not a single public host is refused at connect time, whatever
// name led there.

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>

namespace backend {

// What kind of address `address` is, when it is one the sender refuses;
// nothing for a public unicast IPv4 or IPv6 address.
std::optional<std::string_view> addressRefusal(const sockaddr* address, socklen_t length);

// "203.0.113.7:443", "[2001:db8::1]:443": for error messages.
std::string addressText(const sockaddr* address, socklen_t length);

} // namespace backend

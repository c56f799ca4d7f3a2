/*
 * Decides whether a socket address may be connected to and, if not, gives a short phrase saying
 * why. addressRefusal copies the raw sockaddr into a typed local and hands it to the IPv4 or IPv6
 * range checks; the IPv6 checks pass an embedded IPv4 address on to the IPv4 ones, so both forms
 * get the same verdict. Null, too short or foreign-family input is refused as well. addressText
 * turns the same kind of input into text for messages.
 */
#include "push/PushAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>

namespace backend {

namespace {

// Expects host byte order, first octet in the top bits. The phrases are string literals, so the
// returned views stay valid after the call.
std::optional<std::string_view> ipv4Refusal(uint32_t a) {
    // Compares only the top `bits` bits. For 0xac100000 with 12 bits both sides shift by 20:
    // 0xac140101 gives 0xac1 and matches, 0xac200000 gives 0xac2 and does not. `bits` must not be
    // 0, as shifting a 32-bit value by 32 is undefined.
    auto in = [a](uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
    if (in(0x00000000, 8)) return "an unspecified address";
    if (in(0x7f000000, 8)) return "a loopback address";
    if (in(0x0a000000, 8) || in(0xac100000, 12) || in(0xc0a80000, 16)) return "a private network's address";
    if (in(0x64400000, 10)) return "a carrier-grade NAT address";
    if (in(0xa9fe0000, 16)) return "a link-local address";
    if (in(0xc0000000, 24)) return "a protocol assignment address";
    if (in(0xc6120000, 15)) return "a benchmarking network's address";
    if (in(0xe0000000, 4)) return "a multicast address";
    if (in(0xf0000000, 4)) return "a reserved address";
    return std::nullopt;
}

uint32_t embeddedIpv4(const uint8_t* b, int offset) {
    return static_cast<uint32_t>(b[offset]) << 24 | static_cast<uint32_t>(b[offset + 1]) << 16 |
           static_cast<uint32_t>(b[offset + 2]) << 8 | b[offset + 3];
}

std::optional<std::string_view> ipv6Refusal(const in6_addr& address) {
    const uint8_t* b = address.s6_addr;
    static constexpr uint8_t zero[16] = {};
    if (std::memcmp(b, zero, 16) == 0) return "an unspecified address";
    if (std::memcmp(b, zero, 15) == 0 && b[15] == 1) return "a loopback address";
    static constexpr uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    // IPv4 carried in IPv6 reaches the IPv4 address: judge that one.
    if (std::memcmp(b, mapped, 12) == 0) return ipv4Refusal(embeddedIpv4(b, 12));
    if (std::memcmp(b, zero, 12) == 0) return ipv4Refusal(embeddedIpv4(b, 12));  // IPv4-compatible
    static constexpr uint8_t nat64[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
    if (std::memcmp(b, nat64, 12) == 0) return ipv4Refusal(embeddedIpv4(b, 12));
    // Here the IPv4 address sits right after the two prefix bytes: 2002:7f00:1:: holds 7f 00 00 01
    // and is refused as loopback.
    if (b[0] == 0x20 && b[1] == 0x02) return ipv4Refusal(embeddedIpv4(b, 2));  // 6to4
    if ((b[0] & 0xfe) == 0xfc) return "a private network's address";
    // The mask keeps the top two bits of the second byte, so this covers fe80 to febf and the next
    // line fec0 to feff.
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return "a link-local address";
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return "a site-local address";
    if (b[0] == 0xff) return "a multicast address";
    return std::nullopt;
}

} // namespace

std::optional<std::string_view> addressRefusal(const sockaddr* address, socklen_t length) {
    if (!address) return "no address";
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        sockaddr_in v4{};
        std::memcpy(&v4, address, sizeof v4);
        return ipv4Refusal(ntohl(v4.sin_addr.s_addr));
    }
    if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, address, sizeof v6);
        return ipv6Refusal(v6.sin6_addr);
    }
    // A known family with too small a length also ends here, so an address that cannot be read in
    // full is refused.
    return "not an internet address";
}

std::string addressText(const sockaddr* address, socklen_t length) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address && address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        sockaddr_in v4{};
        std::memcpy(&v4, address, sizeof v4);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
    }
    if (address && address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, address, sizeof v6);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) about
        // the same text made with operator+ in an optimised build.
        std::string shown = "[";
        shown += text;
        shown += "]:";
        shown += std::to_string(ntohs(v6.sin6_port));
        return shown;
    }
    return "an address of another family";
}

} // namespace backend

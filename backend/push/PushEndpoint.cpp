/*
 * Splits a URL into scheme, host, port and target, refusing whatever does not fit a narrow
 * grammar. PushEndpoint::parse first checks the characters, then cuts off the authority, reads the
 * host as a bracketed IPv6 address or a name, and last handles the port and the path. Because
 * scheme and host come out lowercased and the port filled in, origin() can be compared as plain
 * text. loopbackTestService builds on parse and accepts just two hosts.
 */
#include "push/PushEndpoint.h"

#include <arpa/inet.h>

#include <algorithm>

namespace backend {

namespace {

// Folds only `s` to lower case, so `prefix` must already be lowercase. The size test comes first
// because std::equal reads as many characters from `s` as the prefix has.
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
               return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
           });
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Knows lowercase digits only; the host is lowercased before it gets here.
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }

// As a browser reads a host: a name whose last label is a number is an IPv4
// address in some notation (127.1, 0x7f.0.0.1, 2130706433), never a name.
bool lastLabelIsNumeric(std::string_view host) {
    size_t dot = host.rfind('.');
    std::string_view label = dot == std::string_view::npos ? host : host.substr(dot + 1);
    if (label.empty()) return false;
    if (std::all_of(label.begin(), label.end(), isDigit)) return true;
    // A bare "0x" counts as numeric too, since all_of is true for an empty range.
    return label.size() >= 2 && label[0] == '0' && label[1] == 'x' &&
           std::all_of(label.begin() + 2, label.end(), isHex);
}

// Lets parse store the reason and return in one statement; `why` may be null when the caller does
// not want it.
std::optional<PushEndpoint> refuse(std::string* why, const char* reason) {
    if (why) *why = reason;
    return std::nullopt;
}

} // namespace

std::optional<PushEndpoint> PushEndpoint::parse(std::string_view url, std::string* why) {
    // Runs over the whole URL before it is cut up, so no later step meets a control character, a
    // space or a zero byte; the c_str() given to inet_pton below therefore cannot end early.
    for (char c : url) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f) return refuse(why, "must be a URL of printable ASCII, without spaces");
    }
    PushEndpoint out;
    if (startsWithNoCase(url, "https://")) {
        out.scheme = "https";
        out.port = 443;
        url.remove_prefix(8);
    } else if (startsWithNoCase(url, "http://")) {
        out.scheme = "http";
        out.port = 80;
        url.remove_prefix(7);
    } else {
        return refuse(why, "must be https://");
    }

    size_t end = url.find_first_of("/?#");
    std::string_view authority = url.substr(0, end);
    std::string_view rest = end == std::string_view::npos ? std::string_view() : url.substr(end);
    if (authority.find('@') != std::string_view::npos) return refuse(why, "must not carry user information");
    if (authority.find('%') != std::string_view::npos) return refuse(why, "host must not be percent-escaped");
    if (authority.empty()) return refuse(why, "has no host");

    std::string_view portText;
    if (authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return refuse(why, "has an unclosed IPv6 address");
        // For "[::1]" `close` is 4, and the three characters from index 1 are "::1". The address
        // keeps its written form apart from case: a longer spelling of the same address gives a
        // different host string.
        std::string address(authority.substr(1, close - 1));
        std::transform(address.begin(), address.end(), address.begin(), lower);
        in6_addr parsed{};
        if (inet_pton(AF_INET6, address.c_str(), &parsed) != 1) return refuse(why, "has a malformed IPv6 address");
        out.host = "[" + address + "]";
        out.ipLiteral = true;
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return refuse(why, "has a malformed host");
            portText = after.substr(1);
            if (portText.empty()) return refuse(why, "has an empty port");
        }
    } else {
        // Splits at the first colon. A second one lands in the port text, as in "a:1:2", and fails
        // the digit check below.
        size_t colon = authority.find(':');
        std::string_view name = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            portText = authority.substr(colon + 1);
            if (portText.empty()) return refuse(why, "has an empty port");
        }
        for (char c : name) {
            if (!(isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-'))
                return refuse(why, "host has characters a push service's name does not");
        }
        // "name." is the same name, written as fully qualified.
        if (!name.empty() && name.back() == '.') name.remove_suffix(1);
        if (name.empty() || name.size() > 253) return refuse(why, "has no host");
        size_t start = 0;
        // Uses <= so that an empty last label is seen: "a.." has lost one dot by now, and the
        // other leaves start equal to the size, which is refused.
        while (start <= name.size()) {
            size_t dot = name.find('.', start);
            size_t labelEnd = dot == std::string_view::npos ? name.size() : dot;
            if (labelEnd == start || labelEnd - start > 63) return refuse(why, "host has an empty or overlong label");
            if (dot == std::string_view::npos) break;
            start = dot + 1;
        }
        out.host.assign(name);
        std::transform(out.host.begin(), out.host.end(), out.host.begin(), lower);
        // Must follow the lowercasing, since the check recognises only a lowercase "0x" and
        // lowercase hex digits.
        out.ipLiteral = lastLabelIsNumeric(out.host);
    }

    if (!portText.empty()) {
        // Five digits at most keep the sum below 100000, so it cannot overflow before the range
        // check; "00443" is accepted as 443, "000443" is not.
        if (portText.size() > 5 || !std::all_of(portText.begin(), portText.end(), isDigit))
            return refuse(why, "has a malformed port");
        unsigned value = 0;
        for (char c : portText) value = value * 10 + static_cast<unsigned>(c - '0');
        if (value == 0 || value > 65535) return refuse(why, "has a malformed port");
        out.port = static_cast<uint16_t>(value);
    }

    rest = rest.substr(0, rest.find('#'));
    // A request target has to start with a slash: "?a=1" becomes "/?a=1", and an empty rest
    // becomes "/".
    if (rest.empty() || rest.front() == '?') out.target = "/";
    out.target += rest;
    return out;
}

std::optional<PushEndpoint> loopbackTestService(std::string_view testPushService) {
    if (testPushService.empty()) return std::nullopt;
    std::optional<PushEndpoint> test = PushEndpoint::parse(testPushService);
    // Compares text, so "localhost" or a longer spelling of ::1 does not qualify. A path is not
    // rejected; callers compare only the origin.
    if (!test || (test->host != "127.0.0.1" && test->host != "[::1]")) return std::nullopt;
    return test;
}

std::string PushEndpoint::origin() const {
    std::string out = scheme + "://" + host;
    bool defaultPort = (scheme == "https" && port == 443) || (scheme == "http" && port == 80);
    if (!defaultPort) {
        out += ':';
        out += std::to_string(port);
    }
    return out;
}

} // namespace backend

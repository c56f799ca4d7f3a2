#include "BackendUrl.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace {

std::string lowered(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool allDigits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Plain dotted decimal only: "127.1" or "0177.0.0.1" mean loopback to some
// resolvers and something else to others, so they are not trusted.
bool isLoopbackIPv4(std::string_view host)
{
    int parts = 0;
    int first = -1;
    size_t start = 0;
    while (start <= host.size()) {
        size_t dot = host.find('.', start);
        std::string_view part = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!allDigits(part) || part.size() > 3 || (part.size() > 1 && part[0] == '0'))
            return false;
        int value = std::stoi(std::string(part));
        if (value > 255)
            return false;
        if (parts == 0)
            first = value;
        ++parts;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return parts == 4 && first == 127;
}

constexpr std::string_view kTilePlaceholders[] = {"{z}", "{x}", "{y}", "{key}"};

BackendUrlCheck refused(std::string reason)
{
    BackendUrlCheck check;
    check.reason = std::move(reason);
    return check;
}

// The parts of an address that both checks share: scheme, authority and the
// rest (path, and a query where one is allowed), by the same rules.
struct WebAddress {
    std::string scheme;  // lower case
    std::string_view authority;
    std::string_view rest;  // from the first '/' after the authority, or empty
    bool loopback = false;
};

// Nothing in `reason` quotes the address.
std::optional<WebAddress> parseWebAddress(std::string_view url, bool queryAllowed, std::string& reason)
{
    auto refuse = [&](std::string why) -> std::optional<WebAddress> {
        reason = std::move(why);
        return std::nullopt;
    };
    for (unsigned char c : url)
        if (c <= 0x20 || c >= 0x7f)
            return refuse("it contains spaces, control or non-ASCII characters");

    size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos || schemeEnd == 0)
        return refuse("it is not an address of the form https://host[:port][/path]");
    WebAddress address;
    address.scheme = lowered(url.substr(0, schemeEnd));
    if (address.scheme != "https" && address.scheme != "http")
        return refuse("its scheme must be https (or http on this machine only)");

    std::string_view rest = url.substr(schemeEnd + 3);
    if (rest.find('#') != std::string_view::npos || (!queryAllowed && rest.find('?') != std::string_view::npos))
        return refuse(queryAllowed ? "it must not carry a fragment" : "it must not carry a query or a fragment");
    // The authority ends at the path or the query, whichever comes first.
    size_t pathStart = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, pathStart);
    address.rest = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
    if (authority.find('@') != std::string_view::npos)
        return refuse("it must not carry a user name or password");

    std::string_view host;
    std::string_view portText;
    bool bracketed = false;
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return refuse("its IPv6 address has no closing bracket");
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return refuse("it has text after the IPv6 address");
            portText = after.substr(1);
            if (portText.empty())
                return refuse("its port is empty");
        }
        bracketed = true;
        bool ipv6Chars = !host.empty() && std::all_of(host.begin(), host.end(), [](unsigned char c) {
            return std::isxdigit(c) || c == ':' || c == '.';
        });
        if (!ipv6Chars)
            return refuse("its IPv6 address is malformed");
    } else {
        size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            portText = authority.substr(colon + 1);
            if (portText.empty())
                return refuse("its port is empty");
        }
        bool nameChars = std::all_of(host.begin(), host.end(), [](unsigned char c) {
            return std::isalnum(c) || c == '.' || c == '-';
        });
        if (!nameChars)
            return refuse("its host name is malformed");
    }
    if (host.empty())
        return refuse("it has no host");
    if (!portText.empty()) {
        if (!allDigits(portText) || portText.size() > 5 || std::stoi(std::string(portText)) < 1 ||
            std::stoi(std::string(portText)) > 65535)
            return refuse("its port must be a number from 1 to 65535");
    }

    address.loopback = bracketed ? lowered(host) == "::1" : (lowered(host) == "localhost" || isLoopbackIPv4(host));
    if (address.scheme == "http" && !address.loopback)
        return refuse("plain http is allowed only on loopback (127.0.0.0/8, [::1], localhost); use https");
    address.authority = authority;
    return address;
}

} // namespace

BackendUrlCheck checkBackendUrl(std::string_view url)
{
    std::string reason;
    auto address = parseWebAddress(url, false, reason);
    if (!address)
        return refused(std::move(reason));
    std::string_view path = address->rest;
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    BackendUrlCheck check;
    check.accepted = true;
    check.loopback = address->loopback;
    check.base = address->scheme + "://" + std::string(address->authority) + std::string(path);
    return check;
}

TileUrlCheck checkTileUrlTemplate(std::string_view url)
{
    TileUrlCheck check;
    auto address = parseWebAddress(url, true, check.reason);
    if (!address)
        return check;
    // The placeholders belong in the path or the query, never in the host.
    for (std::string_view placeholder : {"{z}", "{x}", "{y}"})
        if (address->rest.find(placeholder) == std::string_view::npos) {
            check.reason = "its path or query must hold {z}, {x} and {y}";
            return check;
        }
    // The page's map fills in any {name} it finds and cannot draw a template
    // with one it has no value for: a brace is only ever part of these four.
    for (size_t i = 0; i < address->rest.size(); ++i) {
        const std::string_view from = address->rest.substr(i);
        if (from.front() != '{' && from.front() != '}')
            continue;
        const auto known = std::find_if(std::begin(kTilePlaceholders), std::end(kTilePlaceholders),
                                        [&](std::string_view p) { return from.starts_with(p); });
        if (from.front() == '}' || known == std::end(kTilePlaceholders)) {
            check.reason = "it holds a placeholder other than {z}, {x}, {y} and {key}";
            return check;
        }
        i += known->size() - 1;
    }
    // The page loads the tiles, and its content security policy has no way to
    // name an IPv6 address: plain http is only for a loopback name or IPv4.
    if (address->scheme == "http" && address->authority.front() == '[') {
        check.reason = "plain http tiles need 127.0.0.1 or localhost: the page's content security policy "
                       "cannot name [::1]";
        return check;
    }
    check.accepted = true;
    check.loopback = address->loopback;
    check.origin = address->scheme + "://" + lowered(address->authority);
    return check;
}

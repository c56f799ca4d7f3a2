/*
 * Stateless checks and conversions on pieces of an HTTP request: header values, tokens, query
 * strings, path parts and file names. Both token checks cut the offered token out of its carrier
 * and end in the same comparison, which looks at the whole secret whatever was offered. For files,
 * one function decodes a single path part and another turns a relative name into a file under a
 * root, each refusing what could change the path's structure. Refusal is an empty optional or
 * false.
 */
#include "http/RequestRules.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace webserver::rules {

namespace {

// The cast to unsigned char comes first because tolower is undefined for a negative char, which a
// byte above 127 can be.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Query values may carry '+' for a space; path parts may not.
std::optional<std::string> percentDecode(std::string_view raw, bool plusIsSpace) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%') {
            // Both digits must be there: "%41" gives 4 * 16 + 1 = 65, 'A', while "a%4" stops here
            // with i = 1, since 1 + 2 reaches the size 3.
            if (i + 2 >= raw.size()) return std::nullopt;
            const int high = hexValue(raw[i + 1]), low = hexValue(raw[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (plusIsSpace && raw[i] == '+') {
            out += ' ';
        } else {
            out += raw[i];
        }
    }
    return out;
}

bool isInside(const std::filesystem::path& root, const std::filesystem::path& candidate) {
    auto [rootEnd, candidateIt] = std::mismatch(root.begin(), root.end(), candidate.begin(), candidate.end());
    return rootEnd == root.end() && candidateIt != candidate.end();
}

} // namespace

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool isDecimal(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool sameSecret(std::string_view offered, std::string_view secret) {
    // A wrong length is only noted here, not returned early. Missing bytes then count as 0 and
    // surplus ones are never read, so the loop takes as many turns as the secret has bytes.
    unsigned difference = offered.size() == secret.size() ? 0u : 1u;
    for (size_t i = 0; i < secret.size(); ++i) {
        const unsigned char mine = static_cast<unsigned char>(secret[i]);
        const unsigned char theirs = i < offered.size() ? static_cast<unsigned char>(offered[i]) : 0;
        difference |= static_cast<unsigned>(mine ^ theirs);
    }
    // An empty secret matches nothing, not even an empty offer, so an unset token does not let
    // everyone in.
    return difference == 0 && !secret.empty();
}

bool bearerTokenMatches(std::string_view authorization, std::string_view token) {
    authorization = trim(authorization);
    const auto space = authorization.find(' ');
    if (space == std::string_view::npos) return false;
    if (!equalsIgnoreCase(authorization.substr(0, space), "Bearer")) return false;
    return sameSecret(trim(authorization.substr(space + 1)), token);
}

bool queryTokenMatches(std::string_view query, std::string_view token) {
    bool found = false;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const auto eq = pair.find('=');
        if (eq == std::string_view::npos || pair.substr(0, eq) != "token") continue;
        // '+' becomes a space here, so a token that contains '+' must be sent with it as %2B.
        const auto value = percentDecode(pair.substr(eq + 1), true);
        // Every token parameter is compared, so the time does not tell which one matched.
        if (value && sameSecret(*value, token)) found = true;
    }
    return found;
}

std::optional<std::string_view> queryParameter(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const auto eq = pair.find('=');
        // Without '=', eq is npos and substr takes the whole pair, so a bare name matches too. The
        // returned view points into the caller's query string and lives no longer than that.
        if (pair.substr(0, eq) != name) continue;
        return eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    }
    return std::nullopt;
}

std::optional<std::string> decodePathPart(std::string_view raw) {
    // Looks for encoded separators before decoding, when they can still be told apart. An escape
    // cut short at the end is left for percentDecode to refuse. Decoding happens once: "%252f"
    // yields the text "%2f".
    for (size_t i = 0; i + 2 < raw.size(); ++i) {
        if (raw[i] != '%') continue;
        const std::string_view escape = raw.substr(i + 1, 2);
        if (equalsIgnoreCase(escape, "2f") || equalsIgnoreCase(escape, "5c")) return std::nullopt;
    }
    auto decoded = percentDecode(raw, false);
    if (!decoded || decoded->find('\0') != std::string::npos || decoded->find('\\') != std::string::npos)
        return std::nullopt;
    return decoded;
}

std::optional<std::filesystem::path> resolveUnder(const std::filesystem::path& canonicalRoot,
                                                  std::string_view relative) {
    // An absolute name would replace the root when joined to it with operator/.
    if (canonicalRoot.empty() || relative.empty() || relative.front() == '/') return std::nullopt;
    if (relative.find('\0') != std::string_view::npos || relative.find('\\') != std::string_view::npos)
        return std::nullopt;
    std::string_view rest = relative;
    while (true) {
        const auto slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        // An empty segment also covers "a//b" and the trailing slash of "a/".
        if (segment.empty() || segment.front() == '.') return std::nullopt;
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
    }
    std::error_code ec;
    // Symbolic links are resolved before the containment check, so a link that leads out is seen
    // at its target. The root must already be canonical, or its components would not match the
    // resolved ones.
    const auto candidate = std::filesystem::weakly_canonical(canonicalRoot / std::filesystem::path(relative), ec);
    if (ec || !isInside(canonicalRoot, candidate)) return std::nullopt;
    if (!std::filesystem::is_regular_file(candidate, ec) || ec) return std::nullopt;
    return candidate;
}

std::string contentTypeFor(std::string_view extension) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".ico", "image/x-icon"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    // The dot is part of the match: ".JS" finds the script type, "js" falls through to the
    // default.
    for (const auto& [known, type] : kTypes)
        if (equalsIgnoreCase(extension, known)) return std::string(type);
    return "application/octet-stream";
}

} // namespace webserver::rules

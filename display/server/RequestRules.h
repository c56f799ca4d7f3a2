#pragma once
// The server's request rules that need no socket: token comparison, path
// decoding, safe file resolution and content types.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace display::rules {

std::string_view trim(std::string_view text);
bool equalsIgnoreCase(std::string_view a, std::string_view b);
// One or more ASCII digits and nothing else.
bool isDecimal(std::string_view text);

// Compares in time that depends only on the length of `secret`.
bool sameSecret(std::string_view offered, std::string_view secret);
// `Authorization` value "Bearer TOKEN" (scheme in any case).
bool bearerTokenMatches(std::string_view authorization, std::string_view token);
// A query string ("a=1&token=T") holding token=TOKEN.
bool queryTokenMatches(std::string_view query, std::string_view token);

// GET /api/console's `since` from the request target: absent is 0; anything
// but plain digits below 10^19 is nothing.
std::optional<uint64_t> consoleSince(std::string_view target);

// Percent-decodes one part of a URL path. Nothing for a bad escape, an encoded
// '/' or '\\' (it would turn into a separator after the check), NUL or '\\'.
std::optional<std::string> decodePathPart(std::string_view raw);

// The regular file `relative` names under `root`, or nothing when the name is
// empty, absolute, has an empty, "." or ".." or dot-file segment, or leads
// (through symbolic links too) outside the root.
std::optional<std::filesystem::path> resolveUnder(const std::filesystem::path& canonicalRoot,
                                                  std::string_view relative);

// By extension (".js"), application/octet-stream for the unknown.
std::string contentTypeFor(std::string_view extension);

} // namespace display::rules

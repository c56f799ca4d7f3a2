#pragma once
// The request rules that need no socket: secret comparison, path decoding,
// safe file resolution and content types. Both servers use them: the core for
// its own checks, each server's routes for theirs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace webserver::rules {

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

// The first NAME=VALUE of a query string ("a=1&b=2"), the value as sent (not
// decoded); "" for a bare NAME; nothing when the name is absent.
std::optional<std::string_view> queryParameter(std::string_view query, std::string_view name);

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

} // namespace webserver::rules

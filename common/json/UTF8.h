#pragma once
// UTF-8 checks for texts that come from outside.

#include <cstddef>
#include <string>
#include <string_view>

namespace json {

// True when `s` is well-formed UTF-8.
bool isValidUTF8(std::string_view s);
// `s` with each byte that starts no well-formed sequence replaced by U+FFFD.
std::string withValidUTF8(std::string_view s);
// Number of code points in a UTF-8 text.
size_t codePointCount(std::string_view s);

} // namespace json

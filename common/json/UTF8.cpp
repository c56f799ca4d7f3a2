/*
 * Checks, repairs and counts UTF-8 text; checking and repairing share one scan that finds the
 * first malformed sequence.
 */
#include "UTF8.h"

#include <cstddef>

namespace json {

namespace {
size_t firstInvalidUTF8(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int n;
        unsigned cp;
        // The lead byte gives the count of continuation bytes and the top bits: E2 82 AC starts
        // with 2 and builds up 0x82, then 0x20AC.
        if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
        else return i;
        // A sequence cut off by the end of the text is invalid at its lead byte.
        if (i + size_t(n) >= s.size())
            return i;
        for (int k = 1; k <= n; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + size_t(k)]);
            if ((cc & 0xC0) != 0x80)
                return i;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses overlong forms (C0 80 would decode to 0), surrogates and values past U+10FFFF.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF
            || (cp >= 0xD800 && cp < 0xE000))
            return i;
        i += size_t(n) + 1;
    }
    return std::string_view::npos;
}

} // namespace

bool isValidUTF8(std::string_view s) { return firstInvalidUTF8(s) == std::string_view::npos; }

std::string withValidUTF8(std::string_view s)
{
    std::string out;
    while (!s.empty()) {
        const size_t bad = firstInvalidUTF8(s);
        if (bad == std::string_view::npos) {
            out.append(s);
            break;
        }
        out.append(s.substr(0, bad));
        out.append("\xEF\xBF\xBD");
        // Only one byte is dropped, so scanning resumes right after it: E2 82 41 becomes two
        // U+FFFD and "A".
        s.remove_prefix(bad + 1);
    }
    return out;
}

size_t codePointCount(std::string_view s)
{
    size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

} // namespace json

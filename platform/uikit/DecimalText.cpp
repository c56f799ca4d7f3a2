#include "DecimalText.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace decimal {

namespace portable {

bool parse(const char* first, const char* last, double& out)
{
    // strtod needs a terminated text. It reads by the C locale, which the
    // application never changes.
    const std::string text(first, last);
    errno = 0;
    char* end = nullptr;
    double d = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size())
        return false;
    // Underflow to zero or a subnormal is a value; overflow is not.
    if (errno == ERANGE && std::isinf(d))
        return false;
    out = d;
    return true;
}

char* writeShortest(char* first, double d)
{
    if (d == 0) {
        if (std::signbit(d))
            *first++ = '-';
        *first++ = '0';
        return first;
    }
    // The fewest significant digits that read back as d. More digits never
    // read back worse, so the count is found by halving: four or five tries
    // instead of up to seventeen for a fraction such as a colour's 66/255.
    char sci[40];
    int low = 1, high = 17;
    while (low < high) {
        const int mid = (low + high) / 2;
        std::snprintf(sci, sizeof sci, "%.*e", mid - 1, d);
        if (std::strtod(sci, nullptr) == d)
            high = mid;
        else
            low = mid + 1;
    }
    const int precision = low;
    std::snprintf(sci, sizeof sci, "%.*e", precision - 1, d);

    // sci is [-]D[.DDD]e(+|-)XX: split it into sign, digits and exponent.
    const char* p = sci;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    char digits[20];
    int count = 0;
    for (; *p != 'e'; ++p)
        if (*p != '.')
            digits[count++] = *p;
    while (count > 1 && digits[count - 1] == '0')
        --count;
    const int exponent = std::atoi(p + 1);

    // The exponent form: D[.DDD]e(+|-)XX, at least two exponent digits.
    char exp[40];
    char* e = exp;
    if (negative)
        *e++ = '-';
    *e++ = digits[0];
    if (count > 1) {
        *e++ = '.';
        std::memcpy(e, digits + 1, static_cast<size_t>(count - 1));
        e += count - 1;
    }
    e += std::snprintf(e, 8, "e%c%02d", exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);

    // The plain form. A whole number is written exactly, as std::to_chars does
    // for the plain form of values past the digits a double holds.
    char plain[400];
    char* f = plain;
    if (exponent >= count - 1) {
        f += std::snprintf(plain, sizeof plain, "%.0f", d);
    } else {
        if (negative)
            *f++ = '-';
        if (exponent < 0) {
            *f++ = '0';
            *f++ = '.';
            for (int i = -1; i > exponent; --i)
                *f++ = '0';
            std::memcpy(f, digits, static_cast<size_t>(count));
            f += count;
        } else {
            std::memcpy(f, digits, static_cast<size_t>(exponent + 1));
            f += exponent + 1;
            *f++ = '.';
            std::memcpy(f, digits + exponent + 1, static_cast<size_t>(count - exponent - 1));
            f += count - exponent - 1;
        }
    }
    // The shorter one; the plain one on a tie.
    const char* chosen = (f - plain) <= (e - exp) ? plain : exp;
    const size_t length = static_cast<size_t>(chosen == plain ? f - plain : e - exp);
    std::memcpy(first, chosen, length);
    return first + length;
}

} // namespace portable

// libstdc++ announces its floating-point overloads; the WebAssembly build's
// library has none, and announces nothing.
#if defined(__cpp_lib_to_chars)

bool parse(const char* first, const char* last, double& out)
{
    auto [ptr, ec] = std::from_chars(first, last, out);
    return ec == std::errc() && ptr == last;
}

char* writeShortest(char* first, double d) { return std::to_chars(first, first + 24, d).ptr; }

#else

bool parse(const char* first, const char* last, double& out) { return portable::parse(first, last, out); }
char* writeShortest(char* first, double d) { return portable::writeShortest(first, d); }

#endif

} // namespace decimal

#include "DecimalText.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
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

namespace {

// A compiler extension, in both compilers the application is built with.
__extension__ typedef unsigned __int128 uint128;

constexpr double kExactIntegers = 9007199254740992.0; // 2^53

constexpr int kMaxDecimals = 20;
constexpr auto kTens = [] {
    std::array<uint128, kMaxDecimals + 1> tens{};
    tens[0] = 1;
    for (int k = 1; k <= kMaxDecimals; ++k)
        tens[k] = tens[k - 1] * 10;
    return tens;
}();

// The shortest digits of a magnitude from about 0.0002 up to 2^53 (frames,
// colours, coordinates: nearly every number the application writes),
// worked out in 128-bit integers rather than with the C library's
// long-double formatting, which is slow where long double is done in
// software (the WebAssembly build). The magnitude is M / 2^L; for each count
// k of decimals, c is the k-decimal number nearest to it, and c reads back
// as the magnitude when it lies within half the gap to the neighbouring
// doubles. The first k for which it does gives the fewest digits, and the
// nearest text of that length, as the standard library writes. Ties, and
// magnitudes out of range, answer false and take the general way.
bool exactDigits(double magnitude, char* digits, int& count, int& exponent)
{
    int e2 = 0;
    const double fraction = std::frexp(magnitude, &e2); // in [0.5, 1)
    const auto M = static_cast<uint64_t>(std::ldexp(fraction, 53));
    const int L = 53 - e2;
    if (L < 0 || L > 64)
        return false;
    // Below a power of two the next double down is half as far as the next one up.
    const bool narrowBelow = M == (uint64_t(1) << 52);
    for (int k = 0; k <= kMaxDecimals; ++k) {
        // In units of 1 / (10^k 2^L): the magnitude is M 10^k, the text c is c 2^L
        // and half the gap to a neighbouring double is 10^k / 2.
        const uint128 scaled = uint128(M) * kTens[k];
        uint128 c = scaled >> L;
        if (L > 0) {
            const uint128 rest = scaled - (c << L);
            const uint128 half = uint128(1) << (L - 1);
            if (rest == half) {
                // Halfway between two texts of k decimals (0.25 at one):
                // when neither reads back, more decimals are needed; when
                // both might, which is nearer is the general way's to say.
                if (2 * half > kTens[k])
                    continue;
                return false;
            }
            if (rest > half)
                ++c;
        }
        if (c == 0)
            continue;
        const uint128 text = c << L;
        const bool below = text < scaled;
        const uint128 distance = below ? scaled - text : text - scaled;
        const uint128 measured = distance * (below && narrowBelow ? 4 : 2);
        if (measured == kTens[k])
            return false; // on the boundary: which way it reads is the general way's to say
        if (measured > kTens[k])
            continue;
        // at most seventeen digits: c fits in 64 bits
        auto whole = static_cast<uint64_t>(c);
        char reversed[24];
        int n = 0;
        for (; whole != 0; whole /= 10)
            reversed[n++] = static_cast<char>('0' + whole % 10);
        exponent = n - 1 - k;
        count = 0;
        while (n > 0)
            digits[count++] = reversed[--n];
        while (count > 1 && digits[count - 1] == '0')
            --count;
        return true;
    }
    return false;
}

char* writeExponent(char* out, int exponent)
{
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    const int e = exponent < 0 ? -exponent : exponent;
    if (e >= 100)
        *out++ = static_cast<char>('0' + e / 100);
    *out++ = static_cast<char>('0' + e / 10 % 10);
    *out++ = static_cast<char>('0' + e % 10);
    return out;
}

} // namespace

char* writeShortest(char* first, double d)
{
    if (d == 0) {
        if (std::signbit(d))
            *first++ = '-';
        *first++ = '0';
        return first;
    }
    const bool negative = d < 0;
    char digits[24] = {};
    int count = 0;
    int exponent = 0;
    if (!exactDigits(std::fabs(d), digits, count, exponent)) {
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
        const char* p = sci + (negative ? 1 : 0);
        for (; *p != 'e'; ++p)
            if (*p != '.')
                digits[count++] = *p;
        while (count > 1 && digits[count - 1] == '0')
            --count;
        exponent = std::atoi(p + 1);
    }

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
    e = writeExponent(e, exponent);

    // The plain form. A whole number is written exactly, as std::to_chars does
    // for the plain form of values past the digits a double holds.
    char plain[400];
    char* f = plain;
    if (exponent >= count - 1 && std::fabs(d) < kExactIntegers) {
        // below 2^53 the shortest digits padded with zeros are the value itself
        if (negative)
            *f++ = '-';
        std::memcpy(f, digits, static_cast<size_t>(count));
        f += count;
        for (int i = count - 1; i < exponent; ++i)
            *f++ = '0';
    } else if (exponent >= count - 1) {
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

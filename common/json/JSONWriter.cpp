#include "JSONWriter.h"

#include "DecimalText.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace json {

namespace {
// The bytes a string literal cannot hold as they are.
constexpr auto kMustEscape = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c)
        table[static_cast<size_t>(c)] = true;
    table['"'] = table['\\'] = true;
    return table;
}();

// How many bytes from the start need no escape; eight at a time, since
// snapshots quote thousands of short clean texts.
size_t cleanPrefix(const char* p, size_t n)
{
    constexpr uint64_t ones = 0x0101010101010101ULL;
    constexpr uint64_t highs = 0x8080808080808080ULL;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x;
        std::memcpy(&x, p + i, 8);
        uint64_t quote = x ^ (ones * '"');
        uint64_t backslash = x ^ (ones * '\\');
        uint64_t hit = ((x - ones * 0x20) & ~x) | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash);
        if (hit & highs)
            break;
    }
    while (i < n && !kMustEscape[static_cast<unsigned char>(p[i])])
        ++i;
    return i;
}

// `"s"` and then `suffix` unless it is 0, escaping as needed.
void appendQuotedWith(std::string& out, std::string_view s, char suffix)
{
    size_t clean = cleanPrefix(s.data(), s.size());
    if (clean == s.size()) {
        // Keys and short texts: one append of the whole quoted text rather
        // than a growth check per piece.
        char buf[64];
        if (s.size() + 3 <= sizeof buf) {
            char* d = buf;
            *d++ = '"';
            if (!s.empty())
                std::memcpy(d, s.data(), s.size());
            d += s.size();
            *d++ = '"';
            if (suffix)
                *d++ = suffix;
            out.append(buf, static_cast<size_t>(d - buf));
            return;
        }
        out.push_back('"');
        out.append(s.data(), s.size());
        out.push_back('"');
        if (suffix)
            out.push_back(suffix);
        return;
    }
    out.push_back('"');
    static const char* hex = "0123456789abcdef";
    out.append(s.data(), clean);
    const char* run = s.data() + clean;
    const char* end = s.data() + s.size();
    for (const char* p = run; p != end; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!kMustEscape[c])
            continue;
        out.append(run, static_cast<size_t>(p - run));
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
        run = p + 1;
    }
    out.append(run, static_cast<size_t>(end - run));
    out += '"';
    if (suffix)
        out.push_back(suffix);
}

// The shortest text of the fractional numbers seen lately: colours, alphas and
// frames repeat across the views of a screen, and a look-up here costs less
// than working the digits out again (most of all in the phone build, which has
// no floating-point to_chars). A screen switched to from the menu describes
// every view anew, and the digits took about 7 % of its time.
struct RecentNumber {
    uint64_t bits = ~uint64_t{0};  // a NaN: never looked up
    uint8_t length = 0;
    char text[31];
};
thread_local std::array<RecentNumber, 256> recentNumbers;

const RecentNumber& recentNumber(double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    // Multiplied so that the high bits mix all of them: simple fractions
    // (0.25, 0.5) differ only at the top and must not share a slot.
    RecentNumber& slot = recentNumbers[(bits * 0x9E3779B97F4A7C15ULL) >> 56];
    if (slot.bits != bits) {
        const char* end = decimal::writeShortest(slot.text, d);
        slot.bits = bits;
        slot.length = static_cast<uint8_t>(end - slot.text);
    }
    return slot;
}
} // namespace

void appendQuoted(std::string& out, std::string_view s) { appendQuotedWith(out, s, 0); }

void appendNumber(std::string& out, double d)
{
    Writer w(out);
    w.value(d);
}

std::string shortestDecimal(double d)
{
    std::string s;
    appendNumber(s, d);
    return s;
}

Writer::Writer(std::string& out) : out_(out)
{
    size_t n = out_.size();
    cur_ = end_ = out_.data() + n;
}

Writer::Writer(std::string& out, Overwrite) : out_(out), cur_(out_.data()), end_(out_.data() + out_.size()) {}

void Writer::grow(size_t n)
{
    size_t at = used();
    // Doubling keeps the zero fill of resize to the size of what is written.
    out_.resize(std::max(at + n, std::max<size_t>(out_.size() * 2, 256)));
    cur_ = out_.data() + at;
    end_ = out_.data() + out_.size();
}

namespace {
// The digits of 0 <= n < 100000, most significant first; answers the end.
char* writeSmall(char* d, unsigned n)
{
    const size_t len = n < 10 ? 1 : n < 100 ? 2 : n < 1000 ? 3 : n < 10000 ? 4 : 5;
    char* end = d + len;
    for (char* p = end; p != d; n /= 10)
        *--p = static_cast<char>('0' + n % 10);
    return end;
}
} // namespace

Writer& Writer::value(int n)
{
    if (n > -100000 && n < 100000) {
        separate();
        char* d = room(6);
        if (n < 0)
            *d++ = '-';
        cur_ = writeSmall(d, static_cast<unsigned>(n < 0 ? -n : n));
        return *this;
    }
    // Larger ones take the shortest form, as any other number does.
    return value(static_cast<double>(n));
}

Writer& Writer::value(double d)
{
    // Frames, counts and indexes are small whole numbers: the integer form is
    // the same text (below 1e5 the shortest form is never the exponent one).
    if (d > -1e5 && d < 1e5) {
        int i = static_cast<int>(d);
        if (static_cast<double>(i) == d && !(i == 0 && std::signbit(d)))
            return value(i);
    }
    separate();
    if (!std::isfinite(d)) {
        append("null", 4);
        return *this;
    }
    const RecentNumber& slot = recentNumber(d);
    append(slot.text, slot.length);
    return *this;
}

Writer& Writer::value(std::string_view s)
{
    separate();
    if (cleanPrefix(s.data(), s.size()) == s.size()) {
        char* d = room(s.size() + 2);
        *d++ = '"';
        std::memcpy(d, s.data(), s.size());
        d += s.size();
        *d++ = '"';
        cur_ = d;
        return *this;
    }
    throughString([s](std::string& out) { appendQuotedWith(out, s, 0); });
    return *this;
}

Writer& Writer::key(std::string_view k)
{
    value(k);
    *room(1) = ':';
    ++cur_;
    return *this;
}

Writer& Writer::rawMembers(std::string_view members)
{
    if (members.empty())
        return *this;
    separate();
    append(members.data(), members.size());
    return *this;
}

Writer& Writer::value(const Value& v)
{
    separate();
    throughString([&v](std::string& out) { v.dumpTo(out); });
    return *this;
}

} // namespace json

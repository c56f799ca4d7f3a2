/*
 * Turns JSON text into Value trees, reads and edits those trees, and writes them back as compact
 * text. Parsing is one recursive descent: Value::parse hands the text to a Parser, whose methods
 * share a single read position and throw ParseError with a byte offset at the first fault. Writing
 * goes two ways that rest on the same quoting and number code: dumpTo walks a tree and appends to
 * a string, while Writer puts values straight into a string that it enlarges ahead of its cursor.
 * Texts of recently written fractions are cached per thread, so the cache needs no lock.
 */
#include "JSON.h"

#include "DecimalText.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace json {

// The offset is kept as a number besides being part of the message, so it need not be read back
// out of the text.
ParseError::ParseError(const std::string& what, size_t offset)
    : std::runtime_error(what + " at offset " + std::to_string(offset)), offset_(offset) {}

namespace {

// Bounds the recursion, and with it the stack, on deeply nested input. The outermost value has
// depth 0, so 65 nested arrays parse if the innermost is empty, but an element inside that one
// would have depth 65 and is refused.
constexpr int kMaxDepth = 64;

// Offset of the first byte that starts no well-formed UTF-8 sequence, or npos.
size_t firstInvalidUTF8(std::string_view s);

// Works on a view, so the text must outlive the parser. The position is never rewound, which makes
// an instance good for one document.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // Accepts exactly one value with optional white space around it. For "1 2" the second
    // skipSpace stops at the 2, and the error names offset 2. Empty text fails inside parseValue.
    Value parseDocument()
    {
        skipSpace();
        Value v = parseValue(0);
        skipSpace();
        if (pos_ != text_.size())
            fail("unexpected text after the JSON value");
        return v;
    }

private:
    // Reports the current position. Where the fault began earlier, the methods throw ParseError
    // themselves with an offset they saved.
    [[noreturn]] void fail(const std::string& what) { throw ParseError(what, pos_); }

    void skipSpace()
    {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
                ++pos_;
            else
                break;
        }
    }

    // Moves past the word only on a full match, so after a misspelt literal the error still points
    // at its first letter. substr shortens at the end of the text, so a cut-off word simply
    // compares unequal.
    bool consume(std::string_view word)
    {
        if (text_.substr(pos_, word.size()) == word) {
            pos_ += word.size();
            return true;
        }
        return false;
    }

    // Chooses the kind of value from its first byte, which must not be white space: callers skip
    // it first. Text glued to a literal, as in "truex", is left for the caller, which finds x
    // where a separator or the end should be.
    Value parseValue(int depth)
    {
        // Checked before anything else, so scalars count towards the limit as containers do.
        if (depth > kMaxDepth)
            fail("nesting too deep");
        if (pos_ >= text_.size())
            fail("unexpected end of input");
        char c = text_[pos_];
        switch (c) {
        case '{': return parseObject(depth);
        case '[': return parseArray(depth);
        case '"': return Value(parseString());
        case 't': if (consume("true")) return Value(true); break;
        case 'f': if (consume("false")) return Value(false); break;
        case 'n': if (consume("null")) return Value(nullptr); break;
        default:
            if (c == '-' || (c >= '0' && c <= '9'))
                return parseNumber();
        }
        fail("unexpected character");
    }

    // Starts on the opening brace. Members keep the order of the text. After a comma the loop
    // demands another name, so {"a":1,} is refused.
    Value parseObject(int depth)
    {
        ++pos_;
        Value::Object members;
        skipSpace();
        if (pos_ < text_.size() && text_[pos_] == '}') {
            ++pos_;
            return Value(std::move(members));
        }
        while (true) {
            skipSpace();
            if (pos_ >= text_.size() || text_[pos_] != '"')
                fail("expected a member name");
            // Saved before parseString moves on, so that a duplicate is reported at its opening
            // quote.
            size_t keyAt = pos_;
            std::string key = parseString();
            for (const auto& m : members)
                if (m.first == key)
                    throw ParseError("duplicate member \"" + key + "\"", keyAt);
            skipSpace();
            if (pos_ >= text_.size() || text_[pos_] != ':')
                fail("expected ':'");
            ++pos_;
            skipSpace();
            Value v = parseValue(depth + 1);
            members.emplace_back(std::move(key), std::move(v));
            skipSpace();
            if (pos_ < text_.size() && text_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < text_.size() && text_[pos_] == '}') {
                ++pos_;
                return Value(std::move(members));
            }
            fail("expected ',' or '}'");
        }
    }

    // Starts on the opening bracket. An empty array needs its own test, since the loop insists on
    // a value; for the same reason a comma before the closing bracket fails in parseValue.
    Value parseArray(int depth)
    {
        ++pos_;
        Value::Array items;
        skipSpace();
        if (pos_ < text_.size() && text_[pos_] == ']') {
            ++pos_;
            return Value(std::move(items));
        }
        while (true) {
            skipSpace();
            items.push_back(parseValue(depth + 1));
            skipSpace();
            if (pos_ < text_.size() && text_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < text_.size() && text_[pos_] == ']') {
                ++pos_;
                return Value(std::move(items));
            }
            fail("expected ',' or ']'");
        }
    }

    // Escape errors point at the backslash that starts the escape.
    unsigned parseHex4(size_t escapeAt)
    {
        // Tested once for all four digits, so the loop can read without looking for the end.
        if (pos_ + 4 > text_.size())
            throw ParseError("truncated \\u escape", escapeAt);
        // Each digit shifts the earlier ones up by four bits: "00e9" gives 0, 0, 0xE, then 0xE9.
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = text_[pos_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f') v |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= unsigned(c - 'A' + 10);
            else throw ParseError("bad \\u escape", escapeAt);
        }
        return v;
    }

    // Picks the shortest form that holds cp and spreads its bits, six to each continuation byte:
    // 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC. cp must not be a surrogate; parseString has
    // already joined or refused those.
    static void appendUTF8(std::string& out, unsigned cp)
    {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    // Raw text between escapes; UTF-8 errors point at the first bad byte.
    void appendRun(std::string& out, size_t runStart)
    {
        // The run ends just before pos_, so the quote or backslash there is left out. Both are
        // ASCII and cannot lie inside a multi-byte sequence; one cut short by them is reported as
        // invalid.
        std::string_view run = text_.substr(runStart, pos_ - runStart);
        if (size_t bad = firstInvalidUTF8(run); bad != std::string_view::npos)
            throw ParseError("string is not valid UTF-8", runStart + bad);
        out.append(run);
    }

    // Starts on the opening quote and ends after the closing one. Ordinary bytes are only passed
    // over, then checked and copied as a run when an escape or the closing quote ends it.
    std::string parseString()
    {
        ++pos_;
        std::string out;
        size_t runStart = pos_;
        while (true) {
            if (pos_ >= text_.size())
                fail("unterminated string");
            // Unsigned, or bytes from 0x80 up could compare as negative and be taken for control
            // characters.
            unsigned char c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                appendRun(out, runStart);
                ++pos_;
                break;
            }
            if (c < 0x20)
                fail("control character in string");
            if (c != '\\') {
                ++pos_;
                continue;
            }
            // Flushed before the escape is decoded, to keep the output in order; runStart is then
            // set past the escape so its source text is not copied too.
            appendRun(out, runStart);
            size_t escapeAt = pos_;
            ++pos_;
            if (pos_ >= text_.size())
                fail("unterminated escape");
            char e = text_[pos_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned cp = parseHex4(escapeAt);
                if (cp >= 0xD800 && cp < 0xDC00) {
                    // Faulty digits in the second escape are reported at its own backslash, while
                    // a missing or unsuitable partner is reported at the first one.
                    size_t lowAt = pos_;
                    if (!consume("\\u"))
                        throw ParseError("unpaired surrogate", escapeAt);
                    unsigned lo = parseHex4(lowAt);
                    if (lo < 0xDC00 || lo >= 0xE000)
                        throw ParseError("unpaired surrogate", escapeAt);
                    // Each half carries ten bits. D83D and DE00 give 0x10000 + (0x3D << 10) +
                    // 0x200 = 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                } else if (cp >= 0xDC00 && cp < 0xE000) {
                    throw ParseError("unpaired surrogate", escapeAt);
                }
                appendUTF8(out, cp);
                break;
            }
            default:
                throw ParseError("bad escape", escapeAt);
            }
            runStart = pos_;
        }
        return out;
    }

    // Checks the JSON grammar by hand first and only then converts the span from start to pos_, so
    // the converter sees no form that JSON forbids.
    Value parseNumber()
    {
        size_t start = pos_;
        if (text_[pos_] == '-')
            ++pos_;
        if (pos_ >= text_.size())
            fail("bad number");
        // A leading zero stands alone. In "01" the number ends after the 0, and the caller then
        // refuses the 1.
        if (text_[pos_] == '0') {
            ++pos_;
        } else if (text_[pos_] >= '1' && text_[pos_] <= '9') {
            while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])))
                ++pos_;
        } else {
            fail("bad number");
        }
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            size_t digits = pos_;
            while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])))
                ++pos_;
            if (pos_ == digits)
                fail("bad number");
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-'))
                ++pos_;
            size_t digits = pos_;
            while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])))
                ++pos_;
            if (pos_ == digits)
                fail("bad number");
        }
        double d = 0;
        // A literal such as 1e999 is an error here rather than an infinity in the tree; the offset
        // is that of the number's first character.
        if (!decimal::parse(text_.data() + start, text_.data() + pos_, d) || !std::isfinite(d))
            throw ParseError("number out of range", start);
        return Value(d);
    }

    std::string_view text_;
    // Never exceeds text_.size(): each step forward follows a bounds check. substr in consume
    // depends on this, as it throws for a start beyond the end.
    size_t pos_ = 0;
};

// Asking for the wrong type is a mistake in the calling code, hence logic_error, whereas bad input
// gives ParseError, a runtime_error.
[[noreturn]] void wrongType(const char* wanted, Value::Type got)
{
    throw std::logic_error(std::string("JSON value is ") + Value::typeName(got) + ", not " + wanted);
}

} // namespace

namespace {
// Reads the sequence length from the lead byte, gathers the payload bits, then judges the
// resulting code point. A stray continuation byte matches no lead pattern and is returned at once.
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
        if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
        else return i;
        // The last byte needed is at i + n, so that index must lie inside s. A lone C3 at the end
        // gives i + 1 == size and is refused.
        if (i + size_t(n) >= s.size())
            return i;
        for (int k = 1; k <= n; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + size_t(k)]);
            if ((cc & 0xC0) != 0x80)
                return i;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses overlong forms, values above the Unicode range and encoded surrogates. C0 80,
        // for instance, decodes to 0, which fits in one byte.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF
            || (cp >= 0xD800 && cp < 0xE000))
            return i;
        i += size_t(n) + 1;
    }
    return std::string_view::npos;
}
} // namespace

bool isValidUTF8(std::string_view s) { return firstInvalidUTF8(s) == std::string_view::npos; }

// Counts the bytes that are not continuation bytes, so C3 A9 counts once. The result is the number
// of code points only if s is valid UTF-8, which is not checked here.
size_t codePointCount(std::string_view s)
{
    size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

// The names carry their article because wrongType sets them into a sentence: "JSON value is a
// number, not a string".
const char* Value::typeName(Type t)
{
    switch (t) {
    case Type::Null: return "null";
    case Type::Bool: return "a boolean";
    case Type::Number: return "a number";
    case Type::String: return "a string";
    case Type::Array: return "an array";
    case Type::Object: return "an object";
    }
    return "?";
}

// The bound is 2^53, itself excluded: below it a double holds every whole number exactly. NaN
// fails the floor comparison and infinity fails the bound.
bool Value::isInteger() const
{
    return type_ == Type::Number && std::floor(number_) == number_ && std::fabs(number_) < 9.007199254740992e15;
}

// These accessors never convert: a type mismatch throws, so test the type first where it is
// uncertain. The references point into this value and last no longer than its contents.
bool Value::asBool() const { if (type_ != Type::Bool) wrongType("a boolean", type_); return bool_; }
double Value::asNumber() const { if (type_ != Type::Number) wrongType("a number", type_); return number_; }
const std::string& Value::asString() const { if (type_ != Type::String) wrongType("a string", type_); return string_; }
const Value::Array& Value::asArray() const { if (type_ != Type::Array) wrongType("an array", type_); return array_; }
Value::Array& Value::asArray() { if (type_ != Type::Array) wrongType("an array", type_); return array_; }
const Value::Object& Value::asObject() const { if (type_ != Type::Object) wrongType("an object", type_); return object_; }
Value::Object& Value::asObject() { if (type_ != Type::Object) wrongType("an object", type_); return object_; }

// Gives null both for a missing key and for a value that is not an object. The pointer may dangle
// once members are added, since the storage can move.
const Value* Value::find(std::string_view key) const
{
    if (type_ != Type::Object)
        return nullptr;
    for (const auto& m : object_)
        if (m.first == key)
            return &m.second;
    return nullptr;
}

namespace {
// Shared answer for failed lookups. Being a null Value itself, it can be indexed again, so chained
// lookups through absent members end in null instead of throwing.
const Value kNull;
}

const Value& Value::operator[](std::string_view key) const
{
    const Value* v = find(key);
    return v ? *v : kNull;
}

const Value& Value::operator[](size_t index) const
{
    if (type_ != Type::Array || index >= array_.size())
        return kNull;
    return array_[index];
}

// A null value becomes an object on first use; other types throw from asObject. An existing key
// keeps its place and only its value changes, which preserves the uniqueness that comparison
// relies on.
void Value::set(std::string key, Value v)
{
    if (type_ == Type::Null)
        type_ = Type::Object;
    for (auto& m : asObject())
        if (m.first == key) {
            m.second = std::move(v);
            return;
        }
    object_.emplace_back(std::move(key), std::move(v));
}

// Null turns into an array here, as it turns into an object in set; other types throw.
void Value::push(Value v)
{
    if (type_ == Type::Null)
        type_ = Type::Array;
    asArray().push_back(std::move(v));
}

size_t Value::size() const
{
    if (type_ == Type::Array) return array_.size();
    if (type_ == Type::Object) return object_.size();
    return 0;
}

// Arrays compare in order, objects regardless of order. Numbers compare as doubles, so 0 equals -0
// and NaN differs from itself.
bool Value::operator==(const Value& o) const
{
    if (type_ != o.type_)
        return false;
    switch (type_) {
    case Type::Null: return true;
    case Type::Bool: return bool_ == o.bool_;
    case Type::Number: return number_ == o.number_;
    case Type::String: return string_ == o.string_;
    case Type::Array: return array_ == o.array_;
    case Type::Object:
        if (object_.size() != o.object_.size())
            return false;
        // One direction is enough: with equal sizes and unique keys, finding each member in the
        // other object leaves no extras there.
        for (const auto& m : object_) {
            const Value* other = o.find(m.first);
            if (!other || !(*other == m.second))
                return false;
        }
        return true;
    }
    return false;
}

Value Value::parse(std::string_view text) { return Parser(text).parseDocument(); }

std::string Value::dump() const
{
    std::string out;
    dumpTo(out);
    return out;
}

// Appends to one shared string through the whole recursion, so nested values need no strings of
// their own. Members come out in stored order, without white space.
void Value::dumpTo(std::string& out) const
{
    switch (type_) {
    case Type::Null: out += "null"; break;
    case Type::Bool: out += bool_ ? "true" : "false"; break;
    case Type::Number: appendNumber(out, number_); break;
    case Type::String: appendQuoted(out, string_); break;
    case Type::Array: {
        out += '[';
        bool first = true;
        for (const auto& v : array_) {
            if (!first) out += ',';
            first = false;
            v.dumpTo(out);
        }
        out += ']';
        break;
    }
    case Type::Object: {
        out += '{';
        bool first = true;
        for (const auto& m : object_) {
            if (!first) out += ',';
            first = false;
            appendQuoted(out, m.first);
            out += ':';
            m.second.dumpTo(out);
        }
        out += '}';
        break;
    }
    }
}

namespace {
// The bytes a string literal cannot hold as they are.
constexpr auto kMustEscape = [] {
    // Filled at compile time and indexed by unsigned byte. Bytes from 0x80 up stay false, so UTF-8
    // text passes through unescaped.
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
        // Sets a byte's top bit if it is below 0x20, a quote or a backslash. The XOR turns a match
        // into 0, and 0 - 1 gives 0xFF; the ~ terms drop bytes that already had the top bit. A
        // borrow can only mark neighbours of a real hit, so the test for the word as a whole is
        // exact.
        uint64_t hit = ((x - ones * 0x20) & ~x) | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash);
        if (hit & highs)
            break;
    }
    // Finds the exact byte within a word that had a hit, and also handles the last bytes that do
    // not fill a word.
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
            // An empty view may hold a null pointer, which memcpy must not be given even for zero
            // bytes.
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
    // Copies unescaped stretches whole: run marks the first byte not yet written, and each escape
    // flushes up to itself and restarts run just after.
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

// The shortest text of the fractional numbers seen lately: colours and alphas
// repeat across every view of a snapshot, and the shortest-form search is slow.
struct RecentNumber {
    uint64_t bits = ~uint64_t{0};  // a NaN: never looked up
    uint8_t length = 0;
    char text[31];
};
// Direct-mapped: the top eight bits of the mixed value choose one of 256 slots, and a new number
// simply replaces the old one.
thread_local std::array<RecentNumber, 256> recentNumbers;

// d must be finite, since an unused slot is marked with the bits of a NaN. Use the result before
// the next call, which may overwrite the same slot.
const RecentNumber& recentNumber(double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    // Multiplied so that the high bits mix all of them: simple fractions
    // (0.25, 0.5) differ only at the top and must not share a slot.
    RecentNumber& slot = recentNumbers[(bits * 0x9E3779B97F4A7C15ULL) >> 56];
    // Compares bits rather than values, so 0.0 and -0.0 stay apart and keep their own texts.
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

// Goes through the same path as numbers in a document, so NaN and infinity give "null".
std::string shortestDecimal(double d)
{
    std::string s;
    appendNumber(s, d);
    return s;
}

// Starts at the end of what out already holds, so new text follows it. With cur_ equal to end_, no
// space is free yet.
Writer::Writer(std::string& out) : out_(out)
{
    size_t n = out_.size();
    cur_ = end_ = out_.data() + n;
}

// Makes room for at least n more characters. Afterwards the string's size covers unwritten space
// too, and cur_ alone marks where the text ends. With 300 characters full and n = 10, the size
// becomes 600.
void Writer::grow(size_t n)
{
    size_t at = used();
    // Doubling keeps the zero fill of resize to the size of what is written.
    out_.resize(std::max(at + n, std::max<size_t>(out_.size() * 2, 256)));
    // resize may move the buffer, so both pointers are rebuilt from the offset taken before it.
    cur_ = out_.data() + at;
    end_ = out_.data() + out_.size();
}

namespace {
// The digits of 0 <= n < 100000, most significant first; answers the end.
char* writeSmall(char* d, unsigned n)
{
    const size_t len = n < 10 ? 1 : n < 100 ? 2 : n < 1000 ? 3 : n < 10000 ? 4 : 5;
    char* end = d + len;
    // Fills from the back, since n % 10 yields the last digit first: 407 writes 7, 0, 4. For 0 the
    // length is 1, so one '0' is still written.
    for (char* p = end; p != d; n /= 10)
        *--p = static_cast<char>('0' + n % 10);
    return end;
}
} // namespace

// The range is tested before the sign is changed, so -n cannot overflow. Values outside it go to
// the double overload, which does not send them back because its own integer path has the same
// limits.
Writer& Writer::value(int n)
{
    if (n > -100000 && n < 100000) {
        separate();
        // A minus sign and five digits at most.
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
        // The range test must precede this cast, which is undefined for values an int cannot hold;
        // NaN fails that test too. 3.0 goes on as 3, while 0.5 becomes 0, differs and falls
        // through. Negative zero is held back because an int would lose its sign.
        int i = static_cast<int>(d);
        if (static_cast<double>(i) == d && !(i == 0 && std::signbit(d)))
            return value(i);
    }
    // Called only now because value(int) calls it itself; earlier, whole numbers would get it
    // twice.
    separate();
    // JSON has no text for NaN or infinity. Leaving here also keeps them out of the cache.
    if (!std::isfinite(d)) {
        append("null", 4);
        return *this;
    }
    const RecentNumber& slot = recentNumber(d);
    append(slot.text, slot.length);
    return *this;
}

// Text without escapes goes straight into the buffer, its size known beforehand: the bytes plus
// two quotes. Otherwise the length is not known in advance, and the string-appending code does the
// work.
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

// A name is written as a string value, with the same separator and escaping, and then the colon.
Writer& Writer::key(std::string_view k)
{
    value(k);
    *room(1) = ':';
    ++cur_;
    return *this;
}

// Copies members as they stand, so they must already be valid JSON members joined by commas. Empty
// text returns before separate(), so that nothing is written for it.
Writer& Writer::rawMembers(std::string_view members)
{
    if (members.empty())
        return *this;
    separate();
    append(members.data(), members.size());
    return *this;
}

// One separator is handled for the whole tree; dumpTo places the commas inside it.
Writer& Writer::value(const Value& v)
{
    separate();
    throughString([&v](std::string& out) { v.dumpTo(out); });
    return *this;
}

} // namespace json

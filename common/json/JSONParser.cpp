// Text becomes a Value through the JSON library's event parser, so no tree of
// the library's own is built and thrown away. What the library accepts is
// standard JSON (well-formed UTF-8, escapes, surrogate pairs); this file adds
// what a Value promises beyond it: no duplicate member, a bounded nesting
// depth, finite numbers, and an error that names the offset of the fault.

#include "JSONValue.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

namespace json {

ParseError::ParseError(const std::string& what, size_t offset)
    : std::runtime_error(what + " at offset " + std::to_string(offset)), offset_(offset) {}

std::string ParseError::describeIn(std::string_view text) const
{
    const std::string_view before = text.substr(0, std::min(offset_, text.size()));
    size_t line = 1;
    for (char c : before)
        line += c == '\n' ? 1 : 0;
    const size_t lineStart = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
    return std::string("not valid JSON: ") + what() + " (line " + std::to_string(line) + ", column "
           + std::to_string(before.size() - lineStart + 1) + ")";
}

namespace {

constexpr size_t kMaxDepth = 64;

// Reads the text for the library and remembers how far it has read, so that
// faults the library does not see (a duplicate member, a number too large)
// still point at their place.
class TrackingIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackingIterator() = default;
    TrackingIterator(const char* p, const char** read) : p_(p), read_(read) {}
    reference operator*() const { return *p_; }
    TrackingIterator& operator++()
    {
        ++p_;
        *read_ = p_;
        return *this;
    }
    TrackingIterator operator++(int)
    {
        TrackingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const TrackingIterator& o) const { return p_ == o.p_; }

private:
    const char* p_ = nullptr;
    const char** read_ = nullptr;
};

// The library's message without its code and line prefix, and without the
// text it had read (the offset says where; the text may be long, and is what
// came in, bytes that are not UTF-8 included): "[json.exception.parse_error.101]
// parse error at line 1, column 4: syntax error while parsing value - invalid
// literal; last read: 'tru'" becomes "invalid literal".
std::string plainMessage(const std::string& what)
{
    std::string m = what;
    if (size_t code = m.find("] "); m.rfind("[json.exception", 0) == 0 && code != std::string::npos)
        m.erase(0, code + 2);
    if (size_t colon = m.find(": "); m.rfind("parse error", 0) == 0 && colon != std::string::npos)
        m.erase(0, colon + 2);
    if (size_t dash = m.find(" - "); m.rfind("syntax error", 0) == 0 && dash != std::string::npos)
        m.erase(0, dash + 3);
    if (size_t read = m.find("; last read: '"); read != std::string::npos) {
        const size_t expected = m.rfind("'; expected ");
        if (expected != std::string::npos && expected > read)
            m.erase(read, expected + 1 - read);
        else
            m.erase(read);
    }
    return m;
}

class Builder {
public:
    using json_t = nlohmann::json;

    Builder(std::string_view text, const char* const* read) : text_(text), read_(read) {}

    bool null() { return put(Value(nullptr)); }
    bool boolean(bool b) { return put(Value(b)); }
    bool number_integer(json_t::number_integer_t n)
    {
        // The library reads "-0" as the integer 0; the sign is part of the value.
        if (n == 0 && zeroIsNegative())
            return put(Value(-0.0));
        return put(Value(static_cast<double>(n)));
    }
    bool number_unsigned(json_t::number_unsigned_t n) { return put(Value(static_cast<double>(n))); }
    bool number_float(json_t::number_float_t d, const std::string& token)
    {
        if (!std::isfinite(d))
            return fail("number out of range", tokenStart(token));
        return put(Value(d));
    }
    bool string(std::string& s) { return put(Value(std::move(s))); }
    bool binary(json_t::binary_t&) { return fail("unexpected binary value", readSoFar()); }
    bool start_object(size_t) { return open(Value::object()); }
    bool key(std::string& k)
    {
        const Value::Object& members = stack_.back()->asObject();
        for (const auto& m : members)
            if (m.first == k)
                return fail("duplicate member \"" + k + "\"", keyStart());
        pendingKey_ = std::move(k);
        return true;
    }
    bool end_object() { stack_.pop_back(); return true; }
    bool start_array(size_t) { return open(Value::array()); }
    bool end_array() { stack_.pop_back(); return true; }
    bool parse_error(size_t position, const std::string& lastToken, const nlohmann::detail::exception& e)
    {
        if (e.id == kNumberOverflow)
            return fail("number out of range", tokenStart(lastToken));
        // The library counts characters read, the fault being the last one.
        return fail(plainMessage(e.what()), position > 0 ? position - 1 : 0);
    }

    static constexpr int kNumberOverflow = 406;

    Value take() { return std::move(root_); }
    const std::optional<ParseError>& error() const { return error_; }

private:
    bool fail(const std::string& what, size_t offset)
    {
        if (!error_)
            error_.emplace(what, offset);
        return false;
    }
    size_t readSoFar() const { return static_cast<size_t>(*read_ - text_.data()); }

    // A just-read member name ends at its closing quote, before what the
    // library has read; its opening quote is the first unescaped one back.
    size_t keyStart() const
    {
        size_t end = readSoFar();
        while (end > 0 && text_[end - 1] != '"')
            --end;
        size_t i = end - 1;
        while (i > 0) {
            --i;
            if (text_[i] != '"')
                continue;
            size_t backslashes = 0;
            while (i >= backslashes + 1 && text_[i - backslashes - 1] == '\\')
                ++backslashes;
            if (backslashes % 2 == 0)
                return i;
        }
        return 0;
    }
    // A number's text ends where the library stopped, or one before when it
    // read the next character to see the number end.
    size_t tokenStart(const std::string& token) const
    {
        size_t end = readSoFar();
        for (size_t back : {size_t{0}, size_t{1}})
            if (end >= token.size() + back && text_.substr(end - back - token.size(), token.size()) == token)
                return end - back - token.size();
        return end;
    }
    bool zeroIsNegative() const
    {
        size_t end = readSoFar();
        for (size_t back : {size_t{0}, size_t{1}})
            if (end >= 2 + back && text_.substr(end - back - 2, 2) == "-0")
                return true;
        return false;
    }

    bool open(Value v)
    {
        if (stack_.size() >= kMaxDepth + 1)
            return fail("nesting too deep", readSoFar() > 0 ? readSoFar() - 1 : 0);
        Value* placed = place(std::move(v));
        stack_.push_back(placed);
        return true;
    }
    bool put(Value v)
    {
        place(std::move(v));
        return true;
    }
    Value* place(Value v)
    {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Value& parent = *stack_.back();
        if (parent.isArray()) {
            parent.asArray().push_back(std::move(v));
            return &parent.asArray().back();
        }
        parent.asObject().emplace_back(std::move(pendingKey_), std::move(v));
        return &parent.asObject().back().second;
    }

    std::string_view text_;
    const char* const* read_;
    Value root_;
    // Containers being filled, outermost first; a child is only added to the
    // innermost, so the pointers stay valid while it is open.
    std::vector<Value*> stack_;
    std::string pendingKey_;
    std::optional<ParseError> error_;
};

} // namespace

Value Value::parse(std::string_view text)
{
    const char* read = text.data();
    Builder builder(text, &read);
    TrackingIterator first(text.data(), &read);
    TrackingIterator last(text.data() + text.size(), &read);
    const bool parsed = nlohmann::json::sax_parse(first, last, &builder) && !builder.error();
    // The library takes a NUL where it looks for the next token as the end of
    // the text, so "{}\0anything" would pass as "{}": the text is as long as
    // its length says, and a NUL there is a character that does not belong.
    const size_t nul = text.find('\0');
    if (nul != std::string_view::npos) {
        if (parsed)
            throw ParseError("unexpected NUL character; expected end of input", nul);
        if (builder.error() && builder.error()->offset() == nul
            && std::string_view(builder.error()->what()).find("unexpected end of input") != std::string_view::npos)
            throw ParseError("unexpected NUL character", nul);
    }
    if (!parsed) {
        if (builder.error())
            throw *builder.error();
        throw ParseError("not valid JSON", static_cast<size_t>(read - text.data()));
    }
    return builder.take();
}

} // namespace json

#pragma once
// A small JSON value, parser and streaming writer. The platform uses it for
// property lists (launch options, notification payloads), the settings file,
// the storyboard and the display's snapshots and events.

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace json {

class ParseError : public std::runtime_error {
public:
    ParseError(const std::string& what, size_t offset);
    size_t offset() const { return offset_; }

private:
    size_t offset_;
};

class Value {
public:
    enum class Type { Null, Bool, Number, String, Array, Object };
    using Array = std::vector<Value>;
    // Members keep the order they were written in; objects here are small.
    using Object = std::vector<std::pair<std::string, Value>>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : type_(Type::Bool), bool_(b) {}
    Value(int n) : type_(Type::Number), number_(n) {}
    Value(long n) : type_(Type::Number), number_(static_cast<double>(n)) {}
    Value(long long n) : type_(Type::Number), number_(static_cast<double>(n)) {}
    Value(unsigned long n) : type_(Type::Number), number_(static_cast<double>(n)) {}
    Value(double d) : type_(Type::Number), number_(d) {}
    Value(const char* s) : type_(Type::String), string_(s) {}
    Value(std::string s) : type_(Type::String), string_(std::move(s)) {}
    Value(std::string_view s) : type_(Type::String), string_(s) {}
    Value(Array a) : type_(Type::Array), array_(std::move(a)) {}
    Value(Object o) : type_(Type::Object), object_(std::move(o)) {}

    static Value object() { return Value(Object{}); }
    static Value array() { return Value(Array{}); }

    Type type() const { return type_; }
    bool isNull() const { return type_ == Type::Null; }
    bool isBool() const { return type_ == Type::Bool; }
    bool isNumber() const { return type_ == Type::Number; }
    bool isInteger() const;
    bool isString() const { return type_ == Type::String; }
    bool isArray() const { return type_ == Type::Array; }
    bool isObject() const { return type_ == Type::Object; }
    static const char* typeName(Type t);
    const char* typeName() const { return typeName(type_); }

    bool asBool() const;
    double asNumber() const;
    const std::string& asString() const;
    const Array& asArray() const;
    Array& asArray();
    const Object& asObject() const;
    Object& asObject();

    // Object access: find answers nullptr for a missing key.
    const Value* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Member or element access for reading: a missing one reads as null.
    const Value& operator[](std::string_view key) const;
    const Value& operator[](size_t index) const;
    const Value& operator[](int index) const { return (*this)[static_cast<size_t>(index)]; }
    void set(std::string key, Value v);
    void push(Value v);
    size_t size() const;

    bool operator==(const Value& other) const;

    static Value parse(std::string_view text);
    std::string dump() const;
    void dumpTo(std::string& out) const;

private:
    Type type_ = Type::Null;
    bool bool_ = false;
    double number_ = 0;
    std::string string_;
    Array array_;
    Object object_;
};

// Appends a JSON string literal for `s` (quoted and escaped) to `out`.
void appendQuoted(std::string& out, std::string_view s);
// Appends the shortest text that reads back as the same double.
void appendNumber(std::string& out, double d);
// The shortest decimal text that reads back as the same double.
std::string shortestDecimal(double d);
// True when `s` is well-formed UTF-8.
bool isValidUTF8(std::string_view s);
// Number of code points in a UTF-8 text.
size_t codePointCount(std::string_view s);

// A streaming writer: the fast path for snapshots, with no intermediate tree.
// It writes straight into `out`'s storage and sets `out` to the text written
// when it finishes (on `finish()` or when it is destroyed): until then `out`
// holds spare bytes at its end.
class Writer {
public:
    explicit Writer(std::string& out);
    ~Writer() { finish(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Trims `out` to what was written; writing may go on afterwards.
    void finish() { out_.resize(used()); end_ = cur_ = out_.data() + out_.size(); }

    Writer& beginObject() { open('{'); return *this; }
    Writer& endObject() { close('}'); return *this; }
    Writer& beginArray() { open('['); return *this; }
    Writer& endArray() { close(']'); return *this; }
    Writer& key(std::string_view k);
    // A key spelt in the code: a plain name, so it is written without the
    // escaping scan (a snapshot writes hundreds of them).
    template <size_t N>
    Writer& key(const char (&k)[N])
    {
        separate();
        char* d = room(N + 2);
        d[0] = '"';
        std::memcpy(d + 1, k, N - 1);
        d[N] = '"';
        d[N + 1] = ':';
        cur_ = d + N + 2;
        return *this;
    }
    Writer& null() { return word("null", 4); }
    Writer& value(bool b) { return b ? word("true", 4) : word("false", 5); }
    Writer& value(double d);
    Writer& value(int n);
    Writer& value(long n) { return value(static_cast<double>(n)); }
    Writer& value(unsigned long n) { return value(static_cast<double>(n)); }
    Writer& value(long long n) { return value(static_cast<double>(n)); }
    Writer& value(std::string_view s);
    Writer& value(const char* s) { return value(std::string_view(s)); }
    Writer& value(const std::string& s) { return value(std::string_view(s)); }
    Writer& value(const Value& v);
    // Members written before, without their braces.
    Writer& rawMembers(std::string_view members);
    // The text written since `mark()`, valid until the next write.
    size_t mark() const { return used(); }
    std::string_view since(size_t mark) const { return {out_.data() + mark, used() - mark}; }
    // An optional text: null when absent.
    Writer& optional(const std::string* s) { return s ? value(*s) : null(); }

    template <class T>
    Writer& field(std::string_view k, const T& v) { key(k); return value(v); }
    template <size_t N, class T>
    Writer& field(const char (&k)[N], const T& v) { key(k); return value(v); }

private:
    size_t used() const { return static_cast<size_t>(cur_ - out_.data()); }
    // Where the next `n` bytes go.
    char* room(size_t n)
    {
        if (static_cast<size_t>(end_ - cur_) < n)
            grow(n);
        return cur_;
    }
    void grow(size_t n);
    void append(const char* p, size_t n)
    {
        char* d = room(n);
        std::memcpy(d, p, n);
        cur_ = d + n;
    }
    // A comma goes before anything but the first member or element: what was
    // written last tells which, so no stack of open containers is kept.
    void separate()
    {
        if (depth_ == 0)
            return;
        char last = cur_[-1];
        if (last != '{' && last != '[' && last != ':') {
            *room(1) = ',';
            ++cur_;
        }
    }
    void open(char c)
    {
        separate();
        *room(1) = c;
        ++cur_;
        ++depth_;
    }
    void close(char c)
    {
        *room(1) = c;
        ++cur_;
        --depth_;
    }
    Writer& word(const char* w, size_t n)
    {
        separate();
        append(w, n);
        return *this;
    }
    // Hands `out_` to code that appends to a string, then takes it back.
    template <class F>
    void throughString(F&& f)
    {
        finish();
        f(out_);
        size_t n = out_.size();
        cur_ = out_.data() + n;
        end_ = cur_;
    }

    std::string& out_;
    char* cur_;
    char* end_;
    size_t depth_ = 0;
};

} // namespace json

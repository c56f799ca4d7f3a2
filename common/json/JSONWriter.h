#pragma once
// Writing JSON text: quoting, numbers in their shortest form, and the
// streaming writer the snapshots use.

#include "JSONValue.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace json {

// Appends a JSON string literal for `s` (quoted and escaped) to `out`.
void appendQuoted(std::string& out, std::string_view s);
// Appends the shortest text that reads back as the same double.
void appendNumber(std::string& out, double d);
// The shortest decimal text that reads back as the same double.
std::string shortestDecimal(double d);
// A streaming writer: the fast path for snapshots, with no intermediate tree.
// It writes straight into `out`'s storage and sets `out` to the text written
// when it finishes (on `finish()` or when it is destroyed): until then `out`
// holds spare bytes at its end.
class Writer {
public:
    explicit Writer(std::string& out);
    // Writes from the start of `out`, over the bytes it holds, and trims it
    // to what was written when it finishes: a buffer written again and again
    // (the snapshot at each version) is neither cleared nor filled anew
    // before each writing.
    struct Overwrite {};
    Writer(std::string& out, Overwrite);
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

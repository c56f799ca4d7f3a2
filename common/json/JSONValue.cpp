/*
 * Reading, building, comparing and writing out JSON values. The type tag decides which field holds
 * the content, so the `as` accessors check it and throw on a mismatch. `find` and the index
 * operators answer nullptr or a shared null instead. `set` and `push` turn a null value into a
 * container before going through the same checked accessors. `dumpTo` recurses through containers,
 * appending to one string.
 */
#include "JSONValue.h"

#include "JSONWriter.h"

#include <cmath>
#include <stdexcept>

namespace json {

namespace {
[[noreturn]] void wrongType(const char* wanted, Value::Type got)
{
    // The type names carry their article so that they fit here: "JSON value is a string, not a
    // number".
    throw std::logic_error(std::string("JSON value is ") + Value::typeName(got) + ", not " + wanted);
}

} // namespace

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

bool Value::isInteger() const
{
    // The bound is 2^53: from there on a double can't tell neighbouring integers apart, as 2^53 +
    // 1 rounds to 2^53. It also turns away infinities, which equal their own floor; NaN fails the
    // comparisons.
    return type_ == Type::Number && std::floor(number_) == number_ && std::fabs(number_) < 9.007199254740992e15;
}

bool Value::asBool() const { if (type_ != Type::Bool) wrongType("a boolean", type_); return bool_; }
double Value::asNumber() const { if (type_ != Type::Number) wrongType("a number", type_); return number_; }
const std::string& Value::asString() const { if (type_ != Type::String) wrongType("a string", type_); return string_; }
const Value::Array& Value::asArray() const { if (type_ != Type::Array) wrongType("an array", type_); return array_; }
Value::Array& Value::asArray() { if (type_ != Type::Array) wrongType("an array", type_); return array_; }
const Value::Object& Value::asObject() const { if (type_ != Type::Object) wrongType("an object", type_); return object_; }
Value::Object& Value::asObject() { if (type_ != Type::Object) wrongType("an object", type_); return object_; }

const Value* Value::find(std::string_view key) const
{
    if (type_ != Type::Object)
        return nullptr;
    // A linear search, so the first member wins if an object was built with a repeated key.
    for (const auto& m : object_)
        if (m.first == key)
            return &m.second;
    return nullptr;
}

namespace {
// Shared by failed look-ups, so a chain such as v["a"]["b"][0] reads as null wherever it breaks
// off.
const Value kNull;
}

const Value& Value::operator[](std::string_view key) const
{
    const Value* v = find(key);
    return v ? *v : kNull;
}

const Value& Value::operator[](size_t index) const
{
    // A negative int index arrives here converted to a huge size_t, so it reads as null too.
    if (type_ != Type::Array || index >= array_.size())
        return kNull;
    return array_[index];
}

void Value::set(std::string key, Value v)
{
    if (type_ == Type::Null)
        type_ = Type::Object;
    // `asObject` throws for anything that is neither null nor an object, before a member is
    // touched.
    for (auto& m : asObject())
        if (m.first == key) {
            // Replacing in place keeps the member's position; only new keys go to the end.
            m.second = std::move(v);
            return;
        }
    object_.emplace_back(std::move(key), std::move(v));
}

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
        // Looked up by key, so {"a":1,"b":2} equals {"b":2,"a":1}; arrays compare in order.
        for (const auto& m : object_) {
            const Value* other = o.find(m.first);
            if (!other || !(*other == m.second))
                return false;
        }
        return true;
    }
    return false;
}

std::string Value::dump() const
{
    std::string out;
    dumpTo(out);
    return out;
}

void Value::dumpTo(std::string& out) const
{
    switch (type_) {
    case Type::Null: out += "null"; break;
    case Type::Bool: out += bool_ ? "true" : "false"; break;
    // `appendNumber` writes NaN and infinities as null, so those don't read back as numbers.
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

} // namespace json

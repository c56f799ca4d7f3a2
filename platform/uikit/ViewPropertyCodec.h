/*
 * Gives each type a view property can hold a type name, a decode from the storyboard, a write to
 * the snapshot and a test for emptiness. decodeMember in ViewProperty.h picks the codec by the
 * setter's parameter type, or by the member's type when there is no setter, and assigns only when
 * decode returns a value, so nullopt leaves the view as it was. describeMember picks it by the
 * member's type and consults empty before write only for properties declared as omitted when
 * empty.
 */
#pragma once
// How a view property's value of each type is read from the storyboard and
// written to the snapshot.

#include "NSCoder.h"
#include "UIImage.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Declared but not defined, so a property whose type has no specialization below fails to compile.
template <class T>
struct ViewPropertyCodec;

template <>
struct ViewPropertyCodec<std::string> {
    static constexpr std::string_view type = "string";
    static std::optional<std::string> decode(NSCoder& c, std::string_view a) { return c.decodeString(a); }
    static void write(json::Writer& w, const std::string& v) { w.value(v); }
    static bool empty(const std::string& v) { return v.empty(); }
};
template <>
struct ViewPropertyCodec<double> {
    static constexpr std::string_view type = "number";
    static std::optional<double> decode(NSCoder& c, std::string_view a) { return c.decodeNumber(a); }
    static void write(json::Writer& w, double v) { w.value(v); }
    static bool empty(double v) { return v == 0; }
};
template <>
struct ViewPropertyCodec<int> {
    static constexpr std::string_view type = "integer";
    static std::optional<int> decode(NSCoder& c, std::string_view a)
    {
        // A fraction is cut toward zero: 2.9 becomes 2 and -2.9 becomes -2. The cut value must fit
        // an int, since the cast is undefined outside that range.
        auto n = c.decodeNumber(a);
        return n ? std::optional<int>(static_cast<int>(*n)) : std::nullopt;
    }
    static void write(json::Writer& w, int v) { w.value(v); }
    static bool empty(int v) { return v == 0; }
};
template <>
struct ViewPropertyCodec<long> {
    static constexpr std::string_view type = "integer";
    static std::optional<long> decode(NSCoder& c, std::string_view a)
    {
        auto n = c.decodeNumber(a);
        return n ? std::optional<long>(static_cast<long>(*n)) : std::nullopt;
    }
    static void write(json::Writer& w, long v) { w.value(v); }
    static bool empty(long v) { return v == 0; }
};
template <>
struct ViewPropertyCodec<bool> {
    static constexpr std::string_view type = "bool";
    static std::optional<bool> decode(NSCoder& c, std::string_view a) { return c.decodeBool(a); }
    static void write(json::Writer& w, bool v) { w.value(v); }
    static bool empty(bool v) { return !v; }
};
template <>
struct ViewPropertyCodec<UIColor> {
    static constexpr std::string_view type = "colour";
    static std::optional<UIColor> decode(NSCoder& c, std::string_view a) { return c.decodeColor(a); }
    static void write(json::Writer& w, const UIColor& v) { v.describe(w); }
    // A colour has no empty value, so declaring such a property as omitted when empty changes
    // nothing: it is still written.
    static bool empty(const UIColor&) { return false; }
};
template <>
struct ViewPropertyCodec<CGRect> {
    static constexpr std::string_view type = "frame";
    static std::optional<CGRect> decode(NSCoder& c, std::string_view a) { return c.decodeFrame(a); }
    static void write(json::Writer& w, const CGRect& f)
    {
        // Four bare numbers whose order is their only label: a frame at (10, 20) sized 300 by 44
        // is written as [10,20,300,44].
        w.beginArray().value(f.origin.x).value(f.origin.y).value(f.size.width).value(f.size.height).endArray();
    }
    static bool empty(const CGRect&) { return false; }
};
template <>
struct ViewPropertyCodec<std::vector<std::string>> {
    static constexpr std::string_view type = "strings";
    static std::optional<std::vector<std::string>> decode(NSCoder& c, std::string_view a) { return c.decodeStrings(a); }
    static void write(json::Writer& w, const std::vector<std::string>& v)
    {
        w.beginArray();
        for (const auto& s : v)
            w.value(s);
        w.endArray();
    }
    static bool empty(const std::vector<std::string>& v) { return v.empty(); }
};
// An image is named in both; one the storyboard names must exist.
template <>
struct ViewPropertyCodec<UIImagePtr> {
    static constexpr std::string_view type = "image";
    static std::optional<UIImagePtr> decode(NSCoder& c, std::string_view a)
    {
        auto image = c.decodeImage(a);
        // An empty result must become nullopt. Wrapped as it is, it would count as a value, and
        // decodeMember would overwrite the view's image with it.
        return image ? std::optional<UIImagePtr>(std::move(image)) : std::nullopt;
    }
    static void write(json::Writer& w, const UIImagePtr& v)
    {
        // describeMember has already written the key, so an unset image still needs a value after
        // it.
        if (v)
            w.value(v->name());
        else
            w.null();
    }
    static bool empty(const UIImagePtr& v) { return !v; }
};
// Unset values are left out of the snapshot.
template <class T>
struct ViewPropertyCodec<std::optional<T>> {
    static constexpr std::string_view type = ViewPropertyCodec<T>::type;
    // Returns the inner type's optional, not an optional of an optional; decodeMember then assigns
    // the plain value, which sets the member.
    static std::optional<T> decode(NSCoder& c, std::string_view a) { return ViewPropertyCodec<T>::decode(c, a); }
    // Dereferences without a test, so v must be set. describeMember ensures that through empty
    // only when the property is omitted when empty, as viewproperty::optional declares it.
    static void write(json::Writer& w, const std::optional<T>& v) { ViewPropertyCodec<T>::write(w, *v); }
    static bool empty(const std::optional<T>& v) { return !v; }
};

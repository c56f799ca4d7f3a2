#pragma once
// One property of a view class as every reader of it knows it: its name and
// type, what a new view holds, the storyboard attribute that sets it, the
// snapshot field that carries it and the protocol version that added that
// field. A class states its properties once, in its own source file
// (ViewClass); the storyboard's decoding and attribute check, the snapshot's
// fields and the documents' checks all read that one list.

#include "ViewPropertyCodec.h"

#include <string>
#include <string_view>
#include <type_traits>

class UIView;

struct ViewProperty {
    using Decode = void (*)(UIView&, NSCoder&, const ViewProperty&);
    using Describe = void (*)(const UIView&, json::Writer&, const ViewProperty&);

    std::string_view name;
    std::string_view type;
    // The field's JSON on a new view; empty when a new view leaves it out.
    std::string_view defaultValue;
    // Empty when the storyboard does not set it.
    std::string_view attribute;
    // Empty when no snapshot carries it.
    std::string_view field;
    int version = 1;
    // Null: the storyboard reads the attribute itself (class, action, subviews).
    Decode decode = nullptr;
    // Null: the view's structure writes the field (children, rows, covered).
    Describe describe = nullptr;
    // Left out of the snapshot while empty, false or unset.
    bool omittedWhenEmpty = false;
    // Writes `"field":`, spelt at compile time as a hand-written key is.
    json::Writer& (*writeKey)(json::Writer&) = nullptr;
};

namespace viewproperty {

// A property's name as a template argument, so that its key is written
// from a constant, as the snapshot's other keys are.
template <size_t N>
struct Name {
    char text[N];
    constexpr Name(const char (&s)[N])
    {
        for (size_t i = 0; i < N; ++i)
            text[i] = s[i];
    }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

template <Name N>
json::Writer& writeKey(json::Writer& w)
{
    return w.key(N.text);
}

template <auto Member>
struct MemberOf;
template <class C, class T, T C::*M>
struct MemberOf<M> {
    using Class = C;
    using Type = T;
};

template <auto Setter>
struct SetterOf;
template <class C, class P, void (C::*S)(P)>
struct SetterOf<S> {
    using Type = std::remove_cvref_t<P>;
};

template <auto Member, auto Setter>
void decodeMember(UIView& view, NSCoder& coder, const ViewProperty& p)
{
    using V = typename MemberOf<Member>::Class;
    if constexpr (std::is_same_v<decltype(Setter), std::nullptr_t>) {
        using T = typename MemberOf<Member>::Type;
        if (auto v = ViewPropertyCodec<T>::decode(coder, p.attribute))
            static_cast<V&>(view).*Member = std::move(*v);
    } else {
        using T = typename SetterOf<Setter>::Type;
        if (auto v = ViewPropertyCodec<T>::decode(coder, p.attribute))
            (static_cast<V&>(view).*Setter)(std::move(*v));
    }
}

template <Name N, auto Member, bool OmittedWhenEmpty>
void describeMember(const UIView& view, json::Writer& w, const ViewProperty&)
{
    using V = typename MemberOf<Member>::Class;
    using Codec = ViewPropertyCodec<typename MemberOf<Member>::Type>;
    const auto& v = static_cast<const V&>(view).*Member;
    if (OmittedWhenEmpty && Codec::empty(v))
        return;
    w.key(N.text);
    Codec::write(w, v);
}

// Which documents know the property: the storyboard by `attribute`, the
// snapshot by `field`; the snapshot's is always the property's own name.
struct Names {
    std::string_view attribute;
    std::string_view field;
};
inline constexpr std::string_view kNone = "-";
// A name `Names` gives: the property's own when left empty, none for kNone.
constexpr std::string_view named(std::string_view given, std::string_view name)
{
    return given.empty() ? name : given == kNone ? std::string_view() : given;
}

// A member that the storyboard sets (through `Setter` when given, which
// keeps the setter's rules) and that the snapshot carries, both under the
// property's name unless `names` says otherwise (kNone: not there at all).
template <Name N, auto Member, auto Setter = nullptr, bool OmittedWhenEmpty = false>
ViewProperty value(std::string_view defaultValue, Names names = {}, int version = 1)
{
    using Codec = ViewPropertyCodec<typename MemberOf<Member>::Type>;
    ViewProperty p;
    p.name = N.view();
    p.type = Codec::type;
    p.defaultValue = defaultValue;
    p.attribute = named(names.attribute, p.name);
    p.field = named(names.field, p.name);
    p.version = version;
    p.decode = p.attribute.empty() ? nullptr : &decodeMember<Member, Setter>;
    p.describe = p.field.empty() ? nullptr : &describeMember<N, Member, OmittedWhenEmpty>;
    p.omittedWhenEmpty = OmittedWhenEmpty;
    p.writeKey = &writeKey<N>;
    return p;
}

// The same, carried by the snapshot and left out while empty, false or unset.
template <Name N, auto Member, auto Setter = nullptr>
ViewProperty optional(Names names = {}, int version = 1)
{
    return value<N, Member, Setter, true>("", names, version);
}

// A member the snapshot carries and the storyboard does not set: state the
// view keeps (a search bar's editing, a row's place).
template <Name N, auto Member>
ViewProperty state(std::string_view defaultValue, int version = 1)
{
    return value<N, Member>(defaultValue, {kNone, ""}, version);
}

// A property read or written by code of its own; `describe` writes the key
// with the property's writeKey.
template <Name N>
ViewProperty custom(std::string_view type, std::string_view defaultValue, Names names, ViewProperty::Decode decode,
                    ViewProperty::Describe describe, int version = 1)
{
    ViewProperty p;
    p.name = N.view();
    p.type = type;
    p.defaultValue = defaultValue;
    p.attribute = named(names.attribute, p.name);
    p.field = named(names.field, p.name);
    p.version = version;
    p.decode = decode;
    p.describe = describe;
    p.writeKey = &writeKey<N>;
    return p;
}

} // namespace viewproperty

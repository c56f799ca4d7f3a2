#pragma once
// A view class's declaration: its properties, once, after those of the class
// it derives from. Each class states it in its own source file,
//     const ViewClass& UILabel::declaration()
//     {
//         static const ViewClass declared{"UILabel", &UIView::declaration(), {
//             viewproperty::value<"text", &UILabel::text_, &UILabel::setText>(R"("")"),
//             ...
// and the view's storyboard attributes, its snapshot fields and the
// storyboard's check of a node's attributes all come from it.

#include "ViewProperty.h"

#include <initializer_list>
#include <string_view>
#include <vector>

class ViewClass {
public:
    ViewClass(std::string_view name, const ViewClass* base, std::initializer_list<ViewProperty> own);
    ViewClass(const ViewClass&) = delete;
    ViewClass& operator=(const ViewClass&) = delete;

    std::string_view name() const { return name_; }
    const ViewClass* base() const { return base_; }
    // The class's own properties, in the order the snapshot writes them.
    const std::vector<ViewProperty>& ownProperties() const { return own_; }
    // The property a storyboard attribute sets, in this class or a base.
    const ViewProperty* attribute(std::string_view name) const;

    // Stops at a node's first attribute that no property of the class takes.
    void checkAttributes(const NSCoder& coder) const;
    // Sets what the node's attributes say, base class first.
    void decode(UIView& view, NSCoder& coder) const;
    // Writes the fields a snapshot carries for the view, base class first.
    void describe(const UIView& view, json::Writer& w) const
    {
        for (const ViewProperty* p : describers_)
            p->describe(view, w, *p);
    }
    // The same, noting where each property's bytes end (from `from`).
    void describe(const UIView& view, json::Writer& w, size_t from, std::vector<uint32_t>& ends) const
    {
        ends.clear();
        for (const ViewProperty* p : describers_) {
            p->describe(view, w, *p);
            ends.push_back(static_cast<uint32_t>(w.mark() - from));
        }
    }
    // The properties a snapshot describes, in that order.
    const std::vector<const ViewProperty*>& describedProperties() const { return describers_; }

private:
    std::string_view name_;
    const ViewClass* base_;
    std::vector<ViewProperty> own_;
    // Every class's property at once, base first: a snapshot walks these for
    // every view it describes anew.
    std::vector<const ViewProperty*> describers_;
    std::vector<const ViewProperty*> decoders_;
};

/*
 * Flattens a view class's inheritance chain once, at construction, into base-first lists of the
 * properties to decode and to describe, while attribute lookup walks the chain itself from derived
 * to base.
 */
#include "ViewClass.h"

ViewClass::ViewClass(std::string_view name, const ViewClass* base, std::initializer_list<ViewProperty> own)
    : name_(name), base_(base), own_(own)
{
    if (base_) {
        describers_ = base_->describers_;
        decoders_ = base_->decoders_;
    }
    // The lists hold addresses of elements of own_, and derived classes copy them, so own_ must
    // not change after this and a base must outlive its derived classes.
    for (const ViewProperty& p : own_) {
        if (p.describe)
            describers_.push_back(&p);
        if (p.decode)
            decoders_.push_back(&p);
    }
}

const ViewProperty* ViewClass::attribute(std::string_view name) const
{
    for (const ViewClass* c = this; c; c = c->base_)
        for (const ViewProperty& p : c->own_)
            if (p.attribute == name)
                return &p;
    return nullptr;
}

void ViewClass::checkAttributes(const NSCoder& coder) const
{
    for (const auto& [key, value] : coder.node().asObject()) {
        (void)value;
        if (!attribute(key))
            coder.fail("unknown attribute \"" + key + "\"");
    }
}

void ViewClass::decode(UIView& view, NSCoder& coder) const
{
    for (const ViewProperty* p : decoders_)
        p->decode(view, coder, *p);
}

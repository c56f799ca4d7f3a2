#include "UIBarButtonItem.h"

#include "ClassRegistry.h"
#include "NSCoder.h"
#include "ViewClass.h"
#include "UserEvent.h"

void UIBarButtonItem::tap()
{
    // With either the action or the target unset, a tap does nothing.
    if (action_ && target_)
        action_.invoke(target_, this);
}

void UIBarButtonItem::handleEvent(const UserEvent& event)
{
    if (!event.is("tap"))
        return UIView::handleEvent(event);
    tap();
}

const ViewClass& UIBarButtonItem::viewClass() const { return declaration(); }

const ViewClass& UIBarButtonItem::declaration()
{
    using namespace viewproperty;
    static const ViewClass declared{"UIBarButtonItem", &UIView::declaration(), {
        value<"title", &UIBarButtonItem::title_, &UIBarButtonItem::setTitle>(R"("")"),
        value<"image", &UIBarButtonItem::image_, &UIBarButtonItem::setImage>("null"),
        // The navigation item files it by the list it is in.
        state<"side", &UIBarButtonItem::side_>(R"("right")"),
        // Null while unset, where any other view leaves it out: the bar's tint applies.
        custom<"tintColor">("colour or null", "null", {kNone, ""}, nullptr,
               [](const UIView& v, json::Writer& w, const ViewProperty& p) {
                   if (!v.tintColor())
                       p.writeKey(w).null();
               }),
    }};
    return declared;
}

REGISTER_VIEW(UIBarButtonItem)

/*
 * Turns a tap event into the button's TouchUpInside actions and declares the attributes that a
 * storyboard may set and a snapshot shows.
 */
#include "UIButton.h"

#include "ClassRegistry.h"
#include "NSCoder.h"
#include "ViewClass.h"
#include "UserEvent.h"

void UIButton::handleEvent(const UserEvent& event)
{
    if (!event.is("tap"))
        return UIControl::handleEvent(event);
    // There is no else below: the code counts on refuseEvent not returning, so that a disabled
    // button sends nothing.
    if (!isEnabled())
        refuseEvent("target \"" + event.target() + "\" is not enabled");
    sendActionsForControlEvents(UIControlEvents::TouchUpInside);
}

const ViewClass& UIButton::viewClass() const { return declaration(); }

const ViewClass& UIButton::declaration()
{
    using namespace viewproperty;
    static const ViewClass declared{"UIButton", &UIView::declaration(), {
        value<"title", &UIButton::title_, &UIButton::setTitle>(R"("")"),
        value<"image", &UIButton::image_, &UIButton::setImage>("null"),
        // A system button draws its image in its tint unless the image asks for its own colours.
        custom<"templateRendering">("bool", "", {kNone, ""}, nullptr,
               [](const UIView& v, json::Writer& w, const ViewProperty& p) {
                   // Automatic and AlwaysTemplate both give true and AlwaysOriginal gives false;
                   // without an image the key is left out.
                   if (const auto& image = static_cast<const UIButton&>(v).image_)
                       p.writeKey(w).value(image->renderingMode() != UIImageRenderingMode::AlwaysOriginal);
               }),
        optional<"titleColor", &UIButton::titleColor_, &UIButton::setTitleColor>(),
    }};
    return declared;
}

REGISTER_VIEW(UIButton)

/*
 * Reads a button's title, image and title colour from a coder, writes them into the snapshot, and
 * turns a tap into TouchUpInside actions through UIControl.
 */
#include "UIButton.h"

#include "ClassRegistry.h"
#include "NSCoder.h"
#include "UserEvent.h"

void UIButton::describeFields(json::Writer& w) const
{
    w.field("title", title_);
    describeImageName(w, image_);
    // A system button draws its image in its tint unless the image asks for its own colours.
    if (image_)
        w.field("templateRendering", image_->renderingMode() != UIImageRenderingMode::AlwaysOriginal);
    // The key is written only once a title colour was set.
    if (titleColor_) {
        w.key("titleColor");
        titleColor_->describe(w);
    }
}

void UIButton::decode(NSCoder& coder)
{
    UIControl::decode(coder);
    if (auto t = coder.decodeString("title"))
        setTitle(*t);
    if (auto image = coder.decodeImage("image"))
        setImage(image);
    if (auto c = coder.decodeColor("titleColor"))
        setTitleColor(*c);
}

void UIButton::handleEvent(const UserEvent& event)
{
    if (!event.is("tap"))
        return UIControl::handleEvent(event);
    // sendActionsForControlEvents does not look at the enabled flag, so the check has to come
    // before it.
    if (!isEnabled())
        refuseEvent("target \"" + event.target() + "\" is not enabled");
    sendActionsForControlEvents(UIControlEvents::TouchUpInside);
}

REGISTER_VIEW(UIButton)

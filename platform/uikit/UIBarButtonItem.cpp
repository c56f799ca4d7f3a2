/*
 * Turns a tap event into one call of the item's action on its target, with the item as sender, and
 * leaves other events to UIView.
 */
#include "UIBarButtonItem.h"

#include "ClassRegistry.h"
#include "NSCoder.h"
#include "UserEvent.h"

void UIBarButtonItem::tap()
{
    // With either the action or the target unset, a tap does nothing.
    if (action_ && target_)
        action_.invoke(target_, this);
}

void UIBarButtonItem::describeFields(json::Writer& w) const
{
    w.field("title", title_);
    describeImageName(w, image_);
    w.field("side", side_);
    if (!tintColor())
        w.key("tintColor").null();
}

void UIBarButtonItem::decode(NSCoder& coder)
{
    UIView::decode(coder);
    if (auto t = coder.decodeString("title"))
        setTitle(*t);
    if (auto image = coder.decodeImage("image"))
        setImage(image);
}

void UIBarButtonItem::handleEvent(const UserEvent& event)
{
    if (!event.is("tap"))
        return UIView::handleEvent(event);
    tap();
}

REGISTER_VIEW(UIBarButtonItem)

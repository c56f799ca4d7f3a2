/*
 * Turns a segment event into a new selection and a ValueChanged action, after checking the index
 * against the segments.
 */
#include "UISegmentedControl.h"

#include "ClassRegistry.h"
#include "NSCoder.h"
#include "ViewClass.h"
#include "UserEvent.h"

void UISegmentedControl::choose(long index)
{
    // A new control starts at index 0, so choosing segment 0 first sends nothing.
    if (index == selected_)
        return;
    selected_ = index;
    setNeedsDescription();
    // Sent after the change, so a handler reads the new index.
    sendActionsForControlEvents(UIControlEvents::ValueChanged);
}

bool UISegmentedControl::acceptsEvent(std::string_view type) const { return type == "segment" || UIControl::acceptsEvent(type); }

void UISegmentedControl::handleEvent(const UserEvent& event)
{
    if (!event.is("segment"))
        return UIControl::handleEvent(event);
    long index = event.integer("index");
    // With three segments 0 to 2 pass and 3 is refused; with none, every index is. The call after
    // this relies on refuseEvent not returning.
    if (index < 0 || index >= static_cast<long>(segments_.size()))
        refuseEvent("segment " + std::to_string(index) + " is out of range: the control has " + std::to_string(segments_.size()) + " segments");
    choose(index);
}

const ViewClass& UISegmentedControl::viewClass() const { return declaration(); }

const ViewClass& UISegmentedControl::declaration()
{
    using namespace viewproperty;
    static const ViewClass declared{"UISegmentedControl", &UIView::declaration(), {
        value<"segments", &UISegmentedControl::segments_, &UISegmentedControl::setSegments>("[]"),
        // Setting it from the storyboard sends no action.
        value<"selectedIndex", &UISegmentedControl::selected_, &UISegmentedControl::setSelectedSegmentIndex>("0"),
    }};
    return declared;
}

REGISTER_VIEW(UISegmentedControl)

/*
 * Lets a user event pick one of a row of segments and reports the change as a control action. The
 * event's index is checked first, then choose stores it and sends ValueChanged.
 */
#include "UISegmentedControl.h"

#include "ClassRegistry.h"
#include "NSCoder.h"
#include "UserEvent.h"

void UISegmentedControl::choose(long index)
{
    // With segment 1 selected, choose(1) sends nothing, while choose(2) sends one action.
    if (index == selected_)
        return;
    selected_ = index;
    setNeedsDescription();
    sendActionsForControlEvents(UIControlEvents::ValueChanged);
}

void UISegmentedControl::describeFields(json::Writer& w) const
{
    w.key("segments").beginArray();
    for (const auto& s : segments_)
        w.value(s);
    w.endArray();
    w.field("selectedIndex", selected_);
}

void UISegmentedControl::decode(NSCoder& coder)
{
    UIControl::decode(coder);
    if (auto s = coder.decodeStrings("segments"))
        setSegments(*s);
    if (auto i = coder.decodeNumber("selectedIndex"))
        setSelectedSegmentIndex(static_cast<long>(*i));
}

bool UISegmentedControl::acceptsEvent(std::string_view type) const { return type == "segment" || UIControl::acceptsEvent(type); }

void UISegmentedControl::handleEvent(const UserEvent& event)
{
    if (!event.is("segment"))
        return UIControl::handleEvent(event);
    long index = event.integer("index");
    // choose takes any index, so the range is checked here: with three segments, 0 to 2 pass and 3
    // is refused.
    if (index < 0 || index >= static_cast<long>(segments_.size()))
        refuseEvent("segment " + std::to_string(index) + " is out of range: the control has " + std::to_string(segments_.size()) + " segments");
    choose(index);
}

REGISTER_VIEW(UISegmentedControl)

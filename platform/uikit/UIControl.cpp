/*
 * Keeps a control's targets in the order they were added and calls those registered for an event,
 * with the control as sender.
 */
#include "UIControl.h"

namespace {
// Static, since actionName() returns a reference to it when there are no targets.
const std::string kNone;
} // namespace

void UIControl::addTarget(NSObject* target, Selector action, UIControlEvents event)
{
    targets_.push_back({target, std::move(action), event});
    setNeedsDescription();
}

void UIControl::sendActionsForControlEvents(UIControlEvents event)
{
    // Copy: an action may change the control's targets.
    auto targets = targets_;
    for (auto& t : targets)
        if (t.event == event && t.action)
            t.action.invoke(t.target, this);
}

const std::string& UIControl::actionName() const { return targets_.empty() ? kNone : targets_.front().action.name; }

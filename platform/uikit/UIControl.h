/*
 * Stores each target with its action and one event, so that sending an event calls just the
 * matching entries, in the order they were added.
 */
#pragma once
// A view that sends actions to targets: buttons and segmented controls.

#include "UIView.h"

#include <string>
#include <vector>

enum class UIControlEvents { TouchUpInside, ValueChanged };

class UIControl : public UIView {
public:
    using UIView::UIView;

    void addTarget(NSObject* target, Selector action, UIControlEvents event);
    void sendActionsForControlEvents(UIControlEvents event);
    const std::string& actionName() const override;
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e) { enabled_ = e; setNeedsDescription(); }

private:
    struct Target {
        // Not owned: the target must stay alive as long as events may be sent to it.
        NSObject* target;
        Selector action;
        UIControlEvents event;
    };
    std::vector<Target> targets_;
    bool enabled_ = true;
};

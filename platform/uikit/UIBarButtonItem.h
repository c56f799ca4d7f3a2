#pragma once
// A button of a navigation bar.

#include "UIImage.h"
#include "UIView.h"

#include <string>

// A button of a navigation bar: a target, an action, a title or an image.
class UIBarButtonItem : public UIView {
public:
    UIBarButtonItem() = default;

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); setNeedsDescription(); }
    const UIImagePtr& image() const { return image_; }
    void setImage(UIImagePtr image) { image_ = std::move(image); setNeedsDescription(); }
    NSObject* target() const { return target_; }
    void setTarget(NSObject* target) { target_ = target; setNeedsDescription(); }
    const Selector& action() const { return action_; }
    void setAction(Selector action) { action_ = std::move(action); setNeedsDescription(); }
    const std::string& actionName() const override { return action_.name; }
    void setSide(std::string side) { side_ = std::move(side); setNeedsDescription(); }

    // The person tapped it.
    void tap();

    static const ViewClass& declaration();
    const ViewClass& viewClass() const override;
    void handleEvent(const UserEvent& event) override;

private:
    std::string title_;
    UIImagePtr image_;
    NSObject* target_ = nullptr;
    Selector action_;
    std::string side_ = "right";
};

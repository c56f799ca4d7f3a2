#pragma once
// A button: a title or an image; a tap sends its action while it is enabled.

#include "UIControl.h"
#include "UIImage.h"

#include <optional>
#include <string>

class UIButton : public UIControl {
public:
    using UIControl::UIControl;

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); setNeedsDescription(); }
    const UIImagePtr& image() const { return image_; }
    void setImage(UIImagePtr image) { image_ = std::move(image); setNeedsDescription(); }
    void setTitleColor(UIColor c) { titleColor_ = c; setNeedsDescription(); }

    static const ViewClass& declaration();
    const ViewClass& viewClass() const override;
    // A tap on an enabled button sends its actions; a disabled one refuses it.
    void handleEvent(const UserEvent& event) override;

private:
    std::string title_;
    UIImagePtr image_;
    std::optional<UIColor> titleColor_;
};

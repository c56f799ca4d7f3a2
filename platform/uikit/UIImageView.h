/*
 * Holds a shared image and a content mode, and asks for a new description whenever either is set.
 */
#pragma once
// An image, fitted to the view by its content mode.

#include "UIImage.h"
#include "UIView.h"

#include <string>

// The values index the table of names in UIImageView.cpp, whose search stops after three entries:
// a new mode needs a change there too.
enum class UIViewContentMode { ScaleToFill, ScaleAspectFit, ScaleAspectFill };

class UIImageView : public UIView {
public:
    using UIView::UIView;

    const UIImagePtr& image() const { return image_; }
    void setImage(UIImagePtr image) { image_ = std::move(image); setNeedsDescription(); }
    UIViewContentMode contentMode() const { return contentMode_; }
    void setContentMode(UIViewContentMode m) { contentMode_ = m; setNeedsDescription(); }

    static const ViewClass& declaration();
    const ViewClass& viewClass() const override;

protected:
    bool takesTouchesByDefault() const override { return false; }

private:
    UIImagePtr image_;
    UIViewContentMode contentMode_ = UIViewContentMode::ScaleToFill;
};

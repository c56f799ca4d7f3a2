/*
 * Reads an image view's image and content mode from a coder and writes both into the snapshot,
 * using the same mode names in each direction.
 */
#include "UIImageView.h"

#include "ClassRegistry.h"
#include "NSCoder.h"

void UIImageView::describeFields(json::Writer& w) const
{
    describeImageName(w, image_);
    w.field("templateRendering", image_ && image_->renderingMode() == UIImageRenderingMode::AlwaysTemplate);
    // Indexed by the enum's value, so the order must match UIViewContentMode: ScaleAspectFit is 1
    // and gives scaleAspectFit.
    static const char* modes[] = {"scaleToFill", "scaleAspectFit", "scaleAspectFill"};
    w.field("contentMode", modes[static_cast<int>(contentMode_)]);
}

void UIImageView::decode(NSCoder& coder)
{
    UIView::decode(coder);
    if (auto image = coder.decodeImage("image"))
        setImage(image);
    // Without this key the mode stays as it was; an unknown name goes to coder.fail.
    if (auto m = coder.decodeString("contentMode")) {
        if (*m == "scaleToFill")
            setContentMode(UIViewContentMode::ScaleToFill);
        else if (*m == "scaleAspectFit")
            setContentMode(UIViewContentMode::ScaleAspectFit);
        else if (*m == "scaleAspectFill")
            setContentMode(UIViewContentMode::ScaleAspectFill);
        else
            coder.fail("contentMode must be scaleToFill, scaleAspectFit or scaleAspectFill");
    }
}

REGISTER_VIEW(UIImageView)

/*
 * Declares the image view's attributes: how they are read from a storyboard node and written to a
 * snapshot.
 */
#include "UIImageView.h"

#include "ClassRegistry.h"
#include "NSCoder.h"
#include "ViewClass.h"

const ViewClass& UIImageView::viewClass() const { return declaration(); }

const ViewClass& UIImageView::declaration()
{
    using namespace viewproperty;
    // Indexed by the value of UIViewContentMode, so both lists must keep the same order; static,
    // so the lambdas below can use it without a capture.
    static constexpr const char* modes[] = {"scaleToFill", "scaleAspectFit", "scaleAspectFill"};
    static const ViewClass declared{"UIImageView", &UIView::declaration(), {
        value<"image", &UIImageView::image_, &UIImageView::setImage>("null"),
        custom<"templateRendering">("bool", "false", {kNone, ""}, nullptr,
               [](const UIView& v, json::Writer& w, const ViewProperty& p) {
                   const auto& image = static_cast<const UIImageView&>(v).image_;
                   // Unlike a button's, this is true for AlwaysTemplate alone: Automatic or no
                   // image gives false, and the key is written either way.
                   p.writeKey(w).value(image && image->renderingMode() == UIImageRenderingMode::AlwaysTemplate);
               }),
        custom<"contentMode">("scaleToFill, scaleAspectFit or scaleAspectFill", R"("scaleToFill")", {},
               [](UIView& v, NSCoder& coder, const ViewProperty& p) {
                   auto m = coder.decodeString(p.attribute);
                   // An absent attribute leaves the mode as it was; scaleAspectFit matches at i =
                   // 1 and becomes ScaleAspectFit.
                   if (!m)
                       return;
                   for (int i = 0; i < 3; ++i)
                       if (*m == modes[i])
                           return static_cast<UIImageView&>(v).setContentMode(static_cast<UIViewContentMode>(i));
                   coder.fail("contentMode must be scaleToFill, scaleAspectFit or scaleAspectFill");
               },
               [](const UIView& v, json::Writer& w, const ViewProperty& p) {
                   p.writeKey(w).value(modes[static_cast<int>(static_cast<const UIImageView&>(v).contentMode_)]);
               }),
    }};
    return declared;
}

REGISTER_VIEW(UIImageView)

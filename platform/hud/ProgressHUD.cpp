/*
 * Puts a progress overlay into a view as a subview and finds it again by its type when it is to be
 * hidden, so callers need not keep the pointer.
 */
#include "ProgressHUD.h"

#include "uikit/ClassRegistry.h"
#include "uikit/RunLoop.h"
#include "uikit/ViewClass.h"

ProgressHUD* ProgressHUD::showHUDAddedTo(UIView* view, bool animated)
{
    // Without a view there is nothing to cover: callers must expect null.
    if (!view)
        return nullptr;
    auto hud = std::make_unique<ProgressHUD>(view->bounds());
    hud->setIdentifier("hud");
    hud->animated_ = animated;
    hud->setNeedsDescription();
    ProgressHUD* raw = view->addSubview(std::move(hud));
    if (animated)
        UIView::animateWithDuration(kAnimationDuration, [raw] { raw->setAlpha(1); });
    return raw;
}

// The second argument is ignored, so overlays go without a fade. Only direct subviews are
// searched; overlays on nested views stay.
bool ProgressHUD::hideAllHUDsForView(UIView* view, bool)
{
    if (!view)
        return false;
    bool any = false;
    for (UIView* sub : view->subviews()) {
        if (dynamic_cast<ProgressHUD*>(sub)) {
            // The overlay's own tap may be what is running now.
            RunLoop::main().releaseLater(sub->removeFromSuperview());
            any = true;
        }
    }
    return any;
}

const ViewClass& ProgressHUD::viewClass() const { return declaration(); }

const ViewClass& ProgressHUD::declaration()
{
    using namespace viewproperty;
    static const ViewClass declared{"ProgressHUD", &UIView::declaration(), {
        state<"label", &ProgressHUD::label_>(R"("")"),
        // It appeared animated.
        state<"animated", &ProgressHUD::animated_>("false"),
    }};
    return declared;
}

REGISTER_VIEW(ProgressHUD)

/*
 * Puts a progress overlay on a view as an ordinary subview and later finds it again by its type,
 * so a caller need not keep the pointer. The parent view owns the overlay until it is hidden.
 */
#include "ProgressHUD.h"

#include "uikit/ClassRegistry.h"
#include "uikit/RunLoop.h"

ProgressHUD* ProgressHUD::showHUDAddedTo(UIView* view, bool animated)
{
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

bool ProgressHUD::hideAllHUDsForView(UIView* view, bool)
{
    if (!view)
        return false;
    bool any = false;
    // Direct subviews only: an overlay shown over a nested view stays.
    for (UIView* sub : view->subviews()) {
        if (dynamic_cast<ProgressHUD*>(sub)) {
            // The overlay's own tap may be what is running now.
            RunLoop::main().releaseLater(sub->removeFromSuperview());
            any = true;
        }
    }
    return any;
}

void ProgressHUD::describeFields(json::Writer& w) const
{
    w.field("label", label_);
    w.field("animated", animated_);
}

REGISTER_VIEW(ProgressHUD)

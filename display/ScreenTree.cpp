/*
 * Walks the controller tree depth first to find alerts and presented screens, and builds the front
 * chain from the result. The pointers returned are borrowed from the tree; nullptr means nothing
 * was found, as when there is no key window.
 */
#include "ScreenTree.h"

#include "sidemenu/SideMenuContainer.h"
#include "uikit/UIKit.h"

namespace display {

UIViewController* rootController(const UIApplication& app)
{
    return app.keyWindow() ? app.keyWindow()->rootViewController() : nullptr;
}

SideMenuContainer* sideMenu(const UIApplication& app) { return dynamic_cast<SideMenuContainer*>(rootController(app)); }

UIAlertController* presentedAlert(const UIViewController* vc)
{
    if (!vc)
        return nullptr;
    if (auto* alert = dynamic_cast<UIAlertController*>(vc->presentedViewController()))
        return alert;
    // The presented controller may hold an alert of its own; a null one ends at the check above.
    if (auto* found = presentedAlert(vc->presentedViewController()))
        return found;
    for (const auto& child : vc->childViewControllers())
        if (auto* found = presentedAlert(child.get()))
            return found;
    return nullptr;
}

UIViewController* presentedScreen(const UIViewController* vc)
{
    if (!vc)
        return nullptr;
    // An alert doesn't count as a screen, so what lies under it stays in front.
    if (auto* p = vc->presentedViewController(); p && !dynamic_cast<UIAlertController*>(p))
        return p;
    for (const auto& child : vc->childViewControllers())
        if (auto* found = presentedScreen(child.get()))
            return found;
    return nullptr;
}

std::vector<UIViewController*> frontChain(const UIApplication& app)
{
    UIViewController* root = rootController(app);
    UIViewController* front = presentedScreen(root);
    if (!front)
        front = sideMenu(app) ? sideMenu(app)->frontViewController() : root;
    std::vector<UIViewController*> chain;
    // A navigation controller showing a list gives {navigation, list}, from which frontScreen
    // picks the list.
    for (UIViewController* vc = front; vc; vc = vc->shownChildViewController())
        chain.push_back(vc);
    return chain;
}

UIViewController* frontScreen(const UIApplication& app)
{
    for (UIViewController* vc : frontChain(app))
        if (!dynamic_cast<UINavigationController*>(vc))
            return vc;
    return nullptr;
}

} // namespace display

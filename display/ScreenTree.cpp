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
    if (auto* p = vc->presentedViewController(); p && !dynamic_cast<UIAlertController*>(p))
        return p;
    for (const auto& child : vc->childViewControllers())
        if (auto* found = presentedScreen(child.get()))
            return found;
    return nullptr;
}

UIViewController* frontScreen(const UIApplication& app)
{
    UIViewController* root = rootController(app);
    if (UIViewController* over = presentedScreen(root))
        return over;
    SideMenuContainer* container = sideMenu(app);
    if (!container)
        return root;
    UIViewController* front = container->frontViewController();
    if (auto* nav = dynamic_cast<UINavigationController*>(front))
        return nav->topViewController();
    return front;
}

} // namespace display

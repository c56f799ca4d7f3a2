/*
 * Works out what is in front by walking the controller tree afresh on each call, keeping nothing
 * between calls. The start is a presented screen, else the side menu's front controller, else the
 * window's root; from there the walk goes inward through the shown children. Without a key window
 * there is no root, so the searches give nullptr and the chain is empty.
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
    // A presented screen may itself present the alert, so the search follows it before turning to
    // the children; the first alert found wins.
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
    // An alert here is passed over, not searched: only the children are tried after it.
    if (auto* p = vc->presentedViewController(); p && !dynamic_cast<UIAlertController*>(p))
        return p;
    for (const auto& child : vc->childViewControllers())
        if (auto* found = presentedScreen(child.get()))
            return found;
    return nullptr;
}

namespace {

// The outermost screen in front.
UIViewController* outermostFront(const UIApplication& app)
{
    UIViewController* root = rootController(app);
    // One alert or screen at a time is presented anywhere, most of the time
    // none: the walk only looks for a screen that is.
    if (UIViewController* any = UIViewController::presentedAnywhere(); any && !dynamic_cast<UIAlertController*>(any))
        if (UIViewController* presented = presentedScreen(root))
            return presented;
    SideMenuContainer* container = sideMenu(app);
    return container ? container->frontViewController() : root;
}

} // namespace

std::vector<UIViewController*> frontChain(const UIApplication& app)
{
    std::vector<UIViewController*> chain;
    for (UIViewController* vc = outermostFront(app); vc; vc = vc->shownChildViewController())
        chain.push_back(vc);
    return chain;
}

// If the outermost is a navigation controller showing a list, frontChain() gives both and this
// gives the list. A chain of navigation controllers alone gives nullptr.
UIViewController* frontScreen(const UIApplication& app)
{
    // Every snapshot asks: the chain is walked, not gathered.
    for (UIViewController* vc = outermostFront(app); vc; vc = vc->shownChildViewController())
        if (!dynamic_cast<UINavigationController*>(vc))
            return vc;
    return nullptr;
}

} // namespace display

#include "Snapshot.h"

#include "sidemenu/SideMenuContainer.h"
#include "uikit/UIKit.h"

namespace display {

namespace {

const UIViewController* frontScreen(const SideMenuContainer* container)
{
    const UIViewController* front = container ? container->frontViewController() : nullptr;
    if (auto* nav = dynamic_cast<const UINavigationController*>(front))
        return nav->topViewController();
    return front;
}

// The alert presented anywhere in the controller tree.
const UIAlertController* presentedAlert(const UIViewController* vc)
{
    if (!vc)
        return nullptr;
    if (auto* alert = dynamic_cast<const UIAlertController*>(vc->presentedViewController()))
        return alert;
    if (auto* found = presentedAlert(vc->presentedViewController()))
        return found;
    for (const auto& child : vc->childViewControllers())
        if (auto* found = presentedAlert(child.get()))
            return found;
    return nullptr;
}

// A screen presented over another (not an alert) shows in front.
const UIViewController* presentedScreen(const UIViewController* vc)
{
    if (!vc)
        return nullptr;
    if (auto* p = vc->presentedViewController(); p && !dynamic_cast<const UIAlertController*>(p))
        return p;
    for (const auto& child : vc->childViewControllers())
        if (auto* found = presentedScreen(child.get()))
            return found;
    return nullptr;
}

} // namespace

void encodeSnapshotBody(const UIApplication& app, std::string& out)
{
    json::Writer w(out);
    w.beginObject();
    const UIViewController* root = app.keyWindow() ? app.keyWindow()->rootViewController() : nullptr;
    auto* container = dynamic_cast<const SideMenuContainer*>(root);

    w.field("appState", applicationStateName(app.applicationState()));
    w.key("sideMenu").beginObject();
    w.field("open", container ? container->isOpen() : false);
    if (container && container->lastAnimationDuration())
        w.field("animationDuration", *container->lastAnimationDuration());
    w.endObject();

    w.key("menu");
    if (container && container->rearViewController())
        container->rearViewController()->describe(w);
    else
        w.null();

    w.key("front");
    const UIViewController* front = container ? frontScreen(container) : root;
    if (const UIViewController* over = presentedScreen(root))
        front = over;
    if (front)
        front->describe(w);
    else
        w.null();

    w.key("alert");
    if (const UIAlertController* alert = presentedAlert(root))
        alert->describeAlert(w);
    else
        w.null();

    w.key("openedURLs").beginArray();
    for (const auto& url : app.openedURLs())
        w.value(url);
    w.endArray();
    w.field("console", Console::shared().count());
    w.endObject();
}

} // namespace display

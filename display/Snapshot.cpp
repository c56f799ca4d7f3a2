#include "Snapshot.h"

#include "ScreenTree.h"

#include "sidemenu/SideMenuContainer.h"
#include "uikit/UIKit.h"

namespace display {


void encodeSnapshotBody(const UIApplication& app, std::string& out)
{
    json::Writer w(out);
    w.beginObject();
    const UIViewController* root = rootController(app);
    const SideMenuContainer* container = sideMenu(app);
    // Views no touch can reach say so; the page makes them inert.
    if (app.keyWindow())
        app.keyWindow()->markCoveredViews();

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
    if (const UIViewController* front = frontScreen(app))
        front->describe(w);
    else
        w.null();

    w.key("alert");
    if (const UIAlertController* alert = presentedAlert(root))
        alert->describeAlert(w);
    else
        w.null();

    // The newest opened URLs and how many were opened in all; the list is
    // bounded so that a snapshot costs the same late in a long session.
    w.key("openedURLs").beginArray();
    for (const auto& url : app.openedURLs())
        w.value(url);
    w.endArray();
    w.field("openedURLCount", static_cast<double>(app.openedURLCount()));
    w.field("console", static_cast<double>(Console::shared().count()));
    w.endObject();
}

} // namespace display

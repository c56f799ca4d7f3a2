#include "Snapshot.h"

#include "ScreenTree.h"

#include "sidemenu/SideMenuContainer.h"
#include "uikit/UIKit.h"

namespace display {

namespace {

void writeAppState(const UIApplication& app, json::Writer& w) { w.value(applicationStateName(app.applicationState())); }

void writeSideMenu(const UIApplication& app, json::Writer& w)
{
    const SideMenuContainer* container = sideMenu(app);
    w.beginObject();
    w.field("open", container ? container->isOpen() : false);
    if (container && container->lastAnimationDuration())
        w.field("animationDuration", *container->lastAnimationDuration());
    w.endObject();
}

const UIViewController* menuScreen(const UIApplication& app)
{
    const SideMenuContainer* container = sideMenu(app);
    return container ? container->rearViewController() : nullptr;
}

const UIViewController* front(const UIApplication& app) { return frontScreen(app); }

void writeAlert(const UIApplication& app, json::Writer& w)
{
    // One alert or screen at a time is presented anywhere, most of the time
    // none: the walk only looks for an alert that is.
    const UIAlertController* alert = dynamic_cast<const UIAlertController*>(UIViewController::presentedAnywhere())
                                         ? presentedAlert(rootController(app))
                                         : nullptr;
    if (alert)
        alert->describeAlert(w);
    else
        w.null();
}

// The newest opened URLs and how many were opened in all; the list is
// bounded so that a snapshot costs the same late in a long session.
void writeOpenedURLs(const UIApplication& app, json::Writer& w)
{
    w.beginArray();
    for (const auto& url : app.openedURLs())
        w.value(url);
    w.endArray();
}

void writeOpenedURLCount(const UIApplication& app, json::Writer& w) { w.value(static_cast<double>(app.openedURLCount())); }

void writeConsole(const UIApplication&, json::Writer& w) { w.value(static_cast<double>(Console::shared().count())); }

} // namespace

const SnapshotMember kSnapshotMembers[kSnapshotMemberCount] = {
    {"appState", &writeAppState, nullptr},
    {"sideMenu", &writeSideMenu, nullptr},
    {"menu", nullptr, &menuScreen},
    {"front", nullptr, &front},
    {"alert", &writeAlert, nullptr},
    {"openedURLs", &writeOpenedURLs, nullptr},
    {"openedURLCount", &writeOpenedURLCount, nullptr},
    {"console", &writeConsole, nullptr},
};

void markCoveredViews(const UIApplication& app)
{
    // The page makes them inert.
    if (app.keyWindow())
        app.keyWindow()->markCoveredViews();
}

void encodeSnapshotBody(const UIApplication& app, std::string& out)
{
    markCoveredViews(app);
    UIView::noteOutsideChanges();
    json::Writer w(out);
    w.beginObject();
    for (const SnapshotMember& m : kSnapshotMembers) {
        w.key(m.name);
        if (m.write) {
            m.write(app, w);
        } else if (const UIViewController* screen = m.screen(app)) {
            screen->describe(w);
        } else {
            w.null();
        }
    }
    w.endObject();
}

} // namespace display

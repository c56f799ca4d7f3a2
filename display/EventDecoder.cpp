#include "EventDecoder.h"

#include "ScreenTree.h"

#include "sidemenu/SideMenuContainer.h"
#include "uikit/UIKit.h"

#include <functional>
#include <map>
#include <set>

namespace display {

namespace {

// The fields an event may carry, beyond "type" and "scope": an unknown one is refused.
void onlyFields(const json::Value& v, const std::set<std::string, std::less<>>& allowed)
{
    for (const auto& [key, value] : v.asObject()) {
        (void)value;
        if (key != "type" && key != "scope" && !allowed.contains(key))
            refuseEvent("unknown field \"" + key + "\" for event " + v.find("type")->asString());
    }
}

// Whether the event names the menu's screen only ("scope": "menu").
bool menuScope(const UserEvent& e)
{
    const json::Value* s = e.find("scope");
    if (!s)
        return false;
    if (!s->isString() || s->asString() != "menu")
        refuseEvent("field \"scope\" must be \"menu\"");
    return true;
}

// The screens a target is looked up in: the innermost shown screen first,
// outward to the front screen, then the menu while it is open.
std::vector<UIViewController*> lookupOrder(UIApplication& app, bool menuOnly)
{
    std::vector<UIViewController*> order;
    if (!menuOnly) {
        std::vector<UIViewController*> chain = frontChain(app);
        order.assign(chain.rbegin(), chain.rend());
    }
    SideMenuContainer* container = sideMenu(app);
    if (container && container->rearViewController() && (menuOnly || container->isOpen()))
        order.push_back(container->rearViewController());
    return order;
}

// A bar button item counts only where its bar is shown.
UIBarButtonItem* shownBarItem(UIViewController* vc, std::string_view id)
{
    if (!vc->shownNavigationBar())
        return nullptr;
    return vc->navigationItem()->findItem(id);
}

UIWindow& windowOf(UIApplication& app)
{
    if (!app.keyWindow())
        refuseEvent("the application shows no window");
    return *app.keyWindow();
}

// Every view the id names, in lookup order.
std::vector<UIView*> candidates(UIApplication& app, const UserEvent& e, const std::string& id)
{
    std::vector<UIView*> found;
    for (UIViewController* vc : lookupOrder(app, menuScope(e))) {
        if (!vc->isViewLoaded())
            continue;
        if (UIView* v = vc->view()->findView(id))
            found.push_back(v);
        if (UIBarButtonItem* item = shownBarItem(vc, id))
            found.push_back(item);
    }
    return found;
}

// The first view the id names that takes the event and that its touch (at
// the part the view names, e.g. a table's row) reaches; the window decides
// what a finger can reach. Ids repeat between screens, so a covered one gives
// way to the next; when none is reachable, the first reason is the answer.
UIView* reachableTarget(UIApplication& app, const UserEvent& e, const char* kind)
{
    const std::string& id = e.target();
    auto found = candidates(app, e, id);
    if (found.empty())
        refuseEvent("unknown target \"" + id + "\"");
    std::string firstRefusal;
    for (UIView* v : found) {
        if (!v)
            continue;
        if (!v->acceptsEvent(e.type())) {
            if (firstRefusal.empty())
                firstRefusal = "target \"" + id + "\" is a " + v->className() + ", not " + kind;
            continue;
        }
        // Bar button items sit on a navigation bar that is shown; the bar is not part of the views.
        if (dynamic_cast<UIBarButtonItem*>(v))
            return v;
        const UIView* part = v;
        try {
            part = v->touchedPart(e);
        } catch (const EventRefused& r) {
            if (firstRefusal.empty())
                firstRefusal = r.why;
            continue;
        }
        TouchCheck check = windowOf(app).reach(part);
        if (check.reaches)
            return v;
        if (firstRefusal.empty())
            firstRefusal = (part == v ? "target \"" + id + "\"" : part->touchName()) + " cannot be reached: " + check.why;
    }
    refuseEvent(firstRefusal);
}

void noAlertUp(UIApplication& app)
{
    if (presentedAlert(rootController(app)))
        refuseEvent("an alert is up: only its actions can be tapped");
}

// How an event is read: the fields it may carry, and either the kind of view
// it is aimed at (which then handles it) or what it does to the application.
struct EventKind {
    std::set<std::string, std::less<>> fields;
    // For an event aimed at a view: what that view must be, as refusals say it.
    const char* target = nullptr;
    std::function<void(const UserEvent&, UIApplication&)> apply;
};

const std::map<std::string, EventKind, std::less<>>& eventKinds()
{
    static const std::map<std::string, EventKind, std::less<>> kKinds{
        {"tap", {{"target"}, "a view", nullptr}},
        {"selectRow", {{"target", "row"}, "a table", nullptr}},
        {"text", {{"target", "text"}, "a search bar", nullptr}},
        {"searchButton", {{"target"}, "a search bar", nullptr}},
        {"segment", {{"target", "index"}, "a segmented control", nullptr}},
        {"markerTap", {{"target", "marker"}, "a map", nullptr}},
        {"infoWindowTap", {{"target", "marker"}, "a map", nullptr}},
        {"mapTap", {{"target", "lat", "lng"}, "a map", nullptr}},
        // The rest act on the application, the device or what is shown in
        // front: the decoder finds what the event acts on, which checks
        // the event's fields and acts.
        {"alertAction", {{"title"}, nullptr, [](const UserEvent& e, UIApplication& app) {
             UIAlertController* alert = presentedAlert(rootController(app));
             if (!alert)
                 refuseEvent("no alert is up");
             alert->handleEvent(e);
         }}},
        {"pan", {{"dx"}, nullptr, [](const UserEvent& e, UIApplication& app) {
             noAlertUp(app);
             // The drag starts on the innermost screen shown in front.
             std::vector<UIViewController*> order = lookupOrder(app, false);
             windowOf(app).handleDrag(order.empty() ? nullptr : order.front(), e);
         }}},
        {"location", {{"lat", "lng"}, nullptr, [](const UserEvent& e, UIApplication&) { DevicePosition::shared().handleEvent(e); }}},
        {"locationError", {{"message"}, nullptr, [](const UserEvent& e, UIApplication&) { DevicePosition::shared().handleEvent(e); }}},
        {"push", {{"payload"}, nullptr, [](const UserEvent& e, UIApplication& app) { app.handleEvent(e); }}},
        {"appState", {{"state"}, nullptr, [](const UserEvent& e, UIApplication& app) { app.handleEvent(e); }}},
        {"openURL", {{"url"}, nullptr, [](const UserEvent& e, UIApplication& app) { app.handleEvent(e); }}},
    };
    return kKinds;
}

} // namespace

EventOutcome applyEvent(std::string_view text, UIApplication& application)
{
    json::Value event;
    try {
        event = json::Value::parse(text);
    } catch (const json::ParseError& e) {
        return {false, std::string("the body is not JSON: ") + e.what()};
    }
    if (!event.isObject())
        return {false, "the body must be one JSON object"};
    const json::Value* type = event.find("type");
    if (!type || !type->isString())
        return {false, "missing field \"type\""};
    auto it = eventKinds().find(type->asString());
    if (it == eventKinds().end())
        return {false, "unknown event type \"" + type->asString() + "\""};
    const EventKind& kind = it->second;
    try {
        onlyFields(event, kind.fields);
        const UserEvent e(event);
        if (kind.target) {
            // The decoder finds the view; the view checks the event and acts.
            noAlertUp(application);
            reachableTarget(application, e, kind.target)->handleEvent(e);
        } else {
            kind.apply(e, application);
        }
    } catch (const EventRefused& r) {
        return {false, r.why};
    }
    return {true, {}};
}

} // namespace display

/*
 * Checks one JSON event and carries it out on the application. applyEvent parses the text, finds
 * the handler for its type and runs it; the handler reads its fields through Event, looks up the
 * view the event aims at and then calls the method that stands for the person's action. A check
 * that fails throws Refused, which applyEvent turns into an outcome with the reason. The order
 * inside a handler matters: whatever can refuse comes before the call that changes the
 * application.
 */
#include "EventDecoder.h"

#include "ScreenTree.h"

#include "maps/MapView.h"
#include "sidemenu/SideMenuContainer.h"
#include "uikit/UIKit.h"

#include <cmath>
#include <functional>
#include <map>
#include <set>

namespace display {

namespace {

// Not derived from std::exception, so a handler for standard exceptions does not catch it by
// mistake. It stays inside this file: reachableTarget catches it to try another view, applyEvent
// to answer the event.
struct Refused {
    std::string why;
};

// Being noreturn lets callers use a pointer right after its null check, and lets a function that
// returns a value end in a refusal.
[[noreturn]] void refuse(std::string why) { throw Refused{std::move(why)}; }

// Typed access to an event's fields, refusing what is missing or of the wrong kind. It holds a
// reference to the JSON value, which must outlive it.
class Event {
public:
    // Unknown fields are refused on construction, missing ones only when they are read. A handler
    // therefore reads the fields it needs before it acts.
    Event(const json::Value& v, std::set<std::string> allowed) : v_(v)
    {
        allowed.insert("type");
        allowed.insert("scope");
        for (const auto& [key, value] : v.asObject()) {
            (void)value;
            if (!allowed.count(key))
                refuse("unknown field \"" + key + "\" for event " + type());
        }
    }
    // Relies on applyEvent having checked that "type" is there and is a string.
    std::string type() const { return v_.find("type")->asString(); }

    const std::string& string(const char* key) const
    {
        const json::Value* f = v_.find(key);
        if (!f)
            refuse("missing field \"" + std::string(key) + "\"");
        if (!f->isString())
            refuse("field \"" + std::string(key) + "\" must be a string");
        // The reference points into the event's JSON and lives as long as that does.
        return f->asString();
    }
    double number(const char* key, double lo, double hi) const
    {
        const json::Value* f = v_.find(key);
        if (!f)
            refuse("missing field \"" + std::string(key) + "\"");
        if (!f->isNumber())
            refuse("field \"" + std::string(key) + "\" must be a number");
        double d = f->asNumber();
        // Both ends are allowed: a latitude of exactly 90 passes.
        if (d < lo || d > hi)
            refuse("field \"" + std::string(key) + "\" is out of range");
        return d;
    }
    // Sets no range; callers compare the result with the rows or segments there are.
    long integer(const char* key) const
    {
        const json::Value* f = v_.find(key);
        if (!f)
            refuse("missing field \"" + std::string(key) + "\"");
        if (!f->isInteger())
            refuse("field \"" + std::string(key) + "\" must be a whole number");
        return static_cast<long>(f->asNumber());
    }
    const json::Value& object(const char* key) const
    {
        const json::Value* f = v_.find(key);
        if (!f)
            refuse("missing field \"" + std::string(key) + "\"");
        if (!f->isObject())
            refuse("field \"" + std::string(key) + "\" must be an object");
        return *f;
    }
    // False when the field is absent. Any value but "menu" is refused rather than taken as the
    // default.
    bool menuScope() const
    {
        const json::Value* s = v_.find("scope");
        if (!s)
            return false;
        if (!s->isString() || s->asString() != "menu")
            refuse("field \"scope\" must be \"menu\"");
        return true;
    }

private:
    const json::Value& v_;
};

// The screens a target is looked up in: the innermost shown screen first,
// outward to the front screen, then the menu while it is open.
std::vector<UIViewController*> lookupOrder(UIApplication& app, bool menuOnly)
{
    std::vector<UIViewController*> order;
    UIViewController* root = rootController(app);
    SideMenuContainer* container = sideMenu(app);
    if (!menuOnly) {
        std::vector<UIViewController*> chain;
        UIViewController* front = container ? container->frontViewController() : root;
        // A screen presented over the root takes the place of the front screen, so the screens
        // below it are not searched.
        if (UIViewController* over = presentedScreen(root))
            front = over;
        for (UIViewController* vc = front; vc; vc = vc->shownChildViewController())
            chain.push_back(vc);
        // The chain was built from the outside in. If A shows B and B shows C, it holds A, B, C
        // and the order becomes C, B, A.
        order.assign(chain.rbegin(), chain.rend());
    }
    // With the menu scope the menu is listed even while closed, and whether a touch gets there is
    // left to the later reach check. Without a container that scope leaves the list empty, which
    // ends as an unknown target.
    if (container && container->rearViewController() && (menuOnly || container->isOpen()))
        order.push_back(container->rearViewController());
    return order;
}

// A bar button item counts only where its bar is shown.
UIBarButtonItem* shownBarItem(UIViewController* vc, std::string_view id)
{
    auto* nav = dynamic_cast<UINavigationController*>(vc->parentViewController());
    // Only the controller on top of the navigation stack has its items on the bar, so those of the
    // controllers below it do not count.
    if (!nav || nav->topViewController() != vc)
        return nullptr;
    return vc->navigationItem()->findItem(id);
}

UIWindow& windowOf(UIApplication& app)
{
    if (!app.keyWindow())
        refuse("the application shows no window");
    return *app.keyWindow();
}

// Every view the id names, in lookup order.
std::vector<UIView*> candidates(UIApplication& app, const Event& e, const std::string& id)
{
    std::vector<UIView*> found;
    for (UIViewController* vc : lookupOrder(app, e.menuScope())) {
        // A screen whose view is not loaded is passed over, its bar items included.
        if (!vc->isViewLoaded())
            continue;
        if (UIView* v = vc->view()->findView(id))
            found.push_back(v);
        // One screen can give two candidates, its view first and then its bar item.
        if (UIBarButtonItem* item = shownBarItem(vc, id))
            found.push_back(item);
    }
    return found;
}

// The first view the id names, of the right kind, that a touch aimed at it
// (at the part `touched` picks, e.g. a table's row) reaches; the window
// decides what a finger can reach. Ids repeat between screens, so a covered
// one gives way to the next; when none is reachable, the first reason is the answer.
template <class T>
T* reachableTarget(UIApplication& app, const Event& e, const char* kind,
                   const std::function<const UIView*(T*)>& touched = nullptr)
{
    const std::string& id = e.string("target");
    auto found = candidates(app, e, id);
    if (found.empty())
        refuse("unknown target \"" + id + "\"");
    std::string firstRefusal;
    for (UIView* v : found) {
        if (!v)
            continue;
        auto* t = dynamic_cast<T*>(v);
        if (!t) {
            // Only the first reason is kept. It belongs to the innermost candidate, as the list is
            // in lookup order.
            if (firstRefusal.empty())
                firstRefusal = "target \"" + id + "\" is a " + v->className() + ", not " + kind;
            continue;
        }
        // Bar button items sit on a navigation bar that is shown; the bar is not part of the views.
        if (dynamic_cast<UIBarButtonItem*>(v))
            return t;
        // Without a `touched` function the touch is aimed at the target itself.
        const UIView* part = t;
        if (touched) {
            try {
                part = touched(t);
            } catch (const Refused& r) {
                // A refusal while picking the part rules out this candidate only: a row that one
                // table lacks may exist in the next table with the same id.
                if (firstRefusal.empty())
                    firstRefusal = r.why;
                continue;
            }
        }
        // Outside the try above, so having no window ends the whole lookup instead of moving to
        // the next candidate.
        TouchCheck check = windowOf(app).reach(part);
        if (check.reaches)
            return t;
        if (firstRefusal.empty())
            firstRefusal = (part == t ? "target \"" + id + "\"" : part->touchName()) + " cannot be reached: " + check.why;
    }
    // Reached only when no candidate was returned; each one passed over has had the chance to
    // leave its reason.
    refuse(firstRefusal);
}

// Called first by the handlers that touch a view, so a target under an alert is refused for the
// alert, whether or not it exists.
void noAlertUp(UIApplication& app)
{
    if (presentedAlert(rootController(app)))
        refuse("an alert is up: only its actions can be tapped");
}

// The map an event names and the title of an attached marker on it.
std::pair<MapView*, std::string> markerOnMap(UIApplication& app, const Event& e)
{
    noAlertUp(app);
    auto* map = reachableTarget<MapView>(app, e, "a map");
    const std::string& title = e.string("marker");
    // The marker is checked here, before either tap handler acts on the map.
    if (!map->attachedMarkerTitled(title))
        refuse("no marker titled \"" + title + "\" is on the map");
    return {map, title};
}

// A touch is offered to the recognisers of the view it lands on, then of
// each view that one is drawn in, nearest first: the first view with a
// recogniser of the kind takes it.
template <class R>
std::vector<R*> recognisersFor(const UIView* touched)
{
    // A view whose recognisers of this kind are all disabled counts as having none, and the search
    // goes on outward. A null start gives an empty list, which the pan handler relies on.
    for (const UIView* v = touched; v; v = v->touchParent()) {
        std::vector<R*> found;
        for (auto* r : v->gestureRecognizers())
            if (auto* typed = dynamic_cast<R*>(r); typed && typed->isEnabled())
                found.push_back(typed);
        if (!found.empty())
            return found;
    }
    return {};
}

using Handler = std::function<void(const json::Value&, UIApplication&)>;

const std::map<std::string, Handler, std::less<>>& handlers()
{
    // Built on the first call and kept for the life of the process. Each handler declares its
    // permitted fields to Event, which adds "type" and "scope" by itself.
    static const std::map<std::string, Handler, std::less<>> kHandlers{
        {"tap", [](const json::Value& v, UIApplication& app) {
             Event e(v, {"target"});
             noAlertUp(app);
             const std::string& id = e.string("target");
             UIView* target = reachableTarget<UIView>(app, e, "a view");
             // The three cases are tried in this order: a bar item takes the tap itself, a button
             // gets its control event, and other views go through tap recognisers. The first two
             // return, so that one tap is not handled twice.
             if (auto* item = dynamic_cast<UIBarButtonItem*>(target)) {
                 item->tap();
                 return;
             }
             if (auto* button = dynamic_cast<UIButton*>(target)) {
                 // A disabled button refuses the tap; it is not passed on to recognisers of the
                 // views around it.
                 if (!button->isEnabled())
                     refuse("target \"" + id + "\" is not enabled");
                 button->sendActionsForControlEvents(UIControlEvents::TouchUpInside);
                 return;
             }
             auto taps = recognisersFor<UITapGestureRecognizer>(target);
             if (taps.empty())
                 refuse("target \"" + id + "\" (" + target->className() + ") cannot be tapped: neither it nor a view it lies in takes a tap");
             // All enabled tap recognisers of the nearest view that has one fire, not just the
             // first.
             for (auto* r : taps)
                 r->recognise();
         }},
        {"selectRow", [](const json::Value& v, UIApplication& app) {
             Event e(v, {"target", "row"});
             noAlertUp(app);
             long row = e.integer("row");
             // The touch goes to the row's own cell.
             auto* table = reachableTarget<UITableView>(app, e, "a table", [row](UITableView* t) -> const UIView* {
                 // Rows count from 0, so a table of 3 rows takes 0 to 2. The check has to come
                 // before the cell is asked for.
                 if (row < 0 || row >= t->numberOfRows())
                     refuse("row " + std::to_string(row) + " is out of range: the table has " + std::to_string(t->numberOfRows()) + " rows");
                 return t->cellForRow(row);
             });
             table->userSelectRow(row);
         }},
        {"text", [](const json::Value& v, UIApplication& app) {
             Event e(v, {"target", "text"});
             noAlertUp(app);
             auto* bar = reachableTarget<UISearchBar>(app, e, "a search bar");
             // The text is read before the bar's method is entered, so a missing or non-string
             // "text" is refused with the bar unchanged.
             bar->userChangedText(e.string("text"));
         }},
        {"searchButton", [](const json::Value& v, UIApplication& app) {
             Event e(v, {"target"});
             noAlertUp(app);
             reachableTarget<UISearchBar>(app, e, "a search bar")->userPressedSearch();
         }},
        {"segment", [](const json::Value& v, UIApplication& app) {
             Event e(v, {"target", "index"});
             noAlertUp(app);
             auto* control = reachableTarget<UISegmentedControl>(app, e, "a segmented control");
             long index = e.integer("index");
             // The size is cast to a signed type so that both sides of the comparison are signed;
             // with 3 segments, index 3 is the first one refused.
             if (index < 0 || index >= static_cast<long>(control->segments().size()))
                 refuse("segment " + std::to_string(index) + " is out of range: the control has " + std::to_string(control->segments().size()) + " segments");
             control->choose(index);
         }},
        {"alertAction", [](const json::Value& v, UIApplication& app) {
             Event e(v, {"title"});
             const std::string& title = e.string("title");
             // The one touch that needs an alert, so it does not call noAlertUp. Location, push,
             // application state and URL events skip that check too and go through while an alert
             // is up.
             UIAlertController* alert = presentedAlert(rootController(app));
             if (!alert)
                 refuse("no alert is up");
             bool has = false;
             for (const auto& a : alert->actions())
                 has = has || a->title() == title;
             // Looked up before the tap, so an unknown title is refused with the alert still up.
             if (!has)
                 refuse("the alert has no action titled \"" + title + "\"");
             alert->tapAction(title);
         }},
        {"markerTap", [](const json::Value& v, UIApplication& app) {
             auto [map, title] = markerOnMap(app, Event(v, {"target", "marker"}));
             map->userTapMarker(title);
         }},
        {"infoWindowTap", [](const json::Value& v, UIApplication& app) {
             auto [map, title] = markerOnMap(app, Event(v, {"target", "marker"}));
             map->userTapInfoWindow(title);
         }},
        {"mapTap", [](const json::Value& v, UIApplication& app) {
             Event e(v, {"target", "lat", "lng"});
             noAlertUp(app);
             auto* map = reachableTarget<MapView>(app, e, "a map");
             // Both coordinates are read before the tap, so a bad longitude leaves the map
             // untouched.
             double lat = e.number("lat", -90, 90);
             double lng = e.number("lng", -180, 180);
             map->userTapMap(CLLocationCoordinate2DMake(lat, lng));
         }},
        {"pan", [](const json::Value& v, UIApplication& app) {
             Event e(v, {"dx"});
             noAlertUp(app);
             double dx = e.number("dx", -10000, 10000);
             // The drag starts at the middle of the innermost screen shown in
             // front (of the part of it on the screen) and goes to the view there.
             std::vector<UIViewController*> order = lookupOrder(app, false);
             // Stays null when no screen is loaded or the view has no point to touch. The
             // recogniser list is then empty and the drag is refused below.
             UIView* start = nullptr;
             if (!order.empty() && order.front()->isViewLoaded()) {
                 UIWindow& window = windowOf(app);
                 if (auto point = window.touchPoint(order.front()->view()))
                     start = window.hitTest(*point);
             }
             auto pans = recognisersFor<UIPanGestureRecognizer>(start);
             if (pans.empty())
                 refuse("nothing on the front screen takes a drag");
             // Unlike a tap, a drag goes to a single recogniser, the first enabled one on the
             // nearest view that has any.
             pans.front()->recogniseDrag(dx);
         }},
        {"location", [](const json::Value& v, UIApplication&) {
             Event e(v, {"lat", "lng"});
             double lat = e.number("lat", -90, 90);
             double lng = e.number("lng", -180, 180);
             // Goes to the shared device position instead of a view, which is why the application
             // parameter has no name.
             DevicePosition::shared().report(CLLocationCoordinate2DMake(lat, lng));
         }},
        {"locationError", [](const json::Value& v, UIApplication&) {
             Event e(v, {"message"});
             const std::string& message = e.string("message");
             if (message.empty())
                 refuse("field \"message\" must not be empty");
             DevicePosition::shared().fail(message);
         }},
        {"push", [](const json::Value& v, UIApplication& app) {
             Event e(v, {"payload"});
             const json::Value& payload = e.object("payload");
             // Measured on the payload written out again, not on the text received. A payload of
             // exactly the limit is accepted.
             if (const size_t bytes = payload.dump().size(); bytes > kMaxNotificationPayloadBytes)
                 refuse("field \"payload\" is " + std::to_string(bytes) + " bytes as JSON; a notification payload may be at most "
                        + std::to_string(kMaxNotificationPayloadBytes) + " bytes");
             app.deliverRemoteNotification(payload);
         }},
        {"appState", [](const json::Value& v, UIApplication& app) {
             Event e(v, {"state"});
             const std::string& s = e.string("state");
             if (s == "active")
                 app.setApplicationState(UIApplicationState::Active);
             else if (s == "inactive")
                 app.setApplicationState(UIApplicationState::Inactive);
             else if (s == "background")
                 app.setApplicationState(UIApplicationState::Background);
             else
                 refuse("field \"state\" must be \"active\", \"inactive\" or \"background\"");
         }},
        {"openURL", [](const json::Value& v, UIApplication& app) {
             Event e(v, {"url"});
             const std::string& url = e.string("url");
             // The URL is parsed only as a check; the application is given the string.
             if (!NSURL::URLWithString(url))
                 refuse("field \"url\" is not a URL");
             app.openURLFromOutside(url);
         }},
    };
    return kHandlers;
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
    // This check must come before a handler runs, as Event::type uses the field without testing
    // it.
    const json::Value* type = event.find("type");
    if (!type || !type->isString())
        return {false, "missing field \"type\""};
    auto it = handlers().find(type->asString());
    if (it == handlers().end())
        return {false, "unknown event type \"" + type->asString() + "\""};
    try {
        // Only Refused is caught here. An exception from the application itself passes to the
        // caller, so it is not mistaken for a bad event.
        it->second(event, application);
    } catch (const Refused& r) {
        return {false, r.why};
    }
    return {true, {}};
}

} // namespace display

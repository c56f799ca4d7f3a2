/*
 * Keeps the state of a map and its markers: which are attached, which one is selected, and when
 * the view has to be described again. Maps and markers point at each other without owning. A
 * marker's map_ is where it is attached now, everOn_ the map that lists it in known_, even after
 * it was taken off. Each destructor clears the links held by the other side, so either may go
 * first. MapServices holds the key and tile template shared by all maps, and the key must be
 * provided before the first map is made.
 */
#include "MapView.h"

#include "uikit/ClassRegistry.h"
#include "uikit/Foundation.h"
#include "uikit/UserEvent.h"
#include "uikit/ViewClass.h"

#include <algorithm>
#include <cctype>

namespace {
std::string& apiKeyStorage()
{
    static std::string key;
    return key;
}
std::string& tileTemplate()
{
    static std::string t;
    return t;
}
bool& configured()
{
    static bool c = false;
    return c;
}
// A counter and not a flag, so that each map can compare it with the value it saw last, whatever
// other maps have already noticed.
uint64_t tileChanges = 0;
} // namespace

// Counts as a tile change because the key can be part of the tile address. An empty key also makes
// the component configured.
void MapServices::provideAPIKey(const std::string& key)
{
    apiKeyStorage() = key;
    configured() = true;
    ++tileChanges;
}

bool MapServices::isConfigured() { return configured(); }
const std::string& MapServices::apiKey() { return apiKeyStorage(); }

void MapServices::setTileURLTemplate(std::string templateText)
{
    tileTemplate() = std::move(templateText);
    ++tileChanges;
}

uint64_t MapServices::tileURLChanges() { return tileChanges; }

std::string MapServices::tileURL()
{
    if (tileTemplate().empty())
        return {};
    // The key is one value in the address: anything but the unreserved
    // characters is percent-encoded, so that none ends it, starts a fragment
    // or reads as one of the template's own placeholders.
    std::string key;
    for (unsigned char c : apiKeyStorage()) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            key += static_cast<char>(c);
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            key += '%';
            // High half first: '{' is 0x7B, so c >> 4 picks '7' and c & 0xF picks 'B', which gives
            // %7B.
            key += kHex[c >> 4];
            key += kHex[c & 0xF];
        }
    }
    return stringByReplacingOccurrencesOfString(tileTemplate(), "{key}", key);
}

void MapServices::resetForTesting()
{
    apiKeyStorage().clear();
    tileTemplate().clear();
    configured() = false;
    // The count goes on instead of returning to zero, so a map that lives through the reset still
    // sees a change.
    ++tileChanges;
}

// Telling everOn_ is enough: setMap() keeps it equal to map_ for as long as the marker is
// attached.
Marker::~Marker()
{
    if (everOn_)
        everOn_->forget(this);
}

void Marker::setPosition(CLLocationCoordinate2D p)
{
    position_ = p;
    changed();
}

void Marker::setTitle(std::string t)
{
    title_ = std::move(t);
    changed();
}

void Marker::setSnippet(std::string s)
{
    snippet_ = std::move(s);
    changed();
}

void Marker::setAppearAnimation(MarkerAppearAnimation a)
{
    appear_ = a;
    changed();
}

void Marker::changed()
{
    // The map it was last on lists it, attached or not.
    if (everOn_)
        everOn_->setNeedsDescription();
    if (map_ && map_ != everOn_)
        map_->setNeedsDescription();
}

// Moving a marker from map A to map B clears A's selection if it was this marker, removes it from
// A's list and appends it to B's. With null only the first step happens: A goes on listing it as
// unattached, and putting it back on A keeps its old place.
void Marker::setMap(MapView* map)
{
    if (map == map_)
        return;
    // The map it leaves lists it as no longer attached.
    if (map_) {
        map_->detached(this);
        map_->setNeedsDescription();
    }
    map_ = map;
    if (map_) {
        // Has to come before attached(), which overwrites everOn_: the old map would otherwise
        // keep a pointer in known_ that the marker's destructor could no longer remove.
        if (everOn_ && everOn_ != map_)
            everOn_->forget(this);
        map_->attached(this);
    }
}

MapView::MapView()
{
    // Thrown before setReadsOutsideState(true), because ~MapView(), which turns that off again,
    // does not run when the constructor throws.
    if (!MapServices::isConfigured())
        throw ConfigurationError("a map view was made before the map component was given its API key");
    // A new map is described anyway: it starts from the outside state as it is.
    positionSeen_ = DevicePosition::shared().positionChanges();
    tilesSeen_ = MapServices::tileURLChanges();
    setReadsOutsideState(true);
}

MapView::~MapView()
{
    setReadsOutsideState(false);
    // known_ also holds markers that were taken off, and they still point here through everOn_.
    // Clearing both pointers keeps their setters and destructor from calling into a destroyed map.
    for (Marker* m : known_) {
        m->everOn_ = nullptr;
        if (m->map_ == this)
            m->map_ = nullptr;
    }
}

void MapView::attached(Marker* m)
{
    // A marker that comes back to this map is already listed, so it is not added twice.
    if (m->everOn_ != this) {
        m->everOn_ = this;
        known_.push_back(m);
    }
    setNeedsDescription();
}

// Drops the selection only; the marker stays in known_.
void MapView::detached(Marker* m)
{
    if (selected_ == m)
        select(nullptr);
}

// Removes all the map's pointers to the marker. The selection has to go too, since the description
// reads the title through selected_.
void MapView::forget(Marker* m)
{
    detached(m);
    known_.erase(std::remove(known_.begin(), known_.end(), m), known_.end());
    m->everOn_ = nullptr;
    setNeedsDescription();
}

void MapView::select(Marker* m)
{
    if (m == selected_)
        return;
    selected_ = m;
    setNeedsDescription();
}

// Asking uses the change up: a second call with nothing new in between answers false. Both counts
// are stored even when the position does not matter, so a move made while the location is hidden
// is not reported later.
bool MapView::outsideStateChanged() const
{
    const uint64_t position = DevicePosition::shared().positionChanges();
    const uint64_t tiles = MapServices::tileURLChanges();
    // The position counts only while the map shows it: showing it again
    // marks the map anyway (setMyLocationEnabled).
    const bool changed = (myLocationEnabled_ && position != positionSeen_) || tiles != tilesSeen_;
    positionSeen_ = position;
    tilesSeen_ = tiles;
    return changed;
}

Marker* MapView::attachedMarkerTitled(std::string_view title) const
{
    // Titles need not be unique: the first attached marker in list order is taken, and one that
    // was taken off is passed over.
    for (Marker* m : known_)
        if (m->map_ == this && m->title_ == title)
            return m;
    return nullptr;
}

bool MapView::userTapMarker(std::string_view title)
{
    Marker* m = attachedMarkerTitled(title);
    if (!m)
        return false;
    select(m);
    return true;
}

bool MapView::userTapInfoWindow(std::string_view title)
{
    Marker* m = attachedMarkerTitled(title);
    if (!m)
        return false;
    // Selected before the delegate is called, so the delegate already finds this marker selected.
    // The tap counts as done even without a delegate.
    select(m);
    if (delegate_)
        delegate_->didTapInfoWindowOfMarker(this, m);
    return true;
}

void MapView::userTapMap(CLLocationCoordinate2D coordinate)
{
    // A tap beside the markers clears the selection, again before the delegate hears of it.
    select(nullptr);
    if (delegate_)
        delegate_->didTapAtCoordinate(this, coordinate);
}

bool MapView::acceptsEvent(std::string_view type) const
{
    return type == "markerTap" || type == "infoWindowTap" || type == "mapTap" || UIView::acceptsEvent(type);
}

void MapView::handleEvent(const UserEvent& event)
{
    if (event.is("markerTap") || event.is("infoWindowTap")) {
        const std::string& title = event.string("marker");
        // Looked up here so that the refusal can name the title; the tap methods would only answer
        // false, and their result is not used below.
        if (!attachedMarkerTitled(title))
            refuseEvent("no marker titled \"" + title + "\" is on the map");
        if (event.is("markerTap"))
            userTapMarker(title);
        else
            userTapInfoWindow(title);
    } else if (event.is("mapTap")) {
        double lat = event.number("lat", -90, 90);
        double lng = event.number("lng", -180, 180);
        userTapMap(CLLocationCoordinate2DMake(lat, lng));
    } else {
        UIView::handleEvent(event);
    }
}

const ViewClass& MapView::viewClass() const { return declaration(); }

const ViewClass& MapView::declaration()
{
    using namespace viewproperty;
    static const ViewClass declared{"MapView", &UIView::declaration(), {
        custom<"camera">("{lat, lng, zoom}", R"({"lat":0,"lng":0,"zoom":0})", {kNone, ""}, nullptr,
               [](const UIView& v, json::Writer& w, const ViewProperty& p) {
                   const CameraPosition& camera = static_cast<const MapView&>(v).camera_;
                   p.writeKey(w).beginObject().field("lat", camera.target.latitude).field("lng", camera.target.longitude);
                   w.field("zoom", camera.zoom).endObject();
               }),
        state<"myLocationEnabled", &MapView::myLocationEnabled_>("false"),
        // The device's position, while the map shows it.
        custom<"myLocation">("{lat, lng} or null", "null", {kNone, ""}, nullptr,
               [](const UIView& v, json::Writer& w, const ViewProperty& p) {
                   p.writeKey(w);
                   const auto& position = DevicePosition::shared().position();
                   // Null has two causes: the map does not show the location, or the device has no
                   // position to give.
                   if (static_cast<const MapView&>(v).myLocationEnabled_ && position)
                       w.beginObject().field("lat", position->latitude).field("lng", position->longitude).endObject();
                   else
                       w.null();
               }),
        custom<"selectedMarker">("title or null", "null", {kNone, ""}, nullptr,
               [](const UIView& v, json::Writer& w, const ViewProperty& p) {
                   p.writeKey(w);
                   if (const Marker* selected = static_cast<const MapView&>(v).selected_)
                       w.value(selected->title_);
                   else
                       w.null();
               }),
        // Every marker the screen made, in creation order.
        custom<"markers">("[{title, snippet, lat, lng, attached, appearAnimated}]", "[]", {kNone, ""}, nullptr,
               [](const UIView& v, json::Writer& w, const ViewProperty& p) {
                   const auto& map = static_cast<const MapView&>(v);
                   p.writeKey(w).beginArray();
                   for (const Marker* m : map.known_) {
                       w.beginObject();
                       w.field("title", m->title_);
                       w.field("snippet", m->snippet_);
                       w.field("lat", m->position_.latitude);
                       w.field("lng", m->position_.longitude);
                       // False for a marker that was taken off but not put on another map; one
                       // that moved elsewhere is no longer in this list.
                       w.field("attached", m->map_ == &map);
                       w.field("appearAnimated", m->appear_ == MarkerAppearAnimation::Pop);
                       w.endObject();
                   }
                   w.endArray();
               }),
        // With the map key filled in; null for the offline background.
        custom<"tileUrl">("string or null", "null", {kNone, ""}, nullptr,
               [](const UIView&, json::Writer& w, const ViewProperty& p) {
                   p.writeKey(w);
                   std::string tiles = MapServices::tileURL();
                   if (tiles.empty())
                       w.null();
                   else
                       w.value(tiles);
               }),
    }};
    return declared;
}

REGISTER_VIEW(MapView)

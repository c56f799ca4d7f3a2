/*
 * Holds the map settings, the camera and the markers, and turns taps into a selection and delegate
 * calls. A marker and its map point at each other without owning: map_ is the map it is on now,
 * everOn_ the map whose known_ list holds it, and they differ after a detach. Marker::setMap keeps
 * both sides in step, and the destructors undo the links, so either may go first. The API key must
 * be provided before the first map is made.
 */
#include "MapView.h"

#include "uikit/ClassRegistry.h"
#include "uikit/Foundation.h"
#include "uikit/UserEvent.h"

#include <algorithm>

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
} // namespace

void MapServices::provideAPIKey(const std::string& key)
{
    apiKeyStorage() = key;
    configured() = true;
}

bool MapServices::isConfigured() { return configured(); }
const std::string& MapServices::apiKey() { return apiKeyStorage(); }
void MapServices::setTileURLTemplate(std::string templateText) { tileTemplate() = std::move(templateText); }

std::string MapServices::tileURL()
{
    // Only {key} is filled in here; {z}, {x} and {y} stay in the text. The empty answer is written
    // as null by describeFields.
    if (tileTemplate().empty())
        return {};
    return stringByReplacingOccurrencesOfString(tileTemplate(), "{key}", apiKeyStorage());
}

void MapServices::resetForTesting()
{
    apiKeyStorage().clear();
    tileTemplate().clear();
    configured() = false;
}

Marker::~Marker()
{
    // Uses everOn_ rather than map_, since a detached marker is still listed by the map it was on.
    if (everOn_)
        everOn_->forget(this);
}

void Marker::setMap(MapView* map)
{
    // Moving from map A to map B ends A's selection of the marker, drops it from A's list and adds
    // it to B's. Passing null only takes it off: everOn_ stays, so A goes on listing it as not
    // attached.
    if (map == map_)
        return;
    if (map_)
        map_->detached(this);
    map_ = map;
    if (map_) {
        if (everOn_ && everOn_ != map_)
            everOn_->forget(this);
        map_->attached(this);
    }
}

MapView::MapView()
{
    if (!MapServices::isConfigured())
        throw ConfigurationError("a map view was made before the map component was given its API key");
}

MapView::~MapView()
{
    for (Marker* m : known_) {
        m->everOn_ = nullptr;
        if (m->map_ == this)
            m->map_ = nullptr;
    }
}

void MapView::attached(Marker* m)
{
    // A marker put back on the same map is already listed, so it keeps its place and is not
    // entered twice.
    if (m->everOn_ != this) {
        m->everOn_ = this;
        known_.push_back(m);
    }
}

void MapView::detached(Marker* m)
{
    // Keeps selected_ either null or a marker that is on this map; known_ is left alone.
    if (selected_ == m)
        selected_ = nullptr;
}

void MapView::forget(Marker* m)
{
    detached(m);
    known_.erase(std::remove(known_.begin(), known_.end(), m), known_.end());
    m->everOn_ = nullptr;
}

Marker* MapView::attachedMarkerTitled(std::string_view title) const
{
    // When titles repeat, the marker that was first put on the map wins; detached ones are passed
    // over.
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
    selected_ = m;
    return true;
}

bool MapView::userTapInfoWindow(std::string_view title)
{
    Marker* m = attachedMarkerTitled(title);
    if (!m)
        return false;
    // Set before the delegate is called, so it finds the marker already selected.
    selected_ = m;
    if (delegate_)
        delegate_->didTapInfoWindowOfMarker(this, m);
    return true;
}

void MapView::userTapMap(CLLocationCoordinate2D coordinate)
{
    selected_ = nullptr;
    if (delegate_)
        delegate_->didTapAtCoordinate(this, coordinate);
}

void MapView::describeFields(json::Writer& w) const
{
    w.key("camera").beginObject().field("lat", camera_.target.latitude).field("lng", camera_.target.longitude).field("zoom", camera_.zoom).endObject();
    w.field("myLocationEnabled", myLocationEnabled_);
    w.key("myLocation");
    const auto& device = DevicePosition::shared();
    if (myLocationEnabled_ && device.position())
        w.beginObject().field("lat", device.position()->latitude).field("lng", device.position()->longitude).endObject();
    else
        w.null();
    w.key("selectedMarker");
    if (selected_)
        w.value(selected_->title_);
    else
        w.null();
    w.key("markers").beginArray();
    for (const Marker* m : known_) {
        w.beginObject();
        w.field("title", m->title_);
        w.field("snippet", m->snippet_);
        w.field("lat", m->position_.latitude);
        w.field("lng", m->position_.longitude);
        w.field("attached", m->map_ == this);
        w.field("appearAnimated", m->appear_ == MarkerAppearAnimation::Pop);
        w.endObject();
    }
    w.endArray();
    w.key("tileUrl");
    std::string tiles = MapServices::tileURL();
    if (tiles.empty())
        w.null();
    else
        w.value(tiles);
}

bool MapView::acceptsEvent(std::string_view type) const
{
    return type == "markerTap" || type == "infoWindowTap" || type == "mapTap" || UIView::acceptsEvent(type);
}

void MapView::handleEvent(const UserEvent& event)
{
    if (event.is("markerTap") || event.is("infoWindowTap")) {
        const std::string& title = event.string("marker");
        // Tested here because the answers of userTapMarker and userTapInfoWindow are not looked at
        // below.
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

REGISTER_VIEW(MapView)

#pragma once
// The map view component: a camera, the device's own position, markers with
// information windows, and a delegate told of taps.

#include "uikit/Device.h"
#include "uikit/UIView.h"

#include <memory>
#include <string>
#include <vector>

class MapView;
class Marker;

// The component is configured once, before any map exists.
class MapServices {
public:
    static void provideAPIKey(const std::string& key);
    static bool isConfigured();
    static const std::string& apiKey();
    // Tile URL template with {z}, {x}, {y} and {key}; empty draws an offline background.
    static void setTileURLTemplate(std::string templateText);
    static std::string tileURL();
    // Grows whenever the key or the template is set: a map compares it
    // with the count it last described.
    static uint64_t tileURLChanges();
    static void resetForTesting();
};

struct CameraPosition {
    CLLocationCoordinate2D target;
    double zoom = 0;
    static CameraPosition cameraWithLatitude(double latitude, double longitude, double zoom)
    {
        return {CLLocationCoordinate2DMake(latitude, longitude), zoom};
    }
};

enum class MarkerAppearAnimation { None, Pop };

class MapViewDelegate {
public:
    virtual ~MapViewDelegate() = default;
    virtual void didTapAtCoordinate(MapView*, CLLocationCoordinate2D) {}
    virtual void didTapInfoWindowOfMarker(MapView*, Marker*) {}
};

class Marker : public NSObject {
public:
    Marker() = default;
    ~Marker() override;

    const CLLocationCoordinate2D& position() const { return position_; }
    void setPosition(CLLocationCoordinate2D p);
    const std::string& title() const { return title_; }
    void setTitle(std::string t);
    const std::string& snippet() const { return snippet_; }
    void setSnippet(std::string s);
    MarkerAppearAnimation appearAnimation() const { return appear_; }
    void setAppearAnimation(MarkerAppearAnimation a);
    // The map it is attached to; none detaches it, keeping everything else.
    MapView* map() const { return map_; }
    void setMap(MapView* map);

private:
    friend class MapView;
    // The maps that describe the marker describe it anew.
    void changed();

    CLLocationCoordinate2D position_;
    std::string title_;
    std::string snippet_;
    MarkerAppearAnimation appear_ = MarkerAppearAnimation::None;
    MapView* map_ = nullptr;
    MapView* everOn_ = nullptr;
};

class MapView : public UIView {
public:
    // A map made before the component has its key is a configuration error.
    MapView();
    ~MapView() override;

    const CameraPosition& camera() const { return camera_; }
    void setCamera(CameraPosition camera)
    {
        camera_ = camera;
        setNeedsDescription();
    }
    MapViewDelegate* delegate() const { return delegate_; }
    void setDelegate(MapViewDelegate* d) { delegate_ = d; }
    bool isMyLocationEnabled() const { return myLocationEnabled_; }
    void setMyLocationEnabled(bool on)
    {
        myLocationEnabled_ = on;
        setNeedsDescription();
    }
    Marker* selectedMarker() const { return selected_; }

    // Every marker that was ever on this map, in creation order.
    const std::vector<Marker*>& knownMarkers() const { return known_; }
    Marker* attachedMarkerTitled(std::string_view title) const;

    // What the person did. Taps on detached markers cannot happen.
    bool userTapMarker(std::string_view title);
    bool userTapInfoWindow(std::string_view title);
    void userTapMap(CLLocationCoordinate2D coordinate);

    // "markerTap" and "infoWindowTap" name a marker that is on the map;
    // "mapTap" a point on the earth.
    bool acceptsEvent(std::string_view type) const override;
    void handleEvent(const UserEvent& event) override;

    static const ViewClass& declaration();
    const ViewClass& viewClass() const override;

protected:
    // The device's position (while the map shows it) and the tile address
    // change without the map being told.
    bool outsideStateChanged() const override;

private:
    friend class Marker;
    void attached(Marker* m);
    void detached(Marker* m);
    void forget(Marker* m);
    void select(Marker* m);

    CameraPosition camera_;
    MapViewDelegate* delegate_ = nullptr;
    bool myLocationEnabled_ = false;
    std::vector<Marker*> known_;
    Marker* selected_ = nullptr;
    // The outside state's change counts when the map last asked.
    mutable uint64_t positionSeen_ = 0;
    mutable uint64_t tilesSeen_ = 0;
};

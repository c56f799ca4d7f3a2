/*
 * Exercises map views and their markers through direct calls, simulated user taps and the JSON
 * description a map gives of itself. Markers belong to the test and maps hold them by plain
 * pointer, so many cases turn on who is detached or destroyed first and on what the survivor still
 * reports. The map key, the tile template and the device position are shared by the whole process,
 * so they are set before a map is used and put back afterwards. The closing cases make a change,
 * announce outside changes, describe the map again and check whether the kept description was
 * rightly replaced or reused.
 */
#include "AppHarness.h"

#include "maps/MapView.h"
#include "uikit/UIKit.h"

#include <gtest/gtest.h>

namespace {

// Records what the map tells its delegate, in call order. The pointers are kept only to be
// compared, so the recorder owns neither map nor marker.
class Taps : public MapViewDelegate {
public:
    void didTapAtCoordinate(MapView*, CLLocationCoordinate2D c) override { coordinates.push_back(c); }
    void didTapInfoWindowOfMarker(MapView* map, Marker* m) override { windows.push_back({map, m}); }
    std::vector<CLLocationCoordinate2D> coordinates;
    std::vector<std::pair<MapView*, Marker*>> windows;
};

// The marker comes back on no map and owned by the caller. Its snippet is derived from the title
// ("Zola" gives "Zola snippet"), so a test can check both from one word.
std::unique_ptr<Marker> marker(const std::string& title, double lat, double lng)
{
    auto m = std::make_unique<Marker>();
    m->setTitle(title);
    m->setSnippet(title + " snippet");
    m->setPosition(CLLocationCoordinate2DMake(lat, lng));
    return m;
}

// Relies on the description having a "markers" entry even when the map knows none, since the
// result of find is dereferenced unchecked. Returning by value keeps the list usable after the
// description is gone.
json::Value markersOf(const MapView& map)
{
    return *harness::described(map).find("markers");
}

// A map cannot be constructed without a key, so each test gets one first. The reset afterwards
// also drops any tile template or replacement key a test left behind.
class Maps : public ::testing::Test {
protected:
    void SetUp() override { MapServices::provideAPIKey("LrdMapKey-000000000000000000000000-demo"); }
    void TearDown() override { MapServices::resetForTesting(); }
};

// A plain TEST, because the Maps fixture would already have provided the key whose absence is
// checked here.
TEST(MapServicesTest, AMapBeforeTheKeyIsAConfigurationError)
{
    // The configuration is process-wide, so the test clears it itself and does not count on
    // running first.
    MapServices::resetForTesting();
    EXPECT_FALSE(MapServices::isConfigured());
    try {
        MapView map;
        FAIL() << "made a map without a key";
    } catch (const ConfigurationError& e) {
        EXPECT_NE(std::string(e.what()).find("API key"), std::string::npos) << e.what();
    }
    MapServices::provideAPIKey("k");
    EXPECT_NO_THROW(MapView());
    MapServices::resetForTesting();
}

TEST(MapServicesTest, TheTileAddressCarriesTheKey)
{
    MapServices::resetForTesting();
    MapServices::provideAPIKey("KEY39");
    // A key alone gives no address: without a template the result is empty.
    EXPECT_EQ(MapServices::tileURL(), "");
    MapServices::setTileURLTemplate("https://tiles.example/{z}/{x}/{y}.png?key={key}&again={key}");
    // Every {key} is filled in, not just the first, while {z}, {x} and {y} pass through untouched.
    EXPECT_EQ(MapServices::tileURL(), "https://tiles.example/{z}/{x}/{y}.png?key=KEY39&again=KEY39");
    // The key is one value of the address: what would end it, start a fragment or read as one of the
    // map's own placeholders ({s} is a tile server's subdomain to the page) is percent-encoded.
    MapServices::provideAPIKey("a{s}b#c&d=e?f/g%h i+j~k.l_m-n\xC3\xA9");
    // Encoding works byte by byte: "{" becomes %7B, and the two-byte é becomes %C3%A9. Letters and
    // "~", ".", "_" and "-" stay as they are. The template set earlier still applies, so changing
    // the key alone changes the address.
    EXPECT_EQ(MapServices::tileURL(), "https://tiles.example/{z}/{x}/{y}.png?key=a%7Bs%7Db%23c%26d%3De%3Ff%2Fg%25h%20i%2Bj~k.l_m-n%C3%A9"
                                      "&again=a%7Bs%7Db%23c%26d%3De%3Ff%2Fg%25h%20i%2Bj~k.l_m-n%C3%A9");
    MapServices::resetForTesting();
    EXPECT_EQ(MapServices::tileURL(), "");
}

TEST_F(Maps, DetachingAndAttachingAMarkerKeepsEverythingElse)
{
    MapView map;
    auto zola = marker("Zola", 37.445605, -122.16048);
    zola->setAppearAnimation(MarkerAppearAnimation::Pop);
    zola->setMap(&map);
    EXPECT_EQ(zola->map(), &map);
    EXPECT_EQ(map.attachedMarkerTitled("Zola"), zola.get());

    zola->setMap(nullptr);
    EXPECT_EQ(zola->map(), nullptr);
    EXPECT_EQ(map.attachedMarkerTitled("Zola"), nullptr);
    EXPECT_EQ(zola->title(), "Zola");
    EXPECT_EQ(zola->snippet(), "Zola snippet");
    EXPECT_EQ(zola->position(), CLLocationCoordinate2DMake(37.445605, -122.16048));
    EXPECT_EQ(zola->appearAnimation(), MarkerAppearAnimation::Pop);
    // The map still knows it, shown as detached.
    json::Value markers = markersOf(map);
    // An assertion that ends the test, because the next check indexes the first element.
    ASSERT_EQ(markers.size(), 1u);
    // Comparing the whole dump pins the names, order and number format of the fields as well as
    // their values. The Pop animation appears as "appearAnimated":true.
    EXPECT_EQ(markers.asArray()[0].dump(),
              R"({"title":"Zola","snippet":"Zola snippet","lat":37.445605,"lng":-122.16048,"attached":false,"appearAnimated":true})");

    zola->setMap(&map);
    EXPECT_EQ(map.knownMarkers().size(), 1u) << "attached again, it must not be listed twice";
    EXPECT_TRUE(markersOf(map).asArray()[0].find("attached")->asBool());
}

TEST_F(Maps, MarkersAreListedInCreationOrder)
{
    MapView map;
    auto a = marker("Scoop", 37.4, -122.1);
    auto b = marker("Darbar", 37.5, -122.2);
    auto c = marker("Sancho's", 37.6, -122.3);
    a->setMap(&map);
    b->setMap(&map);
    c->setMap(&map);
    // Taking the middle marker off and putting it back must not move it to the end: it keeps its
    // place because a detached marker stays listed.
    b->setMap(nullptr);
    b->setMap(&map);
    std::vector<std::string> titles;
    for (auto* m : map.knownMarkers())
        titles.push_back(m->title());
    EXPECT_EQ(titles, (std::vector<std::string>{"Scoop", "Darbar", "Sancho's"}));
}

TEST_F(Maps, ADetachedMarkerCannotBeTapped)
{
    MapView map;
    Taps taps;
    map.setDelegate(&taps);
    auto zola = marker("Zola", 1, 2);
    zola->setMap(&map);
    EXPECT_TRUE(map.userTapMarker("Zola"));
    EXPECT_EQ(map.selectedMarker(), zola.get());

    zola->setMap(nullptr);
    // Detaching clears the selection too; otherwise the map would go on showing a choice that can
    // no longer be tapped.
    EXPECT_EQ(map.selectedMarker(), nullptr) << "a detached marker stays selected";
    EXPECT_FALSE(map.userTapMarker("Zola"));
    EXPECT_FALSE(map.userTapInfoWindow("Zola"));
    // A refused tap returns false and must not reach the delegate either.
    EXPECT_TRUE(taps.windows.empty());
    EXPECT_FALSE(map.userTapMarker("Nobody"));
}

TEST_F(Maps, InfoWindowAndMapTapsReachTheDelegate)
{
    MapView map;
    Taps taps;
    auto zola = marker("Zola", 1, 2);
    zola->setMap(&map);
    EXPECT_TRUE(map.userTapInfoWindow("Zola"));  // no delegate yet: nothing to tell
    map.setDelegate(&taps);
    EXPECT_TRUE(map.userTapInfoWindow("Zola"));
    // Exactly one entry: the tap made before the delegate was set is not delivered later.
    ASSERT_EQ(taps.windows.size(), 1u);
    EXPECT_EQ(taps.windows[0].first, &map);
    EXPECT_EQ(taps.windows[0].second, zola.get());
    // Tapping an info window also selects its marker, though no marker tap came first. The tap on
    // the bare map below clears that selection.
    EXPECT_EQ(map.selectedMarker(), zola.get());

    map.userTapMap(CLLocationCoordinate2DMake(37.5, -122.2));
    ASSERT_EQ(taps.coordinates.size(), 1u);
    EXPECT_EQ(taps.coordinates[0], CLLocationCoordinate2DMake(37.5, -122.2));
    EXPECT_EQ(map.selectedMarker(), nullptr);
}

TEST_F(Maps, AMarkerMovedToAnotherMapLeavesTheFirst)
{
    MapView first, second;
    auto m = marker("Zola", 1, 2);
    m->setMap(&first);
    first.userTapMarker("Zola");
    // Moved straight across, with no setMap(nullptr) between. Unlike a detached marker, which its
    // map still lists, a moved one disappears from the first map's list and selection.
    m->setMap(&second);
    EXPECT_TRUE(first.knownMarkers().empty());
    EXPECT_EQ(first.selectedMarker(), nullptr);
    EXPECT_EQ(second.knownMarkers(), (std::vector<Marker*>{m.get()}));
    EXPECT_FALSE(first.userTapInfoWindow("Zola"));
    EXPECT_TRUE(second.userTapInfoWindow("Zola"));
}

TEST_F(Maps, MarkersDestroyedBeforeTheMapLeaveIt)
{
    MapView map;
    auto a = marker("A", 1, 2);
    auto b = marker("B", 3, 4);
    a->setMap(&map);
    b->setMap(&map);
    // Selected first, so that destroying it has a selection to clear as well as a list entry.
    map.userTapMarker("A");
    a.reset();
    EXPECT_EQ(map.knownMarkers(), (std::vector<Marker*>{b.get()}));
    EXPECT_EQ(map.selectedMarker(), nullptr);
    b->setMap(nullptr);
    b.reset();  // detached, but still known: it must leave too
    EXPECT_TRUE(map.knownMarkers().empty());
    EXPECT_EQ(markersOf(map).size(), 0u);
}

TEST_F(Maps, MarkersOutlivingTheirMapAreSafe)
{
    std::vector<std::unique_ptr<Marker>> markers;
    {
        auto map = std::make_unique<MapView>();
        for (const char* t : {"A", "B", "C"}) {
            markers.push_back(marker(t, 1, 2));
            markers.back()->setMap(map.get());
        }
        // When the map dies, A is attached, B is detached but still known, and C is selected. B is
        // the subtle one: its map() is already null, yet the map still lists it, so that tie must
        // be cut as well.
        markers[1]->setMap(nullptr);
        map->userTapMarker("C");
    }
    for (auto& m : markers) {
        EXPECT_EQ(m->map(), nullptr);
        // Must be harmless on a marker whose map has been destroyed.
        m->setMap(nullptr);
    }
    // A marker can go on a new map afterwards.
    MapView next;
    markers[0]->setMap(&next);
    EXPECT_EQ(next.knownMarkers().size(), 1u);
    markers.clear();
    EXPECT_TRUE(next.knownMarkers().empty());
}

TEST_F(Maps, AMapInsideAViewTreeGoesWithItsScreen)
{
    std::vector<std::unique_ptr<Marker>> markers;
    {
        UIView screen;
        // The screen takes ownership and hands back a plain pointer, valid only inside this block.
        // The markers are declared outside it so that they outlive the map.
        MapView* map = screen.addSubview(std::make_unique<MapView>());
        markers.push_back(marker("A", 1, 2));
        markers.back()->setMap(map);
    }
    EXPECT_EQ(markers[0]->map(), nullptr);
}

// A map keeps its description between snapshots like any view: everything
// it shows, its own state, its markers' and the device's, must mark it.
struct MapScene {
    // Gives every row of the table something to change: a shown position, a selected marker, a
    // second attached one and one listed but detached. The kept device state below is read by
    // member initializers, which run before this body reconfigures the device.
    MapScene()
    {
        DevicePosition::shared().configure(DevicePosition::Status::Available, CLLocationCoordinate2DMake(37.44, -122.14));
        map.setMyLocationEnabled(true);
        for (Marker* m : {zola.get(), sancho.get(), gone.get()})
            m->setMap(&map);
        gone->setMap(nullptr);
        map.userTapMarker("Zola");
    }
    ~MapScene() { DevicePosition::shared().configure(keptStatus, keptPosition); }

    // The device is the whole process's: it is put back as it was.
    const DevicePosition::Status keptStatus = DevicePosition::shared().status();
    const std::optional<CLLocationCoordinate2D> keptPosition = DevicePosition::shared().position();
    MapView map;
    MapView other;
    // Declared after both maps, so the markers are destroyed before them.
    std::unique_ptr<Marker> zola = marker("Zola", 37.445605, -122.16048);
    std::unique_ptr<Marker> sancho = marker("Sancho Taqueria", 37.44, -122.16);
    // Taken off again: listed, not attached.
    std::unique_ptr<Marker> gone = marker("Darbar", 37.43, -122.15);
    std::unique_ptr<Marker> later = marker("Scoop", 37.42, -122.13);
};

// One change and the top-level field of the description it must alter. Other fields may change as
// well: taking off the chosen marker affects "markers" too, though its row names "selectedMarker".
struct MapChange {
    const char* what;
    void (*change)(MapScene&);
    const char* field;
};

// The lambdas capture nothing, so they convert to plain function pointers. Rows that touch the
// device or MapServices ignore the scene, because that state is not the map's own.
const MapChange kMapChanges[] = {
    {"camera", [](MapScene& s) { s.map.setCamera(CameraPosition::cameraWithLatitude(37.4, -122.1, 12)); }, "camera"},
    {"own position hidden", [](MapScene& s) { s.map.setMyLocationEnabled(false); }, "myLocation"},
    {"device moved", [](MapScene&) { DevicePosition::shared().report(CLLocationCoordinate2DMake(37.45, -122.15)); }, "myLocation"},
    {"device refused", [](MapScene&) { DevicePosition::shared().deny(); }, "myLocation"},
    {"another marker chosen", [](MapScene& s) { s.map.userTapMarker("Sancho Taqueria"); }, "selectedMarker"},
    {"info window of another", [](MapScene& s) { s.map.userTapInfoWindow("Sancho Taqueria"); }, "selectedMarker"},
    {"map tapped", [](MapScene& s) { s.map.userTapMap(CLLocationCoordinate2DMake(37.4, -122.1)); }, "selectedMarker"},
    {"chosen marker taken off", [](MapScene& s) { s.zola->setMap(nullptr); }, "selectedMarker"},
    {"marker taken off", [](MapScene& s) { s.sancho->setMap(nullptr); }, "markers"},
    {"marker put on", [](MapScene& s) { s.later->setMap(&s.map); }, "markers"},
    {"marker put back", [](MapScene& s) { s.gone->setMap(&s.map); }, "markers"},
    {"marker moved to another map", [](MapScene& s) { s.sancho->setMap(&s.other); }, "markers"},
    {"marker destroyed", [](MapScene& s) { s.sancho.reset(); }, "markers"},
    {"marker moved", [](MapScene& s) { s.sancho->setPosition(CLLocationCoordinate2DMake(37.5, -122.2)); }, "markers"},
    {"chosen marker renamed", [](MapScene& s) { s.zola->setTitle("Zola Palo Alto"); }, "selectedMarker"},
    {"snippet", [](MapScene& s) { s.sancho->setSnippet("Tacos"); }, "markers"},
    {"appear animated", [](MapScene& s) { s.sancho->setAppearAnimation(MarkerAppearAnimation::Pop); }, "markers"},
    {"detached marker renamed", [](MapScene& s) { s.gone->setTitle("Darbar Indian"); }, "markers"},
    {"tiles taken offline", [](MapScene&) { MapServices::setTileURLTemplate(""); }, "tileUrl"},
    {"map key", [](MapScene&) { MapServices::provideAPIKey("another"); }, "tileUrl"},
};

TEST_F(Maps, EveryChangeItShowsIsInItsNextDescription)
{
    for (const MapChange& c : kMapChanges) {
        SCOPED_TRACE(c.what);
        // Set again for each row, since the row that empties the template would otherwise leave
        // the next one without tiles.
        MapServices::setTileURLTemplate("https://tiles.example/{z}/{x}/{y}.png?key={key}");
        // A fresh scene for each row keeps changes from adding up, and its destructor restores the
        // device before the next row.
        MapScene scene;
        const json::Value before = harness::described(scene.map);
        c.change(scene);
        // As before every snapshot.
        UIView::noteOutsideChanges();
        const json::Value after = harness::described(scene.map);
        EXPECT_NE(after[c.field].dump(), before[c.field].dump());
        // Forces a description from scratch and compares it whole. This catches a change that
        // refreshed the named field but left another one stale.
        scene.map.setNeedsDescription();
        EXPECT_EQ(harness::described(scene.map).dump(), after.dump()) << "the kept description is not the map's now";
    }
}

TEST_F(Maps, WhatItDoesNotShowLeavesItsDescriptionKept)
{
    MapScene scene;
    UIView::noteOutsideChanges();
    harness::described(scene.map);
    // Read after the first description, so the count covers only what is made from here on.
    const uint64_t made = UIView::descriptionsMade();
    harness::described(scene.map);
    EXPECT_EQ(UIView::descriptionsMade(), made) << "described again with nothing changed";
    // The same marker chosen again, the same position, another map's marker.
    scene.map.userTapMarker("Zola");
    // The very position the scene configured, so nothing shown has changed.
    DevicePosition::shared().report(CLLocationCoordinate2DMake(37.44, -122.14));
    scene.later->setMap(&scene.other);
    scene.later->setTitle("Scoop Palo Alto");
    UIView::noteOutsideChanges();
    harness::described(scene.map);
    EXPECT_EQ(UIView::descriptionsMade(), made);
    // A position the map does not show.
    scene.map.setMyLocationEnabled(false);
    harness::described(scene.map);
    DevicePosition::shared().report(CLLocationCoordinate2DMake(37.46, -122.17));
    UIView::noteOutsideChanges();
    harness::described(scene.map);
    // The one extra description comes from hiding the position, which does change what is shown.
    // The device's later move adds none.
    EXPECT_EQ(UIView::descriptionsMade(), made + 1);
}

} // namespace

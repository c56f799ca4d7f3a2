/*
 * Declares a controller that receives the search bar, map and location callbacks itself, with
 * onHudTap as the entry point for the end of the wait. Markers and location manager are owned
 * here, while the two answer actions are shared pointers that an alert can hold as well. searchBar
 * and mapView must be connected before viewDidLoad runs.
 */
#pragma once
// Step 3 of the pickup flow: the shelter map. A tap on a shelter's
// information window confirms the delivery; the wait that follows ends in a
// reward announcement and the rewards screen.

#include "location/CLLocationManager.h"
#include "maps/MapView.h"
#include "uikit/UIKit.h"

#include <memory>
#include <string>
#include <vector>

class SheltersViewController : public UIViewController,
                               public UISearchBarDelegate,
                               public MapViewDelegate,
                               public CLLocationManagerDelegate {
public:
    UISearchBar* searchBar = nullptr;
    MapView* mapView = nullptr;
    const std::unique_ptr<CLLocationManager> locationManager = std::make_unique<CLLocationManager>();
    // Includes the markers the search has taken off the map, which lets a later search show them
    // again.
    std::vector<std::unique_ptr<Marker>> markers;
    // A blank action without a handler until viewDidLoad sets the real one, so the pointer is not
    // null in between; noAction follows the same pattern.
    std::shared_ptr<UIAlertAction> yesAction = std::make_shared<UIAlertAction>("", UIAlertActionStyle::Default, nullptr);
    std::shared_ptr<UIAlertAction> noAction = std::make_shared<UIAlertAction>("", UIAlertActionStyle::Default, nullptr);

    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;
    void addMarker(const std::string& name, const std::string& snippet, double lat, double lng);
    void textDidChange(UISearchBar* searchBar, const std::string& searchText) override;
    void searchBarSearchButtonClicked(UISearchBar* searchBar) override;
    void didTapAtCoordinate(MapView* mapView, CLLocationCoordinate2D coordinate) override;
    void didTapInfoWindowOfMarker(MapView* mapView, Marker* marker) override;
    void onHudTap();
    void didUpdateLocations(CLLocationManager* manager, const std::vector<CLLocation>& locations) override;
    void didReceiveMemoryWarning() override;

    void connectOutlets(OutletConnector& c) override;
};

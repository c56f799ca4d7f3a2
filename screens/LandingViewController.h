/*
 * Declares a controller that is its own delegate for the search bar, the map and the location
 * manager, so typing, taps and positions all arrive at one object. The raw pointers are outlets
 * that connectOutlets fills, and viewDidLoad needs them set. The markers and the location manager
 * are owned here and end with the controller.
 */
#pragma once
// Step 1 of the pickup flow: the restaurant map. A tap on a marker's
// information window chooses that restaurant for the steps that follow.

#include "location/CLLocationManager.h"
#include "maps/MapView.h"
#include "model/Catalogue.h"
#include "uikit/UIKit.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class LandingViewController : public UIViewController,
                              public UISearchBarDelegate,
                              public MapViewDelegate,
                              public CLLocationManagerDelegate {
public:
    // Opening hours by restaurant name, read with the tapped marker's title; addrDict holds the
    // addresses in the same way.
    std::map<std::string, std::string> hoursDict = Catalogue::hoursDict();
    std::map<std::string, std::string> addrDict = Catalogue::addrDict();
    UIBarButtonItem* menuButton = nullptr;
    UIView* stepBar = nullptr;
    UISearchBar* searchBar = nullptr;
    // Holds the filtered-out markers as well as the visible ones, so clearing the search can bring
    // them all back.
    std::vector<std::unique_ptr<Marker>> markers;
    MapView* mapView = nullptr;
    const std::unique_ptr<CLLocationManager> locationManager = std::make_unique<CLLocationManager>();

    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;
    void addMarker(const std::string& name, const std::string& snippet, double lat, double lng);
    void textDidChange(UISearchBar* searchBar, const std::string& searchText) override;
    void searchBarSearchButtonClicked(UISearchBar* searchBar) override;
    void didTapAtCoordinate(MapView* mapView, CLLocationCoordinate2D coordinate) override;
    void didTapInfoWindowOfMarker(MapView* mapView, Marker* marker) override;
    void didUpdateLocations(CLLocationManager* manager, const std::vector<CLLocation>& locations) override;
    void didFailWithError(CLLocationManager* manager, const NSError& error) override;
    void didReceiveMemoryWarning() override;

    void connectOutlets(OutletConnector& c) override;
};

/*
 * Fills the restaurant map with a marker for each catalogue entry, narrows the markers as the user
 * types, and turns a tap on a marker's information window into the chosen restaurant. The choice
 * travels through the shared Util object: name, hours and address are written there before the
 * enclosing StepsContainer is told to move on. viewDidLoad has to run first, since it sets the
 * delegates through which the search bar, the map and the location manager call back.
 */
#include "LandingViewController.h"

#include "MarkerSearch.h"
#include "model/Util.h"
#include "shell/TopLevelScreen.h"
#include "steps/StepsContainer.h"
#include "uikit/ClassRegistry.h"

void LandingViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    navigationItem()->setTitle("1. Find a restaurant");
    searchBar->setDelegate(this);
    // The centre of Palo Alto, not any restaurant's position.
    mapView->setCamera(CameraPosition::cameraWithLatitude(37.426464, -122.171904, 13));
    mapView->setDelegate(this);
    mapView->setMyLocationEnabled(true);
    for (const auto& entry : Catalogue::mapEntries())
        addMarker(entry.name, entry.description, entry.latitude, entry.longitude);
    TopLevelScreen::wireMenuButton(*this, menuButton);
    // The delegate goes in before the updates start, so that the first position or error already
    // finds its receiver.
    locationManager->setDelegate(this);
    locationManager->setDesiredAccuracy(kCLLocationAccuracyBest);
    locationManager->requestWhenInUseAuthorization();
    locationManager->startUpdatingLocation();
}

void LandingViewController::addMarker(const std::string& name, const std::string& snippet, double lat, double lng)
{
    auto marker = std::make_unique<Marker>();
    marker->setPosition(CLLocationCoordinate2DMake(lat, lng));
    marker->setTitle(name);
    // The window's text has two lines: the entry's own description, then the bag text that is the
    // same for all restaurants.
    marker->setSnippet(snippet + "\n" + std::string(Catalogue::kBagText));
    marker->setAppearAnimation(MarkerAppearAnimation::Pop);
    marker->setMap(mapView);
    // The vector owns the marker, so one that the search takes off the map still exists and can be
    // put back.
    markers.push_back(std::move(marker));
}

void LandingViewController::textDidChange(UISearchBar*, const std::string& searchText)
{
    MarkerSearch::filter(markers, mapView, searchText);
}

void LandingViewController::searchBarSearchButtonClicked(UISearchBar* bar)
{
    if (bar)
        bar->endEditing(true);
}

void LandingViewController::didTapInfoWindowOfMarker(MapView*, Marker* marker)
{
    NSLog("clicked window");
    if (!marker)
        return;
    // The title is the only link from a marker back to its restaurant: it is the key for both the
    // hours and the address.
    const std::string title = marker->title();
    Util& util = sharedUtil();
    util.restaurantName = title;
    util.restaurantHours = Catalogue::lookup(hoursDict, title);
    util.restaurantAddr = Catalogue::lookup(addrDict, title);
    // Util is filled by now, so the next step can read it at once. Outside a StepsContainer the
    // choice is stored and the screen stays.
    if (auto* steps = enclosingContainer<StepsContainer>())
        steps->showNextStep();
}

void LandingViewController::didTapAtCoordinate(MapView*, CLLocationCoordinate2D coordinate)
{
    NSLog("You tapped at " + json::shortestDecimal(coordinate.latitude) + ", " + json::shortestDecimal(coordinate.longitude));
    searchBar->endEditing(true);
}

void LandingViewController::didUpdateLocations(CLLocationManager*, const std::vector<CLLocation>&)
{
    // The map shows the volunteer's position by itself; one answer is enough.
    NSLog("got dat location doe");
    locationManager->stopUpdatingLocation();
}

void LandingViewController::didFailWithError(CLLocationManager*, const NSError& error)
{
    NSLog("Error while updating location " + error.localizedDescription());
}

void LandingViewController::viewWillDisappear(bool animated)
{
    UIViewController::viewWillDisappear(animated);
    navigationItem()->setTitle("");
}

void LandingViewController::didReceiveMemoryWarning() { UIViewController::didReceiveMemoryWarning(); }

void LandingViewController::connectOutlets(OutletConnector& c)
{
    c.outlet("menuButton", menuButton);
    c.outlet("stepBar", stepBar);
    c.outlet("searchBar", searchBar);
    c.outlet("mapView", mapView);
}

REGISTER_CONTROLLER(LandingViewController)

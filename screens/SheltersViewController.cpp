/*
 * Puts the shelters on a map, lets the user search them, and leads through a chain of dialogs that
 * starts at a marker's information window. Confirming the delivery asks whether directions are
 * wanted, with the yes and no actions that viewDidLoad has prepared. Either answer goes to
 * DirectionsHandOff together with the waiting label and a HUD tap handler made for this class.
 * onHudTap ends the wait: it removes the HUD, announces the reward and, on OK, performs the segue
 * to the rewards.
 */
#include "SheltersViewController.h"

#include "DirectionsHandOff.h"
#include "hud/ProgressHUD.h"
#include "MarkerSearch.h"
#include "model/Catalogue.h"
#include "uikit/ClassRegistry.h"

namespace {
constexpr const char* kWaitingLabel = "Waiting for delivery confirmation";
}

void SheltersViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    navigationItem()->setTitle("3. Find a shelter");
    searchBar->setDelegate(this);
    // Same centre as the restaurant map, one step wider.
    mapView->setCamera(CameraPosition::cameraWithLatitude(37.426464, -122.171904, 12));
    mapView->setDelegate(this);
    mapView->setMyLocationEnabled(true);
    for (const auto& shelter : Catalogue::shelters())
        addMarker(shelter.name, shelter.address, shelter.latitude, shelter.longitude);
    // As on the restaurant map, the delegate is set before the updates start, so the first
    // position is not missed.
    locationManager->setDelegate(this);
    locationManager->setDesiredAccuracy(kCLLocationAccuracyBest);
    locationManager->requestWhenInUseAuthorization();
    locationManager->startUpdatingLocation();
    // Both answers are built once and kept as members, replacing the blank ones from construction.
    // This has to happen before an information window can be tapped, since that path passes them
    // to askForDirections.
    yesAction = UIAlertAction::actionWithTitle("Yes", UIAlertActionStyle::Default, [this](UIAlertAction*) {
        DirectionsHandOff::answerYes(*this, DirectionsHandOff::kShelterDestination, kWaitingLabel,
                                     DirectionsHandOff::hudTapOf<SheltersViewController>());
    });
    noAction = UIAlertAction::actionWithTitle("No", UIAlertActionStyle::Default, [this](UIAlertAction*) {
        DirectionsHandOff::answerNo(*this, kWaitingLabel, DirectionsHandOff::hudTapOf<SheltersViewController>());
    });
}

// The address comes along with each shelter, but the window shows the name alone.
void SheltersViewController::addMarker(const std::string& name, const std::string& /*snippet*/, double lat, double lng)
{
    auto marker = std::make_unique<Marker>();
    marker->setPosition(CLLocationCoordinate2DMake(lat, lng));
    // The search looks at titles, so a shelter is found by its name and not by its address.
    marker->setTitle(name);
    marker->setAppearAnimation(MarkerAppearAnimation::Pop);
    marker->setMap(mapView);
    // Ownership stays with the vector while the search attaches and detaches the marker.
    markers.push_back(std::move(marker));
}

void SheltersViewController::textDidChange(UISearchBar*, const std::string& searchText)
{
    MarkerSearch::filter(markers, mapView, searchText);
}

// The marker is not read, so the question is worded the same for all shelters.
void SheltersViewController::didTapInfoWindowOfMarker(MapView*, Marker*)
{
    auto alert = UIAlertController::alertControllerWithTitle(
        "Confirm delivery?", "Click ok to confirm that you will deliver to this shelter", UIAlertControllerStyle::Alert);
    // Cancel carries no handler: the alert closes and the map is as before.
    alert->addAction(UIAlertAction::actionWithTitle("Cancel", UIAlertActionStyle::Default, nullptr));
    // The question about directions is asked from inside this handler, so it appears only after
    // the delivery is confirmed.
    alert->addAction(UIAlertAction::actionWithTitle("Confirm", UIAlertActionStyle::Default, [this](UIAlertAction*) {
        DirectionsHandOff::askForDirections(*this, "Would you like directions to the shelter?", noAction, yesAction);
    }));
    presentViewController(std::move(alert), true, nullptr);
}

void SheltersViewController::onHudTap()
{
    // The HUD goes first, so that the waiting notice does not stay up behind the announcement.
    ProgressHUD::hideAllHUDsForView(view(), true);
    auto alert = UIAlertController::alertControllerWithTitle("Claim Reward", "You have a new reward. Check it out!",
                                                             UIAlertControllerStyle::Alert);
    // The segue waits for OK, so the message is not cut short by the change of screen.
    alert->addAction(UIAlertAction::actionWithTitle("OK", UIAlertActionStyle::Default, [this](UIAlertAction*) {
        performSegueWithIdentifier("rewardSegue", this);
    }));
    presentViewController(std::move(alert), true, nullptr);
}

void SheltersViewController::didTapAtCoordinate(MapView*, CLLocationCoordinate2D coordinate)
{
    NSLog("You tapped at " + json::shortestDecimal(coordinate.latitude) + ", " + json::shortestDecimal(coordinate.longitude));
    searchBar->endEditing(true);
}

void SheltersViewController::searchBarSearchButtonClicked(UISearchBar* bar)
{
    if (bar)
        bar->endEditing(true);
}

void SheltersViewController::viewWillDisappear(bool animated)
{
    UIViewController::viewWillDisappear(animated);
    navigationItem()->setTitle("");
    // The first position may have ended the updates already; only a manager that is still running
    // is stopped.
    if (locationManager->isUpdating())
        locationManager->stopUpdatingLocation();
}

void SheltersViewController::didUpdateLocations(CLLocationManager*, const std::vector<CLLocation>&)
{
    // No position is used here: the first one ends the updates (as does leaving) to spare the battery.
    locationManager->stopUpdatingLocation();
}

void SheltersViewController::didReceiveMemoryWarning() { UIViewController::didReceiveMemoryWarning(); }

void SheltersViewController::connectOutlets(OutletConnector& c)
{
    c.outlet("searchBar", searchBar);
    c.outlet("mapView", mapView);
    // The name must be the one onHudTap performs.
    c.requireSegue("rewardSegue");
}

REGISTER_CONTROLLER(SheltersViewController)

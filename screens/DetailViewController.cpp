/*
 * Shows the restaurant named in the shared state and leads the volunteer from there to a confirmed
 * pickup. viewDidLoad builds the Yes and No answers once, while viewWillAppear refills the labels
 * and the picture at each showing. Confirming the pickup leads to the directions question with
 * those two answers; either one hands over to DirectionsHandOff with onHudTap as the overlay's tap
 * handler, and that tap moves the steps container forward. The restaurant's name is the key into
 * the image, website and phone tables.
 */
#include "DetailViewController.h"

#include "DirectionsHandOff.h"
#include "backend/BackendClient.h"
#include "hud/ProgressHUD.h"
#include "model/Util.h"
#include "steps/StepsContainer.h"
#include "uikit/ClassRegistry.h"

void DetailViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    navigationItem()->setTitle("2. Confirm Pickup");
    // Replaces the header's placeholder, which has no handler, so this must run before
    // pickUpWasPressed offers the answers. The address and the overlay's text are read when Yes is
    // chosen, not here. The handler holds a bare this, so the controller must still exist when it
    // runs.
    yesAction = UIAlertAction::actionWithTitle("Yes", UIAlertActionStyle::Default, [this](UIAlertAction*) {
        DirectionsHandOff::answerYes(*this, sharedUtil().restaurantAddr, waitingLabel(),
                                     DirectionsHandOff::hudTapOf<DetailViewController>());
    });
    noAction = UIAlertAction::actionWithTitle("No", UIAlertActionStyle::Default, [this](UIAlertAction*) {
        DirectionsHandOff::answerNo(*this, waitingLabel(), DirectionsHandOff::hudTapOf<DetailViewController>());
    });
}

void DetailViewController::viewWillAppear(bool animated)
{
    UIViewController::viewWillAppear(animated);
    const Util& util = sharedUtil();
    restaurantNameLabel->setText(util.restaurantName);
    hoursLabel->setText(util.restaurantHours);
    addressLabel->setText(util.restaurantAddr);
    coverImageView->setImage(UIImage::imageNamed(Catalogue::lookup(imagesDict, util.restaurantName)));
}

void DetailViewController::viewWillDisappear(bool animated)
{
    UIViewController::viewWillDisappear(animated);
    navigationItem()->setTitle("");
}

// Website and phone share this path, so the phone table must also hold texts that form URLs. The
// restaurant is looked up at the press, which makes the result follow the current choice.
void DetailViewController::openCatalogueURL(const std::map<std::string, std::string>& table)
{
    // A text that forms no URL opens nothing, as a failed opening would show nothing.
    if (auto url = NSURL::URLWithString(Catalogue::lookup(table, sharedUtil().restaurantName)))
        UIApplication::sharedApplication().openURL(*url);
}

void DetailViewController::openWebsite(NSObject*) { openCatalogueURL(websiteDict); }

void DetailViewController::makeCall(NSObject*) { openCatalogueURL(phoneDict); }

void DetailViewController::cancelWasPressed(NSObject*)
{
    // Outside a steps container the pointer is null and the press does nothing.
    if (auto* steps = enclosingContainer<StepsContainer>())
        steps->showPreviousStep();
}

void DetailViewController::pickUpWasPressed(NSObject*)
{
    auto alert = UIAlertController::alertControllerWithTitle("Confirm Pick Up?", "You are commiting to making this pick up",
                                                             UIAlertControllerStyle::Alert);
    alert->addAction(UIAlertAction::actionWithTitle("Cancel", UIAlertActionStyle::Default, nullptr));
    // The second question is asked from Confirm's handler, so Cancel, which has none, ends the
    // matter there. No comes before Yes in the call; both have the same type, so the compiler
    // would not notice a swap.
    alert->addAction(UIAlertAction::actionWithTitle("Confirm", UIAlertActionStyle::Default, [this](UIAlertAction*) {
        DirectionsHandOff::askForDirections(*this, "Would you like directions to the restaurant?", noAction, yesAction);
    }));
    presentViewController(std::move(alert), true, nullptr);
}

// hudTapOf looks this method up by its exact name and needs it accessible, so renaming or hiding
// it breaks the selectors made in viewDidLoad.
void DetailViewController::onHudTap()
{
    ProgressHUD::hideAllHUDsForView(view(), true);
    if (auto* steps = enclosingContainer<StepsContainer>())
        steps->showNextStep();
}

// Unlike onHudTap, this only removes the overlay and stays on the current step.
void DetailViewController::dismissHUD(NSObject*) { ProgressHUD::hideAllHUDsForView(view(), true); }

void DetailViewController::addToFavs(NSObject*)
{
    // One copy serves the message, the name list and the image lookup, so all three speak of the
    // same restaurant.
    const std::string name = sharedUtil().restaurantName;
    std::string message = "You will now recieve notifications when " + name + " has leftover food";
    auto alert = UIAlertController::alertControllerWithTitle("Added to Favorites", std::move(message),
                                                             UIAlertControllerStyle::Alert);
    alert->addAction(UIAlertAction::actionWithTitle("OK", UIAlertActionStyle::Default, [this](UIAlertAction*) {
        dismissViewControllerAnimated(true, nullptr);
    }));
    presentViewController(std::move(alert), true, nullptr);

    // Names first, then images: the two lists stay parallel.
    Util& util = sharedUtil();
    // auto makes a copy, so the push alone changes nothing shared; the set call stores the longer
    // list. With two favourites in each list, the new name and its image both land at index 2.
    auto names = util.getFavRestaurantNames();
    names.push_back(name);
    util.setFavRestaurantNames(std::move(names));
    auto images = util.getFavImages();
    images.push_back(Catalogue::lookup(imagesDict, name));
    util.setFavImages(std::move(images));

    // The new favourite becomes one of the installation's channels; like
    // every save, nothing waits for it.
    BackendClient::shared().currentInstallation().saveInBackground();
}

void DetailViewController::didReceiveMemoryWarning() { UIViewController::didReceiveMemoryWarning(); }

std::string DetailViewController::waitingLabel() { return sharedUtil().restaurantName + " is confirming pickup"; }

void DetailViewController::connectOutlets(OutletConnector& c)
{
    c.outlet("restaurantNameLabel", restaurantNameLabel);
    c.outlet("hoursLabel", hoursLabel);
    c.outlet("addressLabel", addressLabel);
    c.outlet("numberOfBagsLabel", numberOfBagsLabel);
    c.outlet("pickUpIconButton", pickUpIconButton);
    c.outlet("coverImageView", coverImageView);
    c.action("openWebsite", &DetailViewController::openWebsite);
    c.action("makeCall", &DetailViewController::makeCall);
    c.action("cancelWasPressed", &DetailViewController::cancelWasPressed);
    c.action("pickUpWasPressed", &DetailViewController::pickUpWasPressed);
    c.action("addToFavs", &DetailViewController::addToFavs);
    c.action("dismissHUD", &DetailViewController::dismissHUD);
    // Covers the whole table, not just the current restaurant's picture, because viewWillAppear
    // may ask for a different entry at each showing.
    for (const auto& [name, image] : imagesDict) {
        (void)name;
        c.requireImage(image);
    }
}

REGISTER_CONTROLLER(DetailViewController)

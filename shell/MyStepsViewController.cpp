/*
 * Feeds a step container with its three storyboard screens and dresses the navigation bar around
 * them. The table below drives both ends: connectOutlets declares its identifiers as required
 * scenes, and stepViewControllers instantiates them in the same order, so a step is added or
 * renamed in one place. viewDidLoad uses barItem directly, so the outlets must be connected before
 * the view loads. Cancelling goes through a dialog, which either dismisses or opens the phone
 * number.
 */
#include "MyStepsViewController.h"

#include "TopLevelScreen.h"
#include "uikit/ClassRegistry.h"

namespace {
struct StepScene {
    const char* identifier;
    const char* title;
};
constexpr StepScene kSteps[] = {
    {"Landing", "Select your restaurant"},
    {"Detail", "Commit to pick up leftover food"},
    {"Shelter", "Find and deliver to shelter"},
};
} // namespace

std::vector<StepItem> MyStepsViewController::stepViewControllers()
{
    // The loop below dereferences the storyboard for every step, so a controller created without
    // one stops here with a named cause.
    if (!storyboard())
        throw ConfigurationError("MyStepsViewController needs the storyboard for its step screens");
    std::vector<StepItem> steps;
    for (const auto& step : kSteps)
        steps.push_back({storyboard()->instantiateViewControllerWithIdentifier(step.identifier), step.title});
    return steps;
}

void MyStepsViewController::viewDidLoad()
{
    StepsContainer::viewDidLoad();
    stepsBar()->setHideCancelButton(true);
    TopLevelScreen::wireMenuButton(*this, menuButton);
    // The bar tints need a navigation controller; the logo further down is set with or without
    // one.
    if (auto* nav = navigationController()) {
        nav->navigationBar()->setTintColor(UIColor::whiteColor());
        nav->navigationBar()->setBarTintColor(
            UIColor::initWithRed(TopLevelScreen::kBarRed, TopLevelScreen::kBarGreen, TopLevelScreen::kBarBlue, 1.0));
    }
    auto logo = std::make_unique<UIImageView>(CGRectMake(-100, 0, 100, 40));
    logo->setImage(UIImage::imageNamed("whiteLogo"));
    logo->setContentMode(UIViewContentMode::ScaleAspectFit);
    logo->setAccessibilityLabel("Lardera");
    barItem->setTintColor(UIColor::whiteColor());
    navigationItem()->setTitleView(std::move(logo));
}

void MyStepsViewController::cancelPressed(NSObject*)
{
    auto alert = UIAlertController::alertControllerWithTitle(
        "Problem?", "To cancel a delivery or for other problems call the restaurant", UIAlertControllerStyle::Alert);
    // The handler captures this, so the controller must still exist when the button is pressed.
    alert->addAction(UIAlertAction::actionWithTitle("Cancel", UIAlertActionStyle::Default, [this](UIAlertAction*) {
        dismissViewControllerAnimated(true, nullptr);
    }));
    alert->addAction(UIAlertAction::actionWithTitle("Call", UIAlertActionStyle::Default, [](UIAlertAction*) {
        // When the text gives no URL the pointer is null and nothing is opened.
        if (auto url = NSURL::URLWithString(kProblemPhoneURL))
            UIApplication::sharedApplication().openURL(*url);
    }));
    presentViewController(std::move(alert), true, nullptr);
}

void MyStepsViewController::didReceiveMemoryWarning() { StepsContainer::didReceiveMemoryWarning(); }

void MyStepsViewController::connectOutlets(OutletConnector& c)
{
    c.outlet("barItem", barItem);
    c.outlet("menuButton", menuButton);
    c.action("cancelPressed", &MyStepsViewController::cancelPressed);
    for (const auto& step : kSteps)
        c.requireScene(step.identifier);
    c.requireImage("whiteLogo");
}

REGISTER_CONTROLLER(MyStepsViewController)

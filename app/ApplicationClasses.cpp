/*
 * Registers the application's classes by direct calls, for the phone build's main, which runs this
 * before it names the delegate. A new class that the storyboard looks up by name needs a line or a
 * group call here.
 */
#include "ApplicationClasses.h"

#include "AppDelegate.h"
#include "hud/ProgressHUD.h"
#include "maps/MapView.h"
#include "screens/ScreenClasses.h"
#include "shell/MenuTableViewCell.h"
#include "shell/MenuViewController.h"
#include "shell/MyStepsViewController.h"
#include "shell/ViewController.h"
#include "sidemenu/SideMenuContainer.h"
#include "steps/StepsContainer.h"

void registerApplicationClasses()
{
    static bool done = false;
    if (done)
        return;
    // Set before the first registration, so a repeated call returns without registering anything
    // twice.
    done = true;
    auto& registry = ClassRegistry::shared();
    registerDelegateClass<AppDelegate>();
    SideMenuContainer::registerClasses();
    registry.registerView<MapView>();
    registry.registerView<StepsBar>();
    registry.registerView<ProgressHUD>();
    registry.registerController<ViewController>();
    registry.registerController<MenuViewController>();
    registry.registerView<MenuTableViewCell>();
    registry.registerController<MyStepsViewController>();
    registerPickupFlowClasses();
    registerHistoryClasses();
}

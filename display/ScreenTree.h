#pragma once
// Finding things in the controller tree, for snapshots and for events alike.

class SideMenuContainer;
class UIAlertController;
class UIApplication;
class UIViewController;

namespace display {

// The window's root when it is the side-menu container, else nullptr.
SideMenuContainer* sideMenu(const UIApplication& application);
UIViewController* rootController(const UIApplication& application);
// The alert presented anywhere below `root`, if any.
UIAlertController* presentedAlert(const UIViewController* root);
// A screen (not an alert) presented anywhere below `root`: it shows in front.
UIViewController* presentedScreen(const UIViewController* root);
// The screen in front: the side menu's front screen, or the top of its navigation controller.
UIViewController* frontScreen(const UIApplication& application);

} // namespace display

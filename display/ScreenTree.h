#pragma once
// Finding things in the controller tree, for snapshots and for events alike.

#include <vector>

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
// The screens shown in front, outermost first: the screen presented over the
// others, else the side menu's front screen (else the window's root), then the
// child each of them shows, inward. Every answer to "what is in front" comes
// from here: the snapshot's front screen, and where an event's target is looked up.
std::vector<UIViewController*> frontChain(const UIApplication& application);
// The screen in front as the snapshot describes it: the outermost of the chain
// that is not a navigation controller, which only holds its top screen.
UIViewController* frontScreen(const UIApplication& application);

} // namespace display

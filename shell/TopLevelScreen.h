#pragma once
// The menu-button wiring and the bar appearance that every top-level screen
// repeats, written once.

class UIBarButtonItem;
class UIViewController;

namespace TopLevelScreen {

// In viewDidLoad: inside the side-menu container, the menu button toggles the
// menu and the container's drag and tap recognisers go on the screen's view,
// unless they already sit on the view of a screen that holds this one (where
// they see this screen's touches as well). Outside it, nothing happens.
void wireMenuButton(UIViewController& screen, UIBarButtonItem* menuButton);

// In viewWillAppear: the navigation bar's colours and white title when the
// screen is in a navigation controller; the menu button's list image always.
void applyBarAppearance(UIViewController& screen, UIBarButtonItem* menuButton);

// The bar's blue: red 66, green 165, blue 245 of 255.
inline constexpr double kBarRed = 66.0 / 255.0;
inline constexpr double kBarGreen = 165.0 / 255.0;
inline constexpr double kBarBlue = 245.0 / 255.0;

} // namespace TopLevelScreen

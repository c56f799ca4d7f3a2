#include "TopLevelScreen.h"

#include "sidemenu/SideMenuContainer.h"
#include "uikit/UIKit.h"

namespace TopLevelScreen {

void wireMenuButton(UIViewController& screen, UIBarButtonItem* menuButton)
{
    auto* container = screen.enclosingContainer<SideMenuContainer>();
    if (!container)
        return;
    if (!menuButton)
        throw ConfigurationError(screen.className() + ": outlet menuButton is required inside the side-menu container");
    menuButton->setTarget(container);
    menuButton->setAction(Selector::make("toggle", &SideMenuContainer::toggle));
    screen.view()->addGestureRecognizer(container->panGestureRecognizer());
    screen.view()->addGestureRecognizer(container->tapGestureRecognizer());
}

void applyBarAppearance(UIViewController& screen, UIBarButtonItem* menuButton)
{
    if (auto* nav = screen.navigationController()) {
        UINavigationBar* bar = nav->navigationBar();
        bar->setTintColor(UIColor::whiteColor());
        bar->setBarTintColor(UIColor::initWithRed(kBarRed, kBarGreen, kBarBlue, 1.0));
        bar->setTitleTextAttributes({{NSForegroundColorAttributeName, UIColor::whiteColor()}});
    }
    if (!menuButton)
        throw ConfigurationError(screen.className() + ": outlet menuButton is required for the bar appearance");
    menuButton->setImage(UIImage::imageNamed("ic_list_2x"));
}

} // namespace TopLevelScreen

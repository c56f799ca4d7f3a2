#include "TopLevelScreen.h"

#include "sidemenu/SideMenuContainer.h"
#include "uikit/UIKit.h"

namespace TopLevelScreen {

namespace {
bool isEnclosing(const UIViewController& outer, const UIViewController& screen)
{
    for (const UIViewController* p = screen.parentViewController(); p; p = p->parentViewController())
        if (p == &outer)
            return true;
    return false;
}
} // namespace

void wireMenuButton(UIViewController& screen, UIBarButtonItem* menuButton)
{
    auto* container = screen.enclosingContainer<SideMenuContainer>();
    if (!container)
        return;
    if (!menuButton)
        throw ConfigurationError(screen.className() + ": outlet menuButton is required inside the side-menu container");
    menuButton->setTarget(container);
    menuButton->setAction(Selector::make("toggle", &SideMenuContainer::toggle));
    for (UIGestureRecognizer* r : {static_cast<UIGestureRecognizer*>(container->panGestureRecognizer()),
                                   static_cast<UIGestureRecognizer*>(container->tapGestureRecognizer())}) {
        // A recogniser on the view of a screen that holds this one (the steps
        // container around the map) already sees every touch on this
        // screen's view, and on the other steps' views too; moving it here
        // would leave those steps without the menu's drag and tap.
        if (r->view() && r->view()->owningController() && isEnclosing(*r->view()->owningController(), screen))
            continue;
        screen.view()->addGestureRecognizer(r);
    }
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

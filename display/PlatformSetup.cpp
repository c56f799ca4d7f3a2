/*
 * Gives the map its tile URL and registers a callback that turns a push into an OK alert; the
 * window is looked up when the push arrives.
 */
#include "PlatformSetup.h"

#include "backend/BackendClient.h"
#include "maps/MapView.h"
#include "uikit/UIKit.h"

namespace display {

void configurePlatform()
{
    MapServices::setTileURLTemplate(Settings::current().mapTileUrl);
    BackendClient::shared().setPushPresenter([](const std::string& text) {
        UIWindow* window = UIApplication::sharedApplication().keyWindow();
        UIViewController* root = window ? window->rootViewController() : nullptr;
        if (!root)
            return;
        UIViewController* top = root;
        // A controller already presenting can't present again, so a second push goes over the
        // first one's alert.
        while (top->presentedViewController())
            top = top->presentedViewController();
        auto alert = UIAlertController::alertControllerWithTitle("", text, UIAlertControllerStyle::Alert);
        alert->addAction(UIAlertAction::actionWithTitle("OK", UIAlertActionStyle::Default, nullptr));
        top->presentViewController(std::move(alert), true, nullptr);
    });
}

} // namespace display

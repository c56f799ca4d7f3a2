#pragma once
// Starts the application: configures the backend client and the map
// component, records an app open and registers for push notifications.

#include "uikit/UIKit.h"

class AppDelegate : public UIResponder, public UIApplicationDelegate {
public:
    UIWindow* window = nullptr;

    bool didFinishLaunchingWithOptions(UIApplication* application, const NSDictionary* launchOptions) override;
    void didRegisterForRemoteNotificationsWithDeviceToken(UIApplication* application, const NSData& deviceToken) override;
    void didFailToRegisterForRemoteNotificationsWithError(UIApplication* application, const NSError& error) override;
    void didReceiveRemoteNotification(UIApplication* application, const NSDictionary& userInfo) override;
    void applicationWillResignActive(UIApplication*) override {}
    void applicationDidEnterBackground(UIApplication*) override {}
    void applicationWillEnterForeground(UIApplication*) override {}
    void applicationDidBecomeActive(UIApplication*) override {}
    void applicationWillTerminate(UIApplication*) override {}
    void setWindow(UIWindow* w) override { window = w; }

    // The delegate has no fetch-completion variant of the notification handler.
    bool respondsToSelector(std::string_view selector) const override;
};

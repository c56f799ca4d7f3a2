/*
 * Launch gives the backend client its ids and a live source of channel names, then records the app
 * open, then asks the platform for push registration. The platform answers later through one of
 * two callbacks: a device token goes onto the shared installation record and is saved, an error is
 * only logged. Incoming notifications are handed to the same shared client.
 */
#include "AppDelegate.h"

#include "backend/BackendClient.h"
#include "maps/MapView.h"
#include "model/Util.h"

namespace {
// Alert, badge and sound.
constexpr unsigned kNotificationTypes = UIUserNotificationTypeAlert | UIUserNotificationTypeBadge | UIUserNotificationTypeSound;
} // namespace

bool AppDelegate::didFinishLaunchingWithOptions(UIApplication* application, const NSDictionary* launchOptions)
{
    const Settings& settings = Settings::current();
    BackendClient::shared().setApplicationId(settings.backendApplicationId, settings.backendClientKey, settings.backendUrl);
    // A favourite is a restaurant the volunteer asked to be told about: the
    // installation record asks the backend for those names as its channels,
    // as the list stands at each save (the seed favourites from the first).
    BackendClient::shared().currentInstallation().setChannelSource([] { return sharedUtil().getFavRestaurantNames(); });
    MapServices::provideAPIKey(settings.mapApiKey);

    // A launch into the background is not counted as an app open. For other launches fetchHandler
    // is false, because the table in respondsToSelector lacks that selector, so the open is
    // recorded with or without a push.
    if (application->applicationState() != UIApplicationState::Background) {
        bool backgroundRefresh = application->respondsToSelector("backgroundRefreshStatus");
        bool fetchHandler = respondsToSelector("application:didReceiveRemoteNotification:fetchCompletionHandler:");
        bool pushLaunch = launchOptions && launchOptions->find(UIApplicationLaunchOptionsRemoteNotificationKey);
        if (pushLaunch || !(backgroundRefresh && fetchHandler))
            BackendClient::shared().trackAppOpenedWithLaunchOptions(launchOptions);
    }

    // The selector test picks the registration call this system has; both branches ask for the
    // same mask of types.
    if (application->respondsToSelector("registerUserNotificationSettings:")) {
        auto notificationSettings = UIUserNotificationSettings::settingsForTypes(kNotificationTypes, {});
        application->registerUserNotificationSettings(notificationSettings);
        application->registerForRemoteNotifications();
    } else {
        application->registerForRemoteNotificationTypes(kNotificationTypes);
    }
    return true;
}

void AppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(UIApplication*, const NSData& deviceToken)
{
    // The token has to be on the shared record before the save, or the save would go out without
    // it.
    Installation& installation = BackendClient::shared().currentInstallation();
    installation.setDeviceTokenFromData(deviceToken);
    installation.saveInBackground();
}

void AppDelegate::didFailToRegisterForRemoteNotificationsWithError(UIApplication*, const NSError& error)
{
    if (error.code() == kRemoteNotificationsNotSupported)
        NSLog("Push notifications are not supported in the iOS Simulator.");
    else
        NSLog("application:didFailToRegisterForRemoteNotificationsWithError: " + error.localizedDescription());
}

void AppDelegate::didReceiveRemoteNotification(UIApplication* application, const NSDictionary& userInfo)
{
    BackendClient::shared().handlePush(userInfo);
    // Inactive means the user is on the way into the app, as after tapping a notification; while
    // the app is active, nothing new was opened.
    if (application->applicationState() == UIApplicationState::Inactive)
        BackendClient::shared().trackAppOpenedWithRemoteNotificationPayload(userInfo);
}

bool AppDelegate::respondsToSelector(std::string_view selector) const
{
    static constexpr std::string_view implemented[] = {
        "application:didFinishLaunchingWithOptions:",
        "application:didRegisterForRemoteNotificationsWithDeviceToken:",
        "application:didFailToRegisterForRemoteNotificationsWithError:",
        "application:didReceiveRemoteNotification:",
        "applicationWillResignActive:", "applicationDidEnterBackground:", "applicationWillEnterForeground:",
        "applicationDidBecomeActive:", "applicationWillTerminate:"};
    // The match is exact, colons included, so a new optional handler also needs its selector in
    // the table.
    for (auto s : implemented)
        if (s == selector)
            return true;
    return false;
}

REGISTER_APPLICATION_DELEGATE(AppDelegate)

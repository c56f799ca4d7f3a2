#pragma once
// The shared application: its state, its delegate, URL opening through the
// device, notification registration, and the entry point.

#include "foundation/Settings.h"
#include "UIWindow.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class UIApplication;

// The code of the error a registration for remote notifications fails with
// where they are not supported (a simulator, a browser without push).
constexpr long kRemoteNotificationsNotSupported = 3010;
class UIStoryboard;

enum class UIApplicationState { Active, Inactive, Background };
const char* applicationStateName(UIApplicationState state);

enum class UIBackgroundRefreshStatus { Restricted, Denied, Available };

enum UIUserNotificationType : unsigned {
    UIUserNotificationTypeNone = 0,
    UIUserNotificationTypeBadge = 1,
    UIUserNotificationTypeSound = 2,
    UIUserNotificationTypeAlert = 4,
};
using UIRemoteNotificationType = unsigned;

class UIUserNotificationSettings {
public:
    static UIUserNotificationSettings settingsForTypes(unsigned types, std::vector<std::string> categories)
    {
        return UIUserNotificationSettings(types, std::move(categories));
    }
    unsigned types() const { return types_; }
    const std::vector<std::string>& categories() const { return categories_; }

private:
    UIUserNotificationSettings(unsigned t, std::vector<std::string> c) : types_(t), categories_(std::move(c)) {}
    unsigned types_;
    std::vector<std::string> categories_;
};

inline const std::string UIApplicationLaunchOptionsRemoteNotificationKey = "UIApplicationLaunchOptionsRemoteNotificationKey";

class UIApplicationDelegate {
public:
    virtual ~UIApplicationDelegate() = default;
    virtual bool didFinishLaunchingWithOptions(UIApplication*, const NSDictionary* /*launchOptions*/) { return true; }
    virtual void didRegisterForRemoteNotificationsWithDeviceToken(UIApplication*, const NSData&) {}
    virtual void didFailToRegisterForRemoteNotificationsWithError(UIApplication*, const NSError&) {}
    virtual void didReceiveRemoteNotification(UIApplication*, const NSDictionary&) {}
    virtual void applicationWillResignActive(UIApplication*) {}
    virtual void applicationDidEnterBackground(UIApplication*) {}
    virtual void applicationWillEnterForeground(UIApplication*) {}
    virtual void applicationDidBecomeActive(UIApplication*) {}
    virtual void applicationWillTerminate(UIApplication*) {}
    // The platform sets the window when it has loaded the storyboard.
    virtual void setWindow(UIWindow*) {}
};

class UIApplication : public UIResponder {
public:
    static UIApplication& sharedApplication();

    UIApplicationState applicationState() const { return state_; }
    bool respondsToSelector(std::string_view selector) const override;
    UIBackgroundRefreshStatus backgroundRefreshStatus() const { return UIBackgroundRefreshStatus::Available; }

    bool canOpenURL(const NSURL& url) const;
    // Hands the URL to the device; another application's URL sends this one
    // to the background on the next turn, as a phone does. With a URL handler
    // (the browser in the phone build) the handler takes the URL, and the
    // application's state follows what the device then reports.
    bool openURL(const NSURL& url);
    // The newest URLs handed to openURL, oldest first, at most kRecentOpenedURLs,
    // and how many were handed over since start.
    static constexpr size_t kRecentOpenedURLs = 20;
    const std::vector<std::string>& openedURLs() const { return openedURLs_; }
    uint64_t openedURLCount() const { return openedURLCount_; }

    void registerUserNotificationSettings(const UIUserNotificationSettings& settings);
    void registerForRemoteNotifications();
    void registerForRemoteNotificationTypes(UIRemoteNotificationType types);
    // What the application asked for, for tests: each registration's mask.
    const std::vector<std::string>& registrationLog() const { return registrationLog_; }

    UIApplicationDelegate* delegate() const { return delegate_; }
    UIWindow* keyWindow() const { return window_.get(); }
    UIStoryboard* mainStoryboard() const { return storyboard_.get(); }

    // ---- the platform's side: start-up and what the device reports ----
    void setUp(Settings settings);
    void setDelegate(std::unique_ptr<NSObject> delegateObject);
    void setMainStoryboard(std::unique_ptr<UIStoryboard> storyboard);
    void installWindow(std::unique_ptr<UIWindow> window);
    void setApplicationState(UIApplicationState state);    // with the delegate's transition calls
    void deliverRemoteNotification(const NSDictionary& payload);
    void openURLFromOutside(const std::string& url);       // another application opened this one
    // What the device reports as the display's events: "push" (a remote
    // notification arrives), "appState" and "openURL". The fields are
    // checked before anything changes.
    void handleEvent(const UserEvent& event);
    void setURLHandler(std::function<void(const std::string& url)> handler) { urlHandler_ = std::move(handler); }
    // A device that registers for remote notifications itself (the browser
    // in the phone build) takes each registration in place of the settings'
    // simulated answer, and answers later through the delegate.
    void setRemoteNotificationRegistrar(std::function<void()> registrar) { registrar_ = std::move(registrar); }
    void reset();  // tests: a fresh application

private:
    UIApplication() = default;
    void answerRegistration();

    UIApplicationState state_ = UIApplicationState::Active;
    std::vector<std::string> openedURLs_;
    uint64_t openedURLCount_ = 0;
    std::vector<std::string> registrationLog_;
    std::unique_ptr<NSObject> delegateObject_;
    UIApplicationDelegate* delegate_ = nullptr;
    std::unique_ptr<UIStoryboard> storyboard_;
    std::unique_ptr<UIWindow> window_;
    bool registrationPending_ = false;
    std::function<void(const std::string&)> urlHandler_;
    std::function<void()> registrar_;
};

// Hosts run the started application: the display server or the headless
// event reader. The display registers one; without it the application only
// starts and stops.
class ApplicationHost {
public:
    virtual ~ApplicationHost() = default;
    // Answers the process's exit status.
    virtual int run(UIApplication& application) = 0;
};

struct HostOptions {
    std::vector<std::string> arguments;  // everything after the program name
};
using HostFactory = std::function<std::unique_ptr<ApplicationHost>(HostOptions&)>;
void registerApplicationHost(HostFactory factory);

// Starts the platform: settings, the delegate found by class name, the
// storyboard's initial scene, then the host's run loop. Answers the exit status.
int UIApplicationMain(int argc, char** argv, const char* principalClassName, const std::string& delegateClassName);

// The platform's start-up once settings are read: the delegate found by
// class name, the storyboard's initial scene in the window, the delegate's
// launch, the storyboard's check, the first appearance. Configuration errors
// are thrown.
void launchApplication(Settings settings, const std::string& delegateClassName);

// Registers an application delegate class by name, as the object runtime would.
void registerDelegateClass(const std::string& name, std::function<std::unique_ptr<NSObject>()> make);
template <class T>
void registerDelegateClass()
{
    registerDelegateClass(NSStringFromClass<T>(), [] { return std::unique_ptr<NSObject>(std::make_unique<T>()); });
}
template <class T>
struct DelegateRegistration {
    DelegateRegistration() { registerDelegateClass<T>(); }
};
// A delegate class registers itself from its own source file.
#define REGISTER_APPLICATION_DELEGATE(T) \
    namespace { \
    const DelegateRegistration<T> registeredDelegate##T; \
    }

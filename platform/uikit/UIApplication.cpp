/*
 * Holds the process-wide application object and the start-up that fills it. UIApplicationMain
 * parses the arguments, builds the registered host, launches and then hands control to the host.
 * While the application runs, device events enter through handleEvent and reach the delegate as
 * state transitions or notifications, and the application's own requests go out through openURL
 * and the registration calls. Simulated device answers are posted to the main run loop, so a
 * caller sees them on a later turn and not inside its own call.
 */
#include "UIApplication.h"

#include "Device.h"
#include "RunLoop.h"
#include "UIStoryboard.h"

#include <algorithm>
#include <iostream>
#include <map>

namespace {

// Built on first use, because factories may be registered from constructors that run before main,
// when a plain global in this file might not exist yet.
HostFactory& hostFactory()
{
    static HostFactory factory;
    return factory;
}

// Also built on first use: REGISTER_APPLICATION_DELEGATE adds its class from a namespace-scope
// object in another source file, and the order of such initialisation across files is not fixed.
std::map<std::string, std::function<std::unique_ptr<NSObject>()>>& delegateClasses()
{
    static std::map<std::string, std::function<std::unique_ptr<NSObject>()>> classes;
    return classes;
}

// A name other than "inactive" or "background", the empty one included, gives Active.
UIApplicationState stateNamed(const std::string& name)
{
    if (name == "inactive")
        return UIApplicationState::Inactive;
    if (name == "background")
        return UIApplicationState::Background;
    return UIApplicationState::Active;
}

} // namespace

const char* applicationStateName(UIApplicationState state)
{
    switch (state) {
    case UIApplicationState::Active: return "active";
    case UIApplicationState::Inactive: return "inactive";
    case UIApplicationState::Background: return "background";
    }
    // Reached just for a value outside the enumerators.
    return "active";
}

UIApplication& UIApplication::sharedApplication()
{
    // The device is made first so that it is destroyed last: at exit the
    // window's screens still stop listening to it as they go.
    DevicePosition::shared();
    static UIApplication application;
    return application;
}

bool UIApplication::respondsToSelector(std::string_view selector) const
{
    bool legacy = Settings::current().device.platform == DevicePlatform::Legacy;
    if (selector == "registerUserNotificationSettings:" || selector == "backgroundRefreshStatus")
        return !legacy;
    static constexpr std::string_view known[] = {
        "registerForRemoteNotificationTypes:", "registerForRemoteNotifications", "openURL:", "canOpenURL:",
        "applicationState", "delegate", "keyWindow"};
    // Must come before the table lookup: the table lists this selector too and would answer true
    // on a legacy device.
    if (selector == "registerForRemoteNotifications")
        return !legacy;
    return std::find(std::begin(known), std::end(known), selector) != std::end(known);
}

// Compares the scheme exactly with those the device settings list, so an unlisted scheme is
// refused even when a URL handler is set.
bool UIApplication::canOpenURL(const NSURL& url) const
{
    const auto& schemes = Settings::current().device.urlSchemes;
    return std::find(schemes.begin(), schemes.end(), url.scheme()) != schemes.end();
}

bool UIApplication::openURL(const NSURL& url)
{
    // The URL is recorded before it is checked, so refused ones are listed and counted too. At 20
    // entries the oldest is dropped first: after 21 calls the list holds URLs 2 to 21 while the
    // count says 21.
    if (openedURLs_.size() == kRecentOpenedURLs)
        openedURLs_.erase(openedURLs_.begin());
    openedURLs_.push_back(url.absoluteString());
    ++openedURLCount_;
    if (!canOpenURL(url))
        return false;
    // The handler is called at once, within this call, and the state is left alone; the device
    // reports any change later through an "appState" event.
    if (urlHandler_) {
        urlHandler_(url.absoluteString());
        return true;
    }
    // Another application comes to the front.
    RunLoop::main().post([this] { setApplicationState(UIApplicationState::Background); });
    return true;
}

void UIApplication::registerUserNotificationSettings(const UIUserNotificationSettings& settings)
{
    registrationLog_.push_back("registerUserNotificationSettings:" + std::to_string(settings.types()));
}

void UIApplication::registerForRemoteNotifications()
{
    registrationLog_.push_back("registerForRemoteNotifications");
    answerRegistration();
}

void UIApplication::registerForRemoteNotificationTypes(UIRemoteNotificationType types)
{
    registrationLog_.push_back("registerForRemoteNotificationTypes:" + std::to_string(types));
    answerRegistration();
}

// Both ways of registering end here. An installed registrar takes over completely and nothing is
// posted; otherwise the outcome in the settings is played back to the delegate.
void UIApplication::answerRegistration()
{
    if (registrar_) {
        registrar_();
        return;
    }
    // The device answers on a later turn of the run loop.
    RunLoop::main().post([this] {
        // Tested when the task runs, not when it is posted, because the delegate may have changed
        // in between. The settings below are read at that moment for the same reason.
        if (!delegate_)
            return;
        const auto& outcome = Settings::current().device.pushNotifications;
        switch (outcome.kind) {
        case PushRegistrationOutcome::Kind::Token: {
            NSData token(32);
            // The seed is fixed, so each registration produces the same token and runs are
            // repeatable. It must not be zero: the shifts and XORs would keep x at zero and fill
            // the token with zeros.
            uint32_t x = 0x9E3779B9u;
            for (auto& b : token) {
                x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                b = static_cast<uint8_t>(x);
            }
            delegate_->didRegisterForRemoteNotificationsWithDeviceToken(this, token);
            break;
        }
        case PushRegistrationOutcome::Kind::Unsupported:
            delegate_->didFailToRegisterForRemoteNotificationsWithError(
                this, NSError("NSCocoaErrorDomain", kRemoteNotificationsNotSupported, "remote notifications are not supported here"));
            break;
        case PushRegistrationOutcome::Kind::Error:
            delegate_->didFailToRegisterForRemoteNotificationsWithError(
                this, NSError("NSCocoaErrorDomain", outcome.code, outcome.description));
            break;
        }
    });
}

void UIApplication::setUp(Settings settings)
{
    // Assigned directly and not through setApplicationState, so the delegate gets no transition
    // calls for the state the application starts in.
    state_ = stateNamed(settings.device.launchState);
    const auto& loc = settings.device.location;
    DevicePosition::shared().configure(loc.kind == DeviceLocation::Kind::Position ? DevicePosition::Status::Available
                                       : loc.kind == DeviceLocation::Kind::Denied ? DevicePosition::Status::Denied
                                                                                  : DevicePosition::Status::Unavailable,
                                       CLLocationCoordinate2DMake(loc.lat, loc.lng));
    // Has to be last, since loc refers into settings and would be read after the move otherwise.
    Settings::setCurrent(std::move(settings));
}

void UIApplication::setDelegate(std::unique_ptr<NSObject> delegateObject)
{
    delegateObject_ = std::move(delegateObject);
    // delegate_ is a non-owning view of delegateObject_. It is null when the object does not
    // derive from UIApplicationDelegate, which is why callers test it before use.
    delegate_ = dynamic_cast<UIApplicationDelegate*>(delegateObject_.get());
}

void UIApplication::setMainStoryboard(std::unique_ptr<UIStoryboard> storyboard) { storyboard_ = std::move(storyboard); }

void UIApplication::installWindow(std::unique_ptr<UIWindow> window)
{
    window_ = std::move(window);
    // The application keeps ownership and the delegate gets a bare pointer. The delegate must be
    // set before the window is installed, or it is never given this one.
    if (delegate_)
        delegate_->setWindow(window_.get());
}

// Moves to the requested state and tells the delegate of each step; asking for the current state
// does nothing. Active to Background calls applicationWillResignActive and then
// applicationDidEnterBackground, passing through Inactive. Background to Active calls
// applicationWillEnterForeground and then applicationDidBecomeActive.
void UIApplication::setApplicationState(UIApplicationState state)
{
    if (state == state_)
        return;
    auto* d = delegate_;
    UIApplicationState from = state_;
    // Through inactive, as a phone does, with the delegate told at each step.
    if (from == UIApplicationState::Active) {
        // The state changes before the call, so a delegate that reads applicationState inside it
        // sees Inactive.
        state_ = UIApplicationState::Inactive;
        if (d) d->applicationWillResignActive(this);
        if (state == UIApplicationState::Background) {
            state_ = UIApplicationState::Background;
            if (d) d->applicationDidEnterBackground(this);
        }
    } else if (from == UIApplicationState::Background) {
        // Here the call comes first: the delegate is still in Background when told that it will
        // enter the foreground. A request for Inactive stops after this step, with no
        // applicationDidBecomeActive.
        if (d) d->applicationWillEnterForeground(this);
        state_ = UIApplicationState::Inactive;
        if (state == UIApplicationState::Active) {
            state_ = UIApplicationState::Active;
            if (d) d->applicationDidBecomeActive(this);
        }
    } else {
        // Starting from Inactive, one step reaches either remaining state, so a single delegate
        // call is enough.
        state_ = state;
        if (state == UIApplicationState::Active) {
            if (d) d->applicationDidBecomeActive(this);
        } else if (d) {
            d->applicationDidEnterBackground(this);
        }
    }
}

void UIApplication::deliverRemoteNotification(const NSDictionary& payload)
{
    if (delegate_)
        delegate_->didReceiveRemoteNotification(this, payload);
}

void UIApplication::openURLFromOutside(const std::string&)
{
    // No URL handler of the application's own: coming back is all it does.
    setApplicationState(UIApplicationState::Active);
}

void UIApplication::handleEvent(const UserEvent& e)
{
    if (e.is("push")) {
        const json::Value& payload = e.object("payload");
        // The limit applies to the payload as dump() writes it, not to the text the event arrived
        // in, and is checked before the delegate sees anything.
        if (const size_t bytes = payload.dump().size(); bytes > kMaxNotificationPayloadBytes)
            refuseEvent("field \"payload\" is " + std::to_string(bytes) + " bytes as JSON; a notification payload may be at most "
                        + std::to_string(kMaxNotificationPayloadBytes) + " bytes");
        deliverRemoteNotification(payload);
    } else if (e.is("appState")) {
        const std::string& s = e.string("state");
        if (s == "active")
            setApplicationState(UIApplicationState::Active);
        else if (s == "inactive")
            setApplicationState(UIApplicationState::Inactive);
        else if (s == "background")
            setApplicationState(UIApplicationState::Background);
        else
            refuseEvent("field \"state\" must be \"active\", \"inactive\" or \"background\"");
    } else {
        // Whatever is neither "push" nor "appState" is handled as "openURL", so a new kind of
        // event needs its own branch above this one.
        const std::string& url = e.string("url");
        if (!NSURL::URLWithString(url))
            refuseEvent("field \"url\" is not a URL");
        openURLFromOutside(url);
    }
}

void UIApplication::reset()
{
    // The window goes first, so that its screens are torn down while the run loop, delegate and
    // storyboard still exist. The current settings and the device position are not touched here;
    // they stay until the next setUp.
    window_.reset();
    RunLoop::main().reset();
    // Cleared before the object it points into is destroyed, so no call made during that
    // destruction can reach a dying delegate.
    delegate_ = nullptr;
    delegateObject_.reset();
    storyboard_.reset();
    openedURLs_.clear();
    openedURLCount_ = 0;
    registrationLog_.clear();
    urlHandler_ = nullptr;
    registrar_ = nullptr;
    state_ = UIApplicationState::Active;
}

void registerApplicationHost(HostFactory factory) { hostFactory() = std::move(factory); }

void registerDelegateClass(const std::string& name, std::function<std::unique_ptr<NSObject>()> make)
{
    // Registering a name again replaces the earlier maker.
    delegateClasses()[name] = std::move(make);
}

// The order of the steps matters. Settings come first because later steps read them, the delegate
// precedes the window so that installWindow can hand it over, and the window is in place before
// didFinishLaunchingWithOptions runs.
void launchApplication(Settings settings, const std::string& delegateClassName)
{
    UIApplication& app = UIApplication::sharedApplication();
    app.setUp(std::move(settings));
    auto make = delegateClasses().find(delegateClassName);
    if (make == delegateClasses().end())
        throw ConfigurationError("unknown application delegate class " + delegateClassName);
    app.setDelegate(make->second());

    app.setMainStoryboard(UIStoryboard::storyboardWithFolder(UIStoryboard::defaultFolder()));
    auto window = std::make_unique<UIWindow>();
    window->setRootViewController(app.mainStoryboard()->instantiateInitialViewController());
    app.installWindow(std::move(window));

    std::optional<NSDictionary> launchOptions;
    // Without a launch notification the optional stays empty and the delegate receives a null
    // pointer, not an empty dictionary.
    if (const auto& remote = Settings::current().device.launchRemoteNotification) {
        launchOptions = NSDictionary::object();
        launchOptions->set(UIApplicationLaunchOptionsRemoteNotificationKey, *remote);
    }
    if (app.delegate())
        app.delegate()->didFinishLaunchingWithOptions(&app, launchOptions ? &*launchOptions : nullptr);
    // Every scene is checked once the services are configured.
    app.mainStoryboard()->validate();
    app.keyWindow()->makeKeyAndVisible();
    // Work posted during launch, such as the simulated answer to a push registration, runs here,
    // so it is done before the host takes over.
    RunLoop::main().runUntilIdle();
}

// Takes --settings and its file out of the arguments and passes the rest to the host in order. For
// example, "--settings a.json x y" loads a.json and leaves "x" and "y" for the host. If --settings
// is repeated, the last file wins.
int UIApplicationMain(int argc, char** argv, const char* principalClassName, const std::string& delegateClassName)
{
    HostOptions options;
    std::string settingsFile;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--settings") {
            if (i + 1 >= argc) {
                std::cerr << "lardera: --settings needs a file\n";
                return 2;
            }
            settingsFile = argv[++i];
        } else {
            options.arguments.push_back(arg);
        }
    }
    try {
        // Created before the launch, so anything the host installs while being built is already
        // there when the delegate starts. Without a registered factory it stays null and the
        // process ends with status 0 after a successful launch.
        std::unique_ptr<ApplicationHost> host;
        if (hostFactory())
            host = hostFactory()(options);

        launchApplication(Settings::load(settingsFile.empty() ? Settings::defaultFile() : std::filesystem::path(settingsFile)),
                          delegateClassName);
        if (principalClassName && std::string(principalClassName) != "UIApplication")
            throw ConfigurationError(std::string("unknown principal class ") + principalClassName);
        UIApplication& app = UIApplication::sharedApplication();
        return host ? host->run(app) : 0;
    } catch (const SettingsError& e) {
        std::cerr << "lardera: " << e.what() << '\n';
        return 2;
    } catch (const ConfigurationError& e) {
        std::cerr << "lardera: configuration error: " << e.what() << '\n';
        return 2;
    } catch (const std::invalid_argument& e) {
        std::cerr << "lardera: " << e.what() << '\n';
        return 2;
    }
}

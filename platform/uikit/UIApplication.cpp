#include "UIApplication.h"

#include "Device.h"
#include "RunLoop.h"
#include "UIScreen.h"
#include "UIStoryboard.h"

#include <algorithm>
#include <iostream>
#include <map>

namespace {

HostFactory& hostFactory()
{
    static HostFactory factory;
    return factory;
}

std::map<std::string, std::function<std::unique_ptr<NSObject>()>>& delegateClasses()
{
    static std::map<std::string, std::function<std::unique_ptr<NSObject>()>> classes;
    return classes;
}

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
    return "active";
}

UIWindow::UIWindow() : UIView(UIScreen::mainScreen().bounds()) {}

void UIWindow::setRootViewController(std::unique_ptr<UIViewController> root) { root_ = std::move(root); }

void UIWindow::makeKeyAndVisible()
{
    if (root_)
        root_->beginAppearance(false);
}

namespace {

void collectPresented(const UIViewController* vc, std::vector<UIViewController*>& out)
{
    if (!vc)
        return;
    for (const auto& child : vc->childViewControllers())
        collectPresented(child.get(), out);
    if (UIViewController* p = vc->presentedViewController()) {
        out.push_back(p);
        collectPresented(p, out);
    }
}

std::string alphaText(double alpha)
{
    std::string s = std::to_string(alpha);
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return s;
}

} // namespace

std::vector<UIViewController*> UIWindow::presentedViewControllers() const
{
    std::vector<UIViewController*> out;
    // Most of the time nothing is presented anywhere: no walk, no list.
    if (UIViewController::presentedAnywhere())
        collectPresented(root_.get(), out);
    return out;
}

UIView* UIWindow::hitTest(CGPoint p)
{
    auto presented = presentedViewControllers();
    for (auto it = presented.rbegin(); it != presented.rend(); ++it) {
        if (!(*it)->isViewLoaded())
            continue;
        UIView* v = (*it)->view();
        if (UIView* hit = v->hitTest({p.x - v->frame().origin.x, p.y - v->frame().origin.y}))
            return hit;
    }
    if (root_ && root_->isViewLoaded()) {
        UIView* v = root_->view();
        return v->hitTest({p.x - v->frame().origin.x, p.y - v->frame().origin.y});
    }
    return nullptr;
}

std::optional<CGPoint> UIWindow::touchPoint(const UIView* view) const
{
    CGRect r = view->frameInWindow();
    const CGRect screen = frame();
    double x0 = std::max(r.origin.x, screen.origin.x);
    double y0 = std::max(r.origin.y, screen.origin.y);
    double x1 = std::min(r.origin.x + r.size.width, screen.origin.x + screen.size.width);
    double y1 = std::min(r.origin.y + r.size.height, screen.origin.y + screen.size.height);
    if (x1 <= x0 || y1 <= y0)
        return std::nullopt;
    return CGPoint{(x0 + x1) / 2, (y0 + y1) / 2};
}

TouchCheck UIWindow::reach(const UIView* target)
{
    const UIView* top = target;
    for (const UIView* v = target; v; v = v->touchParent()) {
        std::string where = v == target ? "it" : "it lies in " + v->touchName() + ", which";
        if (v->isHidden())
            return {false, nullptr, where + " is hidden"};
        if (v->alpha() < kMinimumTouchAlpha)
            return {false, nullptr, where + " is not shown (alpha " + alphaText(v->alpha()) + ")"};
        if (!v->isUserInteractionEnabled())
            return {false, nullptr, where + " takes no touches (user interaction is off)"};
        top = v;
    }
    // The tree must be on the screen: the root screen's or a presented one's.
    bool onScreen = root_ && root_->isViewLoaded() && top == root_->view();
    for (UIViewController* p : presentedViewControllers())
        onScreen = onScreen || (p->isViewLoaded() && top == p->view());
    if (!onScreen)
        return {false, nullptr, "it is not on the screen"};
    auto point = touchPoint(target);
    if (!point)
        return {false, nullptr, "it is off the screen"};
    UIView* hit = hitTest(*point);
    if (hit && hit->isWithin(target))
        return {true, hit, {}};
    if (!hit)
        return {false, nullptr, "it lies outside the view it is drawn in"};
    return {false, hit, "it is covered by " + hit->touchName()};
}

namespace {

// Marks what no touch can reach because something drawn in front covers it,
// by the same rule as hitTest but in one walk: going down, it keeps the
// rectangles (in window coordinates) of the views drawn in front of the
// ones it visits that take touches; a view is covered when one of them
// holds its touch point. Only the outermost view of a covered part is marked.
class CoverWalk {
public:
    explicit CoverWalk(CGRect screen) : screen_(screen) {}

    void inFront(CGRect r) { occluders_.push_back(r); }

    // A screen's views, then the screens its container shows behind them;
    // `cover` is a container's cover over this screen's content.
    void screen(UIViewController* vc, CGRect rect, std::optional<CGRect> cover)
    {
        UIView* root = vc->view();
        view(root, rect, cover);
        const size_t base = occluders_.size();
        for (size_t i = 0; i < root->subviewCount(); ++i)
            if (const UIView* sub = root->subviewAt(i); !sub->owningController() && sub->takesTouches())
                occluders_.push_back(within(rect, sub->frame()));
        const ChildrenInView children = vc->childViewControllersInView();
        for (size_t i = children.size(); i-- > 0;) {
            UIViewController* child = children[i];
            if (!child->isViewLoaded())
                continue;
            UIView* cv = child->view();
            CGPoint offset = vc->offsetOfChildView(child);
            CGRect cr = within(rect, cv->frame());
            cr.origin.x += offset.x;
            cr.origin.y += offset.y;
            std::optional<CGRect> childCover = cover;
            if (vc->coverOverChildView(child) && cv->takesTouches())
                childCover = cr;
            screen(child, cr, childCover);
            if (cv->takesTouches())
                occluders_.push_back(cr);
        }
        occluders_.resize(base);
    }

private:
    static bool shown(const UIView* v) { return !v->isHidden() && v->alpha() >= UIView::kMinimumTouchAlpha; }
    static CGRect within(CGRect outer, CGRect frame)
    {
        return {{outer.origin.x + frame.origin.x, outer.origin.y + frame.origin.y}, frame.size};
    }

    bool coveredAt(CGRect r) const
    {
        double x0 = std::max(r.origin.x, screen_.origin.x);
        double y0 = std::max(r.origin.y, screen_.origin.y);
        double x1 = std::min(r.origin.x + r.size.width, screen_.origin.x + screen_.size.width);
        double y1 = std::min(r.origin.y + r.size.height, screen_.origin.y + screen_.size.height);
        // Off the screen (the front moved aside by the open menu) no finger reaches it either.
        if (x1 <= x0 || y1 <= y0)
            return true;
        const double x = (x0 + x1) / 2, y = (y0 + y1) / 2;
        for (const CGRect& o : occluders_)
            if (x >= o.origin.x && y >= o.origin.y && x < o.origin.x + o.size.width && y < o.origin.y + o.size.height)
                return true;
        return false;
    }

    // Answers whether the view and everything in it are covered.
    bool view(const UIView* v, CGRect rect, std::optional<CGRect> cover)
    {
        if (!shown(v)) {
            clear(v);
            return true;
        }
        bool all = coveredAt(rect);
        const size_t base = occluders_.size();
        if (cover)
            occluders_.push_back(*cover);  // everything in the screen's view lies under it
        // Front to back: each subview lies under the ones after it.
        for (size_t i = v->subviewCount(); i-- > 0;) {
            const UIView* sub = v->subviewAt(i);
            if (sub->owningController())
                continue;
            CGRect sr = within(rect, sub->frame());
            all = view(sub, sr, std::nullopt) && all;
            if (sub->takesTouches())
                occluders_.push_back(sr);
        }
        occluders_.resize(base);
        if (all)
            for (size_t i = 0; i < v->subviewCount(); ++i)
                v->subviewAt(i)->setCoveredMark(false);
        v->setCoveredMark(all);
        return all;
    }

    static void clear(const UIView* v)
    {
        v->setCoveredMark(false);
        for (size_t i = 0; i < v->subviewCount(); ++i)
            if (const UIView* sub = v->subviewAt(i); !sub->owningController())
                clear(sub);
    }

    CGRect screen_;
    std::vector<CGRect> occluders_;
};

} // namespace

void UIWindow::markCoveredViews()
{
    CoverWalk walk(frame());
    auto presented = presentedViewControllers();
    for (size_t i = presented.size(); i-- > 0;) {
        if (!presented[i]->isViewLoaded())
            continue;
        UIView* v = presented[i]->view();
        walk.screen(presented[i], v->frame(), std::nullopt);
        if (v->takesTouches())
            walk.inFront(v->frame());
    }
    if (root_ && root_->isViewLoaded())
        walk.screen(root_.get(), root_->view()->frame(), std::nullopt);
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
    if (selector == "registerForRemoteNotifications")
        return !legacy;
    return std::find(std::begin(known), std::end(known), selector) != std::end(known);
}

bool UIApplication::canOpenURL(const NSURL& url) const
{
    const auto& schemes = Settings::current().device.urlSchemes;
    return std::find(schemes.begin(), schemes.end(), url.scheme()) != schemes.end();
}

bool UIApplication::openURL(const NSURL& url)
{
    if (openedURLs_.size() == kRecentOpenedURLs)
        openedURLs_.erase(openedURLs_.begin());
    openedURLs_.push_back(url.absoluteString());
    ++openedURLCount_;
    if (!canOpenURL(url))
        return false;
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

void UIApplication::answerRegistration()
{
    if (registrar_) {
        registrar_();
        return;
    }
    // The device answers on a later turn of the run loop.
    RunLoop::main().post([this] {
        if (!delegate_)
            return;
        const auto& outcome = Settings::current().device.pushNotifications;
        switch (outcome.kind) {
        case PushRegistrationOutcome::Kind::Token: {
            NSData token(32);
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
    state_ = stateNamed(settings.device.launchState);
    const auto& loc = settings.device.location;
    DevicePosition::shared().configure(loc.kind == DeviceLocation::Kind::Position ? DevicePosition::Status::Available
                                       : loc.kind == DeviceLocation::Kind::Denied ? DevicePosition::Status::Denied
                                                                                  : DevicePosition::Status::Unavailable,
                                       CLLocationCoordinate2DMake(loc.lat, loc.lng));
    Settings::setCurrent(std::move(settings));
}

void UIApplication::setDelegate(std::unique_ptr<NSObject> delegateObject)
{
    delegateObject_ = std::move(delegateObject);
    delegate_ = dynamic_cast<UIApplicationDelegate*>(delegateObject_.get());
}

void UIApplication::setMainStoryboard(std::unique_ptr<UIStoryboard> storyboard) { storyboard_ = std::move(storyboard); }

void UIApplication::installWindow(std::unique_ptr<UIWindow> window)
{
    window_ = std::move(window);
    if (delegate_)
        delegate_->setWindow(window_.get());
}

void UIApplication::setApplicationState(UIApplicationState state)
{
    if (state == state_)
        return;
    auto* d = delegate_;
    UIApplicationState from = state_;
    // Through inactive, as a phone does, with the delegate told at each step.
    if (from == UIApplicationState::Active) {
        state_ = UIApplicationState::Inactive;
        if (d) d->applicationWillResignActive(this);
        if (state == UIApplicationState::Background) {
            state_ = UIApplicationState::Background;
            if (d) d->applicationDidEnterBackground(this);
        }
    } else if (from == UIApplicationState::Background) {
        if (d) d->applicationWillEnterForeground(this);
        state_ = UIApplicationState::Inactive;
        if (state == UIApplicationState::Active) {
            state_ = UIApplicationState::Active;
            if (d) d->applicationDidBecomeActive(this);
        }
    } else {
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

void UIApplication::reset()
{
    window_.reset();
    RunLoop::main().reset();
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
    delegateClasses()[name] = std::move(make);
}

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
    if (const auto& remote = Settings::current().device.launchRemoteNotification) {
        launchOptions = NSDictionary::object();
        launchOptions->set(UIApplicationLaunchOptionsRemoteNotificationKey, *remote);
    }
    if (app.delegate())
        app.delegate()->didFinishLaunchingWithOptions(&app, launchOptions ? &*launchOptions : nullptr);
    // Every scene is checked once the services are configured.
    app.mainStoryboard()->validate();
    app.keyWindow()->makeKeyAndVisible();
    RunLoop::main().runUntilIdle();
}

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

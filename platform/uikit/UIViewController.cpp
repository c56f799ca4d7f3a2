/*
 * Manages the life of a screen: its root view is built on first demand, will-appear and
 * will-disappear hooks fire once per change, and containers own their children. A file-wide
 * pointer to the one current presentation is set on presenting and cleared on dismissal or
 * destruction, so a second presentation is refused anywhere in the program. Navigation items hold
 * the title and bar buttons, which a snapshot writes only for the screen on top of its navigation
 * controller.
 */
#include "UIViewController.h"

#include "ClassRegistry.h"
#include "RunLoop.h"
#include "UIScreen.h"
#include "UIStoryboard.h"

#include <algorithm>
#include <iostream>

namespace {
// The one alert or screen presented at a time.
UIViewController* currentPresentation = nullptr;
} // namespace

UIBarButtonItem* UINavigationItem::addLeftBarButtonItem(std::unique_ptr<UIBarButtonItem> item)
{
    // The raw pointer returned stays good when the vector grows, since growth moves the owning
    // pointers and not the items.
    item->setSide("left");
    left_.push_back(std::move(item));
    return left_.back().get();
}

UIBarButtonItem* UINavigationItem::addRightBarButtonItem(std::unique_ptr<UIBarButtonItem> item)
{
    item->setSide("right");
    right_.push_back(std::move(item));
    return right_.back().get();
}

std::vector<UIBarButtonItem*> UINavigationItem::barButtonItems() const
{
    std::vector<UIBarButtonItem*> out;
    for (const auto& i : left_)
        out.push_back(i.get());
    for (const auto& i : right_)
        out.push_back(i.get());
    return out;
}

UIBarButtonItem* UINavigationItem::findItem(std::string_view id) const
{
    // Items are tried in bar order and each by identifier, then action name, so an action match on
    // a left item wins over an identifier match on a right one. Empty names are skipped, so an
    // empty id finds nothing.
    for (auto* item : barButtonItems())
        if ((!item->identifier().empty() && item->identifier() == id) || (!item->actionName().empty() && item->actionName() == id))
            return item;
    return nullptr;
}

UIViewController::UIViewController() = default;

UIViewController::~UIViewController()
{
    // The file-wide pointer must not outlive its target: this screen may be the presenter, whose
    // presented_ dies with it, or the presented one itself.
    if (presented_ && currentPresentation == presented_.get())
        currentPresentation = nullptr;
    if (currentPresentation == this)
        currentPresentation = nullptr;
}

UIView* UIViewController::view()
{
    // A call to view() from inside loadView() must not start a second load; it gets whatever view
    // is set so far, possibly nullptr.
    if (!view_ && !loading_) {
        loading_ = true;
        loadView();
        // Without a storyboard, or when loading set nothing, an empty view of the screen's size
        // stands in, so viewDidLoad() has a view to work on.
        if (!view_)
            setView(std::make_unique<UIView>(UIScreen::mainScreen().bounds()));
        loading_ = false;
        viewDidLoad();
    }
    return view_.get();
}

void UIViewController::loadView()
{
    if (storyboard_)
        storyboard_->loadSceneView(*this);
}

void UIViewController::setView(std::unique_ptr<UIView> view)
{
    view_ = std::move(view);
    if (view_) {
        // UIWindow's cover walk skips subviews that have an owning controller and visits them as
        // screens instead.
        view_->setOwningController(this);
        if (view_->identifier().empty())
            view_->setIdentifier("view");
    }
}

UINavigationController* UIViewController::navigationController() const { return enclosingContainer<UINavigationController>(); }

void UIViewController::presentViewController(std::unique_ptr<UIViewController> controller, bool animated,
                                             std::function<void()> completion)
{
    if (!controller)
        return;
    // A refused controller is destroyed on return and its completion never runs.
    if (currentPresentation || presented_) {
        std::cerr << "lardera: " << className() << " cannot present " << controller->className()
                  << " while another is presented; ignored\n";
        return;
    }
    controller->presenting_ = this;
    presented_ = std::move(controller);
    // Set before the appearance hooks, so an attempt to present from the new screen's
    // viewDidLoad() or viewWillAppear() is refused.
    currentPresentation = presented_.get();
    presented_->beginAppearance(animated);
    if (completion) {
        // alive_ dies with this screen, so a completion still queued by then is dropped rather
        // than run on a dead presenter.
        std::weak_ptr<bool> alive = alive_;
        RunLoop::main().post([alive, completion = std::move(completion)] {
            if (!alive.expired())
                completion();
        });
    }
}

void UIViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion)
{
    if (presented_) {
        presented_->beginDisappearance(animated);
        if (currentPresentation == presented_.get())
            currentPresentation = nullptr;
        // With the link cut, a repeated dismissal of the screen awaiting release does nothing.
        presented_->presenting_ = nullptr;
        // The call may have come from the presented screen itself, through the branch below, so
        // destroying it here would pull the object from under its own running method.
        RunLoop::main().releaseLater(std::move(presented_));
        presented_.reset();
    } else if (presenting_) {
        presenting_->dismissViewControllerAnimated(animated, std::move(completion));
        return;
    } else {
        return;
    }
    if (completion) {
        std::weak_ptr<bool> alive = alive_;
        RunLoop::main().post([alive, completion = std::move(completion)] {
            if (!alive.expired())
                completion();
        });
    }
}

void UIViewController::performSegueWithIdentifier(const std::string& identifier, NSObject* sender)
{
    if (!storyboard_)
        throw ConfigurationError(className() + " has no storyboard to perform segue \"" + identifier + "\"");
    storyboard_->performSegue(*this, identifier, sender);
}

void UIViewController::setStoryboard(UIStoryboard* storyboard, std::string sceneId)
{
    storyboard_ = storyboard;
    sceneId_ = std::move(sceneId);
}

void UIViewController::adoptChild(std::unique_ptr<UIViewController> child)
{
    if (!child)
        return;
    child->parent_ = this;
    children_.push_back(std::move(child));
}

std::unique_ptr<UIViewController> UIViewController::removeChildViewController(UIViewController* child)
{
    auto it = std::find_if(children_.begin(), children_.end(), [child](const auto& c) { return c.get() == child; });
    if (it == children_.end())
        return nullptr;
    // Ownership is taken before the erase, which would otherwise destroy the child. A caller that
    // drops the result destroys it too.
    auto owned = std::move(*it);
    children_.erase(it);
    owned->parent_ = nullptr;
    return owned;
}

ChildrenInView UIViewController::childViewControllersInView() const
{
    ChildrenInView out;
    // add() ignores nullptr, so a screen that shows no child yields an empty list.
    out.add(shownChildViewController());
    return out;
}

UIViewController* UIViewController::presentedAnywhere() { return currentPresentation; }

void UIViewController::beginAppearance(bool animated)
{
    // Loading first makes viewDidLoad() run before viewWillAppear().
    view();
    if (appeared_)
        return;
    // Set before the hooks, so a nested call returns at the check above and isAppearing() is
    // already true inside them.
    appeared_ = true;
    viewWillAppear(animated);
    appearanceChanged(true, animated);
}

void UIViewController::beginDisappearance(bool animated)
{
    if (!appeared_)
        return;
    appeared_ = false;
    viewWillDisappear(animated);
    appearanceChanged(false, animated);
}

const UINavigationBar* UIViewController::shownNavigationBar() const
{
    // Looks at the direct parent only, unlike navigationController(), which climbs through all
    // enclosing containers.
    auto* nav = dynamic_cast<const UINavigationController*>(parent_);
    return nav && nav->topViewController() == this ? nav->navigationBar() : nullptr;
}

void UIViewController::describe(json::Writer& w) const
{
    w.beginObject();
    describeHeader(w);
    if (describesChild()) {
        w.key("child");
        if (const UIViewController* child = describedChild())
            child->describe(w);
        else
            w.null();
    }
    w.key("view");
    if (view_)
        view_->describe(w);
    else
        w.null();
    w.endObject();
}

void UIViewController::describeHeader(json::Writer& w) const
{
    w.field("class", className());
    w.field("title", navigationItem_.title());
    w.key("navigationBar");
    if (const UINavigationBar* bar = shownNavigationBar()) {
        w.beginObject();
        auto colour = [&w](const char* key, const std::optional<UIColor>& c) {
            w.key(key);
            if (c)
                c->describe(w);
            else
                w.null();
        };
        colour("barTintColor", bar->barTintColor());
        colour("tintColor", bar->tintColor());
        colour("titleColor", bar->titleColor());
        w.key("titleImage");
        auto* titleImage = dynamic_cast<const UIImageView*>(navigationItem_.titleView());
        if (titleImage && titleImage->image())
            w.value(titleImage->image()->name());
        else
            w.null();
        // This key is left out when there is no label, whereas the colours and the title image are
        // written as null.
        if (auto* title = navigationItem_.titleView(); title && !title->accessibilityLabel().empty())
            w.field("titleAccessibilityLabel", title->accessibilityLabel());
        w.key("items").beginArray();
        for (auto* item : navigationItem_.barButtonItems())
            item->describe(w);
        w.endArray();
        w.endObject();
    } else {
        w.null();
    }
    describeContainerFields(w);
}

void UINavigationBar::setTitleTextAttributes(const std::map<std::string, UIColor>& attributes)
{
    // A map without the colour key leaves the earlier title colour in place.
    if (auto it = attributes.find(NSForegroundColorAttributeName); it != attributes.end())
        titleColor_ = it->second;
}

UINavigationController::UINavigationController(std::unique_ptr<UIViewController> root)
{
    // A null root is ignored by adoptChild(), leaving no top screen.
    addChildViewController(std::move(root));
}

UIViewController* UINavigationController::topViewController() const
{
    return childViewControllers().empty() ? nullptr : childViewControllers().back().get();
}

void UINavigationController::loadView() { setView(std::make_unique<UIView>(UIScreen::mainScreen().bounds())); }

void UINavigationController::appearanceChanged(bool appearing, bool animated)
{
    // Only the top child follows the container in and out of view, after the container's own hook
    // has run.
    if (auto* top = topViewController()) {
        if (appearing)
            top->beginAppearance(animated);
        else
            top->beginDisappearance(animated);
    }
}

REGISTER_CONTROLLER(UIViewController)

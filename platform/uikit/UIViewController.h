#pragma once
// Screens: a root view loaded once, appearance calls on every showing and
// hiding, containment, presentation and storyboard segues.

#include "UIControls.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class UINavigationBar;
class UINavigationController;
class UIStoryboard;
class OutletConnector;

class UINavigationItem {
public:
    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    UIView* titleView() const { return titleView_.get(); }
    void setTitleView(std::unique_ptr<UIView> view) { titleView_ = std::move(view); }
    UIBarButtonItem* addLeftBarButtonItem(std::unique_ptr<UIBarButtonItem> item);
    UIBarButtonItem* addRightBarButtonItem(std::unique_ptr<UIBarButtonItem> item);
    std::vector<UIBarButtonItem*> barButtonItems() const;  // left ones, then right ones
    UIBarButtonItem* findItem(std::string_view id) const;

private:
    std::string title_;
    std::unique_ptr<UIView> titleView_;
    std::vector<std::unique_ptr<UIBarButtonItem>> left_;
    std::vector<std::unique_ptr<UIBarButtonItem>> right_;
};

// The child screens a container shows in its view, back to front: a few at
// most, kept inline because hit-testing asks for them at every screen's view.
class ChildrenInView {
public:
    void add(UIViewController* child)
    {
        if (child && count_ < items_.size())
            items_[count_++] = child;
    }
    UIViewController* const* begin() const { return items_.data(); }
    UIViewController* const* end() const { return items_.data() + count_; }
    size_t size() const { return count_; }
    UIViewController* operator[](size_t i) const { return items_[i]; }
    bool contains(const UIViewController* child) const
    {
        for (size_t i = 0; i < count_; ++i)
            if (items_[i] == child)
                return true;
        return false;
    }

private:
    std::array<UIViewController*, 4> items_{};
    size_t count_ = 0;
};

class UIViewController : public UIResponder {
public:
    // Every field has its initial value before the platform's own set-up,
    // whichever way the screen is made (from the storyboard or from code).
    UIViewController();
    ~UIViewController() override;

    UIView* view();
    bool isViewLoaded() const { return view_ != nullptr; }
    // The view when it is loaded, without loading it.
    const UIView* viewIfLoaded() const { return view_.get(); }
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool) {}
    virtual void viewWillDisappear(bool) {}
    virtual void didReceiveMemoryWarning() {}

    UINavigationItem* navigationItem() { return &navigationItem_; }
    const UINavigationItem* navigationItem() const { return &navigationItem_; }
    const std::string& title() const { return navigationItem_.title(); }

    UIViewController* parentViewController() const { return parent_; }
    UINavigationController* navigationController() const;
    // The nearest enclosing container of the given kind, or nullptr.
    template <class T>
    T* enclosingContainer() const
    {
        for (UIViewController* p = parent_; p; p = p->parent_)
            if (auto* t = dynamic_cast<T*>(p))
                return t;
        return nullptr;
    }

    // Presentation: one alert or screen at a time; the completion runs on a
    // later turn of the run loop.
    void presentViewController(std::unique_ptr<UIViewController> controller, bool animated,
                               std::function<void()> completion);
    // Dismisses what this screen presents, or else this screen if it was
    // presented; does nothing otherwise.
    void dismissViewControllerAnimated(bool animated, std::function<void()> completion);
    UIViewController* presentedViewController() const { return presented_.get(); }
    // The one screen or alert presented anywhere, if any.
    static UIViewController* presentedAnywhere();
    UIViewController* presentingViewController() const { return presenting_; }

    void performSegueWithIdentifier(const std::string& identifier, NSObject* sender);
    UIStoryboard* storyboard() const { return storyboard_; }
    const std::string& storyboardIdentifier() const { return sceneId_; }
    void setStoryboard(UIStoryboard* storyboard, std::string sceneId);

    void setAutomaticallyAdjustsScrollViewInsets(bool adjusts) { adjustsInsets_ = adjusts; }
    bool automaticallyAdjustsScrollViewInsets() const { return adjustsInsets_; }

    // Containment: the container owns its children.
    template <class T>
    T* addChildViewController(std::unique_ptr<T> child)
    {
        T* raw = child.get();
        adoptChild(std::unique_ptr<UIViewController>(std::move(child)));
        return raw;
    }
    std::unique_ptr<UIViewController> removeChildViewController(UIViewController* child);
    const std::vector<std::unique_ptr<UIViewController>>& childViewControllers() const { return children_; }
    // The child shown in this container, for containers that show one.
    virtual UIViewController* shownChildViewController() const { return nullptr; }
    // The navigation bar showing this screen's items: its navigation
    // controller's, when this screen is that controller's top; else nullptr.
    const UINavigationBar* shownNavigationBar() const;

    // ---- touches ----
    // The child screens whose views this screen's view shows, back to front
    // and behind its own subviews: by default the one child it shows.
    virtual ChildrenInView childViewControllersInView() const;
    // How far a child's view is moved within this screen's view, beyond its frame.
    virtual CGPoint offsetOfChildView(const UIViewController*) const { return {0, 0}; }
    // A view this screen lays over a child's content and that takes every
    // touch there; nullptr when the child's own views take them.
    virtual UIView* coverOverChildView(const UIViewController*) const { return nullptr; }

    // Containers call these around showing and hiding a screen.
    void beginAppearance(bool animated);
    void beginDisappearance(bool animated);
    bool isAppearing() const { return appeared_; }

    // The storyboard connects outlets and actions by name after it built the
    // scene's views; a screen lists what it needs here.
    virtual void connectOutlets(OutletConnector&) {}

    // The snapshot: {"class", "title", "navigationBar", ..., "view"}.
    void describe(json::Writer& w) const;
    // The members before "child" and "view", without braces: a change set
    // sends them again when any of them changed.
    void describeHeader(json::Writer& w) const;
    // A container that describes the screen it shows as "child" (null when
    // none) says so; that screen, if any.
    virtual bool describesChild() const { return false; }
    virtual const UIViewController* describedChild() const { return nullptr; }

protected:
    // A container's members after the navigation bar ("steps").
    virtual void describeContainerFields(json::Writer&) const {}
    virtual void appearanceChanged(bool /*appearing*/, bool /*animated*/) {}
    void setView(std::unique_ptr<UIView> view);

private:
    friend class UIStoryboard;
    void adoptChild(std::unique_ptr<UIViewController> child);

    std::unique_ptr<UIView> view_;
    UINavigationItem navigationItem_;
    UIViewController* parent_ = nullptr;
    std::vector<std::unique_ptr<UIViewController>> children_;
    std::unique_ptr<UIViewController> presented_;
    UIViewController* presenting_ = nullptr;
    UIStoryboard* storyboard_ = nullptr;
    std::string sceneId_;
    bool adjustsInsets_ = true;
    bool appeared_ = false;
    bool loading_ = false;
    // Completions posted for later turns check that the screen still lives.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class UINavigationBar {
public:
    const std::optional<UIColor>& tintColor() const { return tint_; }
    void setTintColor(UIColor c) { tint_ = c; }
    const std::optional<UIColor>& barTintColor() const { return barTint_; }
    void setBarTintColor(UIColor c) { barTint_ = c; }
    // setTitleTextAttributes: with NSForegroundColorAttributeName.
    void setTitleTextAttributes(const std::map<std::string, UIColor>& attributes);
    const std::optional<UIColor>& titleColor() const { return titleColor_; }

private:
    std::optional<UIColor> tint_;
    std::optional<UIColor> barTint_;
    std::optional<UIColor> titleColor_;
};

inline const std::string NSForegroundColorAttributeName = "NSForegroundColorAttributeName";

class UINavigationController : public UIViewController {
public:
    explicit UINavigationController(std::unique_ptr<UIViewController> root);  // initWithRootViewController:

    UIViewController* topViewController() const;
    UINavigationBar* navigationBar() { return &bar_; }
    const UINavigationBar* navigationBar() const { return &bar_; }
    UIViewController* shownChildViewController() const override { return topViewController(); }

    void loadView() override;

protected:
    void appearanceChanged(bool appearing, bool animated) override;

private:
    UINavigationBar bar_;
};

#pragma once
// Keeps a rear screen (the menu) behind a front screen and slides the front
// screen aside to show it.

#include "uikit/UIStoryboard.h"
#include "uikit/UIViewController.h"

#include <memory>

enum class FrontViewPosition { Left, Right };  // Left: menu closed; Right: menu open

class SideMenuContainer;

class SideMenuContainerDelegate {
public:
    virtual ~SideMenuContainerDelegate() = default;
    virtual void willMoveToPosition(SideMenuContainer*, FrontViewPosition) {}
};

class SideMenuContainer : public UIViewController, public UIStoryboardRelationshipTarget {
public:
    SideMenuContainer();
    ~SideMenuContainer() override;

    // The segue kind that makes its destination the front screen.
    static void registerClasses();

    UIViewController* rearViewController() const { return rear_; }
    UIViewController* frontViewController() const { return front_; }
    void setRearViewController(std::unique_ptr<UIViewController> rear);
    // The new front screen shows with the menu closed; the old one goes away
    // when the run loop finishes the turn.
    void setFrontViewController(std::unique_ptr<UIViewController> front, bool animated);

    // Opens the menu when it is closed and closes it when it is open.
    void toggle(NSObject* sender);
    FrontViewPosition frontViewPosition() const { return position_; }
    bool isOpen() const { return position_ == FrontViewPosition::Right; }
    void setFrontViewPosition(FrontViewPosition position, bool animated);
    const std::optional<double>& lastAnimationDuration() const { return lastAnimation_; }

    UIPanGestureRecognizer* panGestureRecognizer() const { return pan_.get(); }
    UITapGestureRecognizer* tapGestureRecognizer() const { return tap_.get(); }

    SideMenuContainerDelegate* delegate() const { return delegate_; }
    void setDelegate(SideMenuContainerDelegate* d) { delegate_ = d; }

    UIViewController* shownChildViewController() const override { return front_; }
    // The menu lies behind the front screen. While it is open the front
    // screen is moved aside by the reveal width, and its content takes no
    // touch: a touch anywhere on it lands on a cover over the shown screen's
    // own view, so only the recognisers of that view and of the views it is
    // drawn in see it (the tap that closes the menu, the drag that moves it).
    ChildrenInView childViewControllersInView() const override;
    CGPoint offsetOfChildView(const UIViewController* child) const override;
    UIView* coverOverChildView(const UIViewController* child) const override;
    void setRelationship(const std::string& name, std::unique_ptr<UIViewController> controller) override;

    static constexpr double kRevealWidth = 260;
    static constexpr double kDragThreshold = 40;
    static constexpr double kAnimationDuration = 0.25;

protected:
    void appearanceChanged(bool appearing, bool animated) override;

private:
    void handlePan();
    void handleTap();

    UIViewController* rear_ = nullptr;
    UIViewController* front_ = nullptr;
    FrontViewPosition position_ = FrontViewPosition::Left;
    std::optional<double> lastAnimation_;
    std::unique_ptr<UIPanGestureRecognizer> pan_;
    std::unique_ptr<UITapGestureRecognizer> tap_;
    std::unique_ptr<UIView> frontCover_;
    SideMenuContainerDelegate* delegate_ = nullptr;
};

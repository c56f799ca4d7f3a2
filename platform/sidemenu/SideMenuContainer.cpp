/*
 * Keeps the open or closed state of the menu and tells the two child screens when they appear and
 * disappear. A toggle, a drag, a tap or a new front screen that finds the menu open ends in
 * setFrontViewPosition, which tells the delegate and records the position. Offset and cover are
 * worked out from isOpen() when asked for, so they follow the position without being stored.
 * Replaced screens are released through the run loop, since a segue from the front screen may be
 * what replaces it.
 */
#include "SideMenuContainer.h"

#include "uikit/RunLoop.h"

#include <iostream>

namespace {

// Lies over the front screen's content while the menu is open. It is drawn
// in the innermost screen shown in front, so a touch on it is seen by that
// screen's recognisers and those of the views the screen is drawn in.
class FrontCover : public UIView {
public:
    explicit FrontCover(const SideMenuContainer& container) : container_(container) { setIdentifier("frontCover"); }

    UIView* touchParent() const override
    {
        // Goes down from the front screen through the shown children as long as their views are
        // loaded, and answers the view of the last one reached. Null when there is no front screen
        // or its view is not loaded.
        UIViewController* vc = container_.frontViewController();
        while (vc && vc->shownChildViewController() && vc->shownChildViewController()->isViewLoaded())
            vc = vc->shownChildViewController();
        return vc && vc->isViewLoaded() ? vc->view() : nullptr;
    }
    std::string touchName() const override { return "the front screen, which takes only the menu's tap and drag while the menu is open"; }

private:
    const SideMenuContainer& container_;
};

} // namespace

SideMenuContainer::SideMenuContainer()
    : pan_(std::make_unique<UIPanGestureRecognizer>(this, &SideMenuContainer::handlePan, "pan")),
      tap_(std::make_unique<UITapGestureRecognizer>(this, &SideMenuContainer::handleTap, "tap")),
      frontCover_(std::make_unique<FrontCover>(*this))
{
}

ChildrenInView SideMenuContainer::childViewControllersInView() const
{
    ChildrenInView out;
    out.add(rear_);
    out.add(front_);
    return out;
}

CGPoint SideMenuContainer::offsetOfChildView(const UIViewController* child) const
{
    return child == front_ && isOpen() ? CGPoint{kRevealWidth, 0} : CGPoint{0, 0};
}

UIView* SideMenuContainer::coverOverChildView(const UIViewController* child) const
{
    return child == front_ && isOpen() ? frontCover_.get() : nullptr;
}

SideMenuContainer::~SideMenuContainer() = default;

void SideMenuContainer::registerClasses()
{
    ClassRegistry::shared().registerController<SideMenuContainer>();
    UIStoryboard::registerSegueKind("sideMenuFront", [](UIViewController& source, std::unique_ptr<UIViewController> destination, NSObject*) {
        auto* container = dynamic_cast<SideMenuContainer*>(&source);
        // The source may be the container itself, so that is tried before looking for one around
        // it.
        if (!container)
            container = source.enclosingContainer<SideMenuContainer>();
        if (!container) {
            // Outside the container the new screen is presented instead.
            source.presentViewController(std::move(destination), true, nullptr);
            return;
        }
        container->setFrontViewController(std::move(destination), true);
    });
}

void SideMenuContainer::setRelationship(const std::string& name, std::unique_ptr<UIViewController> controller)
{
    if (name == "rear")
        setRearViewController(std::move(controller));
    else if (name == "front")
        setFrontViewController(std::move(controller), false);
    else
        throw ConfigurationError("the side-menu container has no relationship \"" + name + "\"");
}

void SideMenuContainer::setRearViewController(std::unique_ptr<UIViewController> rear)
{
    if (rear_)
        RunLoop::main().releaseLater(removeChildViewController(rear_));
    rear_ = addChildViewController(std::move(rear));
    // A child added while the container is already showing has missed appearanceChanged and is
    // told here.
    if (isAppearing() && rear_)
        rear_->beginAppearance(false);
}

namespace {
bool belongsTo(SideMenuContainerDelegate* delegate, UIViewController* tree)
{
    // Climbs from the delegate through its parents; the delegate may itself be the tree's root.
    // One that is not a view controller gives null at once, so the answer is false and it is kept.
    for (auto* vc = dynamic_cast<UIViewController*>(delegate); vc; vc = vc->parentViewController())
        if (vc == tree)
            return true;
    return false;
}
} // namespace

void SideMenuContainer::setFrontViewController(std::unique_ptr<UIViewController> front, bool animated)
{
    // The delegate is cleared before setFrontViewPosition below could call it. With the menu
    // already closed that call is skipped, so the delegate hears nothing of the change of screen.
    if (front_) {
        front_->beginDisappearance(animated);
        // A delegate inside the outgoing screen must not outlive it.
        if (belongsTo(delegate_, front_))
            delegate_ = nullptr;
        RunLoop::main().releaseLater(removeChildViewController(front_));
        front_ = nullptr;
    }
    front_ = addChildViewController(std::move(front));
    if (isAppearing() && front_)
        front_->beginAppearance(animated);
    if (position_ != FrontViewPosition::Left)
        setFrontViewPosition(FrontViewPosition::Left, animated);
}

void SideMenuContainer::toggle(NSObject*)
{
    setFrontViewPosition(isOpen() ? FrontViewPosition::Left : FrontViewPosition::Right, true);
}

void SideMenuContainer::setFrontViewPosition(FrontViewPosition position, bool animated)
{
    // Called before position_ changes, so inside the delegate isOpen() still gives the old answer.
    // A move to the position already held is announced too.
    if (delegate_)
        delegate_->willMoveToPosition(this, position);
    position_ = position;
    lastAnimation_ = animated ? std::optional<double>(kAnimationDuration) : std::nullopt;
}

void SideMenuContainer::handlePan()
{
    double dx = pan_->translationX();
    // With the threshold of 40, a translation of 45 opens a closed menu, -45 closes an open one
    // and 30 does nothing. Once the menu is open, further reports of 45 fail the isOpen() test and
    // do not move it again.
    if (dx >= kDragThreshold && !isOpen())
        setFrontViewPosition(FrontViewPosition::Right, true);
    else if (dx <= -kDragThreshold && isOpen())
        setFrontViewPosition(FrontViewPosition::Left, true);
}

void SideMenuContainer::handleTap()
{
    if (isOpen())
        setFrontViewPosition(FrontViewPosition::Left, true);
}

void SideMenuContainer::appearanceChanged(bool appearing, bool animated)
{
    for (auto* child : {rear_, front_}) {
        if (!child)
            continue;
        if (appearing)
            child->beginAppearance(animated);
        else
            child->beginDisappearance(animated);
    }
}

#pragma once
// The window: the screen's root, holding the root screen, and the one place
// that decides what a finger can reach.

#include "UIViewController.h"
#include "UserEvent.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// What a touch aimed at a view would do.
struct TouchCheck {
    bool reaches = false;
    UIView* landsOn = nullptr;  // the view the touch lands on, if any
    std::string why;            // when it does not reach: "it is covered by …"
};

class UIWindow : public UIView {
public:
    UIWindow();
    UIViewController* rootViewController() const { return root_.get(); }
    void setRootViewController(std::unique_ptr<UIViewController> root);
    void makeKeyAndVisible();

    // ---- touches: the one place that decides what a finger can reach ----
    // The view a touch at this point of the screen lands on: presented
    // screens in front, then the root screen's views; nullptr for none.
    UIView* hitTest(CGPoint point) override;
    // The point a touch aimed at the view goes to: the centre of the part of
    // it that lies on the screen; none when no part does.
    std::optional<CGPoint> touchPoint(const UIView* view) const;
    // A touch aimed at the view reaches it when the view and every view it
    // is drawn in are shown (not hidden, alpha at least 0.01) and take
    // touches, and a touch at its touch point lands on it or on a view
    // inside it, not on something drawn in front of it.
    TouchCheck reach(const UIView* view);
    // Marks, for the next snapshot, the outermost views of each screen that
    // no touch can reach because something drawn in front covers them.
    void markCoveredViews();
    // The display's "pan" event: a drag that starts at the middle of the
    // part of the screen's view that lies on the screen, offered to the
    // recognisers of the view it lands on. The screen is nullptr when none
    // is shown.
    void handleDrag(UIViewController* screen, const UserEvent& event);
    // The screens presented over the root one, back to front.
    std::vector<UIViewController*> presentedViewControllers() const;

private:
    std::unique_ptr<UIViewController> root_;
};

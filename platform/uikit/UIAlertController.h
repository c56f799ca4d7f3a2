#pragma once
// Alerts never block: each action dismisses the alert, then runs its handler.

#include "UIViewController.h"
#include "UserEvent.h"

#include <functional>
#include <memory>

enum class UIAlertActionStyle { Default, Cancel, Destructive };
enum class UIAlertControllerStyle { Alert, ActionSheet };

class UIAlertAction : public NSObject {
public:
    using Handler = std::function<void(UIAlertAction*)>;

    // A screen may keep an action and add it to several alerts, so actions
    // are shared between the screen and the alerts that show them.
    static std::shared_ptr<UIAlertAction> actionWithTitle(std::string title, UIAlertActionStyle style, Handler handler);

    const std::string& title() const { return title_; }
    UIAlertActionStyle style() const { return style_; }
    void runHandler() { if (handler_) handler_(this); }

    UIAlertAction(std::string title, UIAlertActionStyle style, Handler handler)
        : title_(std::move(title)), style_(style), handler_(std::move(handler)) {}

private:
    std::string title_;
    UIAlertActionStyle style_;
    Handler handler_;
};

class UIAlertController : public UIViewController {
public:
    static std::unique_ptr<UIAlertController> alertControllerWithTitle(std::string title, std::string message,
                                                                      UIAlertControllerStyle style);

    const std::string& alertTitle() const { return title_; }
    const std::string& message() const { return message_; }
    UIAlertControllerStyle preferredStyle() const { return style_; }
    void addAction(std::shared_ptr<UIAlertAction> action);
    const std::vector<std::shared_ptr<UIAlertAction>>& actions() const { return actions_; }

    // The person tapped the action of that title; false when there is none.
    bool tapAction(const std::string& title);
    // The display's "alertAction" event: the action named by its title.
    void handleEvent(const UserEvent& event);

    // What dismissing the alert without choosing (Escape) does: the action of
    // the cancel style, else one titled "Cancel", else the only action; none
    // when the alert asks for a real choice ("No" or "Yes").
    const UIAlertAction* cancelAction() const;

    void describeAlert(json::Writer& w) const;

    UIAlertController(std::string title, std::string message, UIAlertControllerStyle style)
        : title_(std::move(title)), message_(std::move(message)), style_(style) {}

private:
    std::string title_;
    std::string message_;
    UIAlertControllerStyle style_;
    std::vector<std::shared_ptr<UIAlertAction>> actions_;
};

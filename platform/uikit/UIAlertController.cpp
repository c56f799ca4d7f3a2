/*
 * Keeps an alert's actions in the order they were added and resolves a choice by title. A display
 * event goes through handleEvent to tapAction, which dismisses the alert before running the chosen
 * handler. describeAlert writes the same titles out as JSON, along with the one that cancelAction
 * picks for closing without a choice.
 */
#include "UIAlertController.h"

std::shared_ptr<UIAlertAction> UIAlertAction::actionWithTitle(std::string title, UIAlertActionStyle style, Handler handler)
{
    return std::make_shared<UIAlertAction>(std::move(title), style, std::move(handler));
}

std::unique_ptr<UIAlertController> UIAlertController::alertControllerWithTitle(std::string title, std::string message,
                                                                              UIAlertControllerStyle style)
{
    return std::make_unique<UIAlertController>(std::move(title), std::move(message), style);
}

void UIAlertController::addAction(std::shared_ptr<UIAlertAction> action)
{
    if (action)
        actions_.push_back(std::move(action));
}

bool UIAlertController::tapAction(const std::string& title)
{
    // The first match wins, so of two actions with equal titles just the earlier one can be
    // tapped.
    for (const auto& action : actions_) {
        if (action->title() != title)
            continue;
        // Keep the action alive through its handler: dismissal releases the alert.
        std::shared_ptr<UIAlertAction> keep = action;
        // From here on no member of the alert is touched, since the alert may already be gone.
        dismissViewControllerAnimated(true, nullptr);
        keep->runHandler();
        return true;
    }
    return false;
}

void UIAlertController::handleEvent(const UserEvent& e)
{
    const std::string& title = e.string("title");
    if (!tapAction(title))
        refuseEvent("the alert has no action titled \"" + title + "\"");
}

void UIAlertController::describeAlert(json::Writer& w) const
{
    w.beginObject();
    w.field("title", title_);
    w.field("message", message_);
    w.key("actions").beginArray();
    for (const auto& a : actions_)
        w.value(a->title());
    w.endArray();
    w.key("cancelAction");
    if (const UIAlertAction* cancel = cancelAction())
        w.value(cancel->title());
    else
        w.null();
    w.endObject();
}

const UIAlertAction* UIAlertController::cancelAction() const
{
    for (const auto& a : actions_)
        if (a->style() == UIAlertActionStyle::Cancel)
            return a.get();
    // A default-style action that only declines ("Cancel") does what a cancel action does.
    for (const auto& a : actions_)
        if (a->title() == "Cancel")
            return a.get();
    // A lone "OK" is picked here, while "Yes" and "No" in default style give null.
    if (actions_.size() == 1)
        return actions_.front().get();
    return nullptr;
}

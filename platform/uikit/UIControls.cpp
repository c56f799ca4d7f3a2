/*
 * Implements target dispatch for controls and the snapshot fields of labels, image views, buttons,
 * bar items, segmented controls and search bars. A new selection or search text is stored first,
 * then setNeedsDescription is called, and only then does the change go out: to a control's targets
 * through sendActionsForControlEvents, or to the search bar's delegate. Code called that way
 * therefore reads the new value.
 */
#include "UIControls.h"

namespace {
const std::string kNone;

void describeImage(json::Writer& w, const UIImagePtr& image)
{
    w.key("image");
    if (image)
        w.value(image->name());
    else
        w.null();
}
} // namespace

void UIControl::addTarget(NSObject* target, Selector action, UIControlEvents event)
{
    targets_.push_back({target, std::move(action), event});
    setNeedsDescription();
}

void UIControl::sendActionsForControlEvents(UIControlEvents event)
{
    // Copy: an action may change the control's targets.
    auto targets = targets_;
    for (auto& t : targets)
        if (t.event == event && t.action)
            t.action.invoke(t.target, this);
}

// Names the action of the first target added, whatever its event. The result is a reference into
// targets_, so it does not survive a change of that list.
const std::string& UIControl::actionName() const { return targets_.empty() ? kNone : targets_.front().action.name; }

void UILabel::describeFields(json::Writer& w) const
{
    w.field("text", text_);
    w.key("textColor");
    textColor_.describe(w);
    w.field("textAlignment", static_cast<int>(alignment_));
    // Font size and bold are written only when set, so a plain label has neither key.
    if (fontSize_)
        w.field("fontSize", *fontSize_);
    if (bold_)
        w.field("bold", true);
    w.field("numberOfLines", numberOfLines_);
}

void UIImageView::describeFields(json::Writer& w) const
{
    describeImage(w, image_);
    // Needs an explicit AlwaysTemplate: an Automatic image gives false here but true on a button.
    w.field("templateRendering", image_ && image_->renderingMode() == UIImageRenderingMode::AlwaysTemplate);
    static const char* modes[] = {"scaleToFill", "scaleAspectFit", "scaleAspectFill"};
    w.field("contentMode", modes[static_cast<int>(contentMode_)]);
}

void UIButton::describeFields(json::Writer& w) const
{
    w.field("title", title_);
    describeImage(w, image_);
    // A system button draws its image in its tint unless the image asks for its own colours.
    if (image_)
        w.field("templateRendering", image_->renderingMode() != UIImageRenderingMode::AlwaysOriginal);
    if (titleColor_) {
        w.key("titleColor");
        titleColor_->describe(w);
    }
}

void UIBarButtonItem::tap()
{
    if (action_ && target_)
        action_.invoke(target_, this);
}

void UIBarButtonItem::describeFields(json::Writer& w) const
{
    w.field("title", title_);
    describeImage(w, image_);
    w.field("side", side_);
    if (!tintColor())
        w.key("tintColor").null();
}

void UISegmentedControl::choose(long index)
{
    // Choosing the current segment again sends nothing. With 0 selected, choose(0) returns here,
    // while choose(2) stores 2 and sends ValueChanged once.
    if (index == selected_)
        return;
    selected_ = index;
    setNeedsDescription();
    sendActionsForControlEvents(UIControlEvents::ValueChanged);
}

void UISegmentedControl::describeFields(json::Writer& w) const
{
    w.key("segments").beginArray();
    for (const auto& s : segments_)
        w.value(s);
    w.endArray();
    w.field("selectedIndex", selected_);
}

void UISearchBar::userChangedText(std::string text)
{
    // A text change turns editing on, even when the new text is empty.
    editing_ = true;
    text_ = std::move(text);
    setNeedsDescription();
    if (delegate_)
        delegate_->textDidChange(this, text_);
}

void UISearchBar::userPressedSearch()
{
    if (delegate_)
        delegate_->searchBarSearchButtonClicked(this);
}

void UISearchBar::describeFields(json::Writer& w) const
{
    w.field("text", text_);
    w.field("editing", editing_);
    if (!placeholder_.empty())
        w.field("placeholder", placeholder_);
}

#include "UIControls.h"

#include "ClassRegistry.h"

#include "NSCoder.h"
#include "UserEvent.h"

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

const std::string& UIControl::actionName() const { return targets_.empty() ? kNone : targets_.front().action.name; }

void UILabel::describeFields(json::Writer& w) const
{
    w.field("text", text_);
    w.key("textColor");
    textColor_.describe(w);
    w.field("textAlignment", static_cast<int>(alignment_));
    if (fontSize_)
        w.field("fontSize", *fontSize_);
    if (bold_)
        w.field("bold", true);
    w.field("numberOfLines", numberOfLines_);
}

void UIImageView::describeFields(json::Writer& w) const
{
    describeImage(w, image_);
    w.field("templateRendering", image_ && image_->renderingMode() == UIImageRenderingMode::AlwaysTemplate);
    static const char* modes[] = {"scaleToFill", "scaleAspectFit", "scaleAspectFill"};
    w.field("contentMode", modes[static_cast<int>(contentMode_)]);
}

void UIButton::describeFields(json::Writer& w) const
{
    w.field("title", title_);
    describeImage(w, image_);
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

void UILabel::decode(NSCoder& coder)
{
    UIView::decode(coder);
    if (auto t = coder.decodeString("text"))
        setText(*t);
    if (auto c = coder.decodeColor("textColor"))
        setTextColor(*c);
    if (auto a = coder.decodeNumber("textAlignment")) {
        if (*a != 0 && *a != 1 && *a != 2)
            coder.fail("textAlignment must be 0, 1 or 2");
        setTextAlignment(static_cast<NSTextAlignment>(static_cast<int>(*a)));
    }
    if (auto s = coder.decodeNumber("fontSize"))
        setFontSize(*s);
    if (auto b = coder.decodeBool("bold"))
        setBold(*b);
    if (auto n = coder.decodeNumber("numberOfLines"))
        setNumberOfLines(static_cast<int>(*n));
}

void UIImageView::decode(NSCoder& coder)
{
    UIView::decode(coder);
    if (auto image = coder.decodeImage("image"))
        setImage(image);
    if (auto m = coder.decodeString("contentMode")) {
        if (*m == "scaleToFill")
            setContentMode(UIViewContentMode::ScaleToFill);
        else if (*m == "scaleAspectFit")
            setContentMode(UIViewContentMode::ScaleAspectFit);
        else if (*m == "scaleAspectFill")
            setContentMode(UIViewContentMode::ScaleAspectFill);
        else
            coder.fail("contentMode must be scaleToFill, scaleAspectFit or scaleAspectFill");
    }
}

void UIButton::decode(NSCoder& coder)
{
    UIControl::decode(coder);
    if (auto t = coder.decodeString("title"))
        setTitle(*t);
    if (auto image = coder.decodeImage("image"))
        setImage(image);
    if (auto c = coder.decodeColor("titleColor"))
        setTitleColor(*c);
}

void UIBarButtonItem::decode(NSCoder& coder)
{
    UIView::decode(coder);
    if (auto t = coder.decodeString("title"))
        setTitle(*t);
    if (auto image = coder.decodeImage("image"))
        setImage(image);
}

void UISegmentedControl::decode(NSCoder& coder)
{
    UIControl::decode(coder);
    if (auto s = coder.decodeStrings("segments"))
        setSegments(*s);
    if (auto i = coder.decodeNumber("selectedIndex"))
        setSelectedSegmentIndex(static_cast<long>(*i));
}

void UISearchBar::decode(NSCoder& coder)
{
    UIView::decode(coder);
    if (auto t = coder.decodeString("text"))
        setText(*t);
    if (auto p = coder.decodeString("placeholder"))
        setPlaceholder(*p);
}

// ---- a person's events ----

void UIButton::handleEvent(const UserEvent& event)
{
    if (!event.is("tap"))
        return UIControl::handleEvent(event);
    if (!isEnabled())
        refuseEvent("target \"" + event.target() + "\" is not enabled");
    sendActionsForControlEvents(UIControlEvents::TouchUpInside);
}

void UIBarButtonItem::handleEvent(const UserEvent& event)
{
    if (!event.is("tap"))
        return UIView::handleEvent(event);
    tap();
}

bool UISegmentedControl::acceptsEvent(std::string_view type) const { return type == "segment" || UIControl::acceptsEvent(type); }

void UISegmentedControl::handleEvent(const UserEvent& event)
{
    if (!event.is("segment"))
        return UIControl::handleEvent(event);
    long index = event.integer("index");
    if (index < 0 || index >= static_cast<long>(segments_.size()))
        refuseEvent("segment " + std::to_string(index) + " is out of range: the control has " + std::to_string(segments_.size()) + " segments");
    choose(index);
}

bool UISearchBar::acceptsEvent(std::string_view type) const
{
    return type == "text" || type == "searchButton" || UIView::acceptsEvent(type);
}

void UISearchBar::handleEvent(const UserEvent& event)
{
    if (event.is("text"))
        userChangedText(event.string("text"));
    else if (event.is("searchButton"))
        userPressedSearch();
    else
        UIView::handleEvent(event);
}

REGISTER_VIEW(UILabel)
REGISTER_VIEW(UIImageView)
REGISTER_VIEW(UIButton)
REGISTER_VIEW(UIBarButtonItem)
REGISTER_VIEW(UISegmentedControl)
REGISTER_VIEW(UISearchBar)

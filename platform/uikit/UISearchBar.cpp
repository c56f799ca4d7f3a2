/*
 * Turns typing and the search button, which arrive as user events, into delegate calls. Typing
 * also starts the editing state, which lasts until endEditingHere clears it.
 */
#include "UISearchBar.h"

#include "ClassRegistry.h"
#include "NSCoder.h"
#include "UserEvent.h"

void UISearchBar::userChangedText(std::string text)
{
    editing_ = true;
    text_ = std::move(text);
    setNeedsDescription();
    // The text is stored before the delegate is told, so text() already gives the new value there.
    // The argument refers to text_ itself, so a setText inside the callback changes it too.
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

void UISearchBar::decode(NSCoder& coder)
{
    UIView::decode(coder);
    if (auto t = coder.decodeString("text"))
        setText(*t);
    if (auto p = coder.decodeString("placeholder"))
        setPlaceholder(*p);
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

REGISTER_VIEW(UISearchBar)

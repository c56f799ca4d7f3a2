/*
 * Turns typing and search events into changes of the bar's state and calls to its delegate, which
 * may be null.
 */
#include "UISearchBar.h"

#include "ClassRegistry.h"
#include "NSCoder.h"
#include "ViewClass.h"
#include "UserEvent.h"

void UISearchBar::userChangedText(std::string text)
{
    // State first, delegate last: a delegate that reads text() or isEditing() in its callback sees
    // the new values.
    editing_ = true;
    text_ = std::move(text);
    setNeedsDescription();
    if (delegate_)
        delegate_->textDidChange(this, text_);
}

void UISearchBar::userPressedSearch()
{
    // Neither the text nor the editing flag changes here; endEditingHere clears the flag.
    if (delegate_)
        delegate_->searchBarSearchButtonClicked(this);
}

bool UISearchBar::acceptsEvent(std::string_view type) const
{
    // Keep these types in step with the ones handled in handleEvent below.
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

const ViewClass& UISearchBar::viewClass() const { return declaration(); }

const ViewClass& UISearchBar::declaration()
{
    using namespace viewproperty;
    static const ViewClass declared{"UISearchBar", &UIView::declaration(), {
        value<"text", &UISearchBar::text_, &UISearchBar::setText>(R"("")"),
        // True while the keyboard is up.
        state<"editing", &UISearchBar::editing_>("false"),
        optional<"placeholder", &UISearchBar::placeholder_, &UISearchBar::setPlaceholder>(),
    }};
    return declared;
}

REGISTER_VIEW(UISearchBar)

#pragma once
// A search field: the text typed so far, and the search button.

#include "UIView.h"

#include <string>

class UISearchBar;

class UISearchBarDelegate {
public:
    virtual ~UISearchBarDelegate() = default;
    virtual void textDidChange(UISearchBar*, const std::string&) {}
    virtual void searchBarSearchButtonClicked(UISearchBar*) {}
};

class UISearchBar : public UIView {
public:
    using UIView::UIView;

    const std::string& text() const { return text_; }
    void setText(std::string text) { text_ = std::move(text); setNeedsDescription(); }
    UISearchBarDelegate* delegate() const { return delegate_; }
    void setDelegate(UISearchBarDelegate* d) { delegate_ = d; setNeedsDescription(); }
    bool isEditing() const { return editing_; }
    void setPlaceholder(std::string p) { placeholder_ = std::move(p); setNeedsDescription(); }

    // The person typed: the keyboard is up and the text changed once.
    void userChangedText(std::string text);
    void userPressedSearch();

    static const ViewClass& declaration();
    const ViewClass& viewClass() const override;
    // "text" (the text typed so far) and "searchButton".
    bool acceptsEvent(std::string_view type) const override;
    void handleEvent(const UserEvent& event) override;

protected:
    void endEditingHere() override { editing_ = false; setNeedsDescription(); }

private:
    std::string text_;
    std::string placeholder_;
    UISearchBarDelegate* delegate_ = nullptr;
    bool editing_ = false;
};

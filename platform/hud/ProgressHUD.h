#pragma once
// A progress overlay over a view: a spinner and a label, until it is hidden.

#include "uikit/UIView.h"

#include <string>

class ProgressHUD : public UIView {
public:
    using UIView::UIView;

    // Shows a new overlay covering the view, and answers it.
    static ProgressHUD* showHUDAddedTo(UIView* view, bool animated);
    // Hides every overlay shown over the view; answers whether there was one.
    static bool hideAllHUDsForView(UIView* view, bool animated);

    const std::string& labelText() const { return label_; }
    void setLabelText(std::string text) { label_ = std::move(text); setNeedsDescription(); }

    static constexpr double kAnimationDuration = 0.3;

    static const ViewClass& declaration();
    const ViewClass& viewClass() const override;

private:
    std::string label_;
    bool animated_ = false;
};

/*
 * Stores a label's text and style as plain values; each setter here asks for a new description,
 * and none checks its argument.
 */
#pragma once
// A line or a few lines of text.

#include "UIView.h"

#include <optional>
#include <string>

// The numbers are the textAlignment values of both storyboard and snapshot, so renumbering them
// changes both formats.
enum NSTextAlignment { NSTextAlignmentLeft = 0, NSTextAlignmentCenter = 1, NSTextAlignmentRight = 2 };

class UILabel : public UIView {
public:
    using UIView::UIView;

    const std::string& text() const { return text_; }
    void setText(std::string text) { text_ = std::move(text); setNeedsDescription(); }
    const UIColor& textColor() const { return textColor_; }
    void setTextColor(UIColor c) { textColor_ = c; setNeedsDescription(); }
    NSTextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(NSTextAlignment a) { alignment_ = a; setNeedsDescription(); }
    void setFontSize(double size) { fontSize_ = size; setNeedsDescription(); }
    void setBold(bool bold) { bold_ = bold; setNeedsDescription(); }
    void setNumberOfLines(int n) { numberOfLines_ = n; setNeedsDescription(); }

    static const ViewClass& declaration();
    const ViewClass& viewClass() const override;

protected:
    bool takesTouchesByDefault() const override { return false; }

private:
    std::string text_;
    UIColor textColor_ = UIColor::blackColor();
    NSTextAlignment alignment_ = NSTextAlignmentLeft;
    // Empty until a size is set, so an unset size differs from a size of 0.
    std::optional<double> fontSize_;
    bool bold_ = false;
    int numberOfLines_ = 1;
};

#pragma once
// Labels, image views and the controls that send actions.

#include "UIImage.h"
#include "UIView.h"

#include <vector>

enum class UIControlEvents { TouchUpInside, ValueChanged };

class UIControl : public UIView {
public:
    using UIView::UIView;

    void addTarget(NSObject* target, Selector action, UIControlEvents event);
    void sendActionsForControlEvents(UIControlEvents event);
    const std::string& actionName() const override;
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e) { enabled_ = e; setNeedsDescription(); }

private:
    struct Target {
        NSObject* target;
        Selector action;
        UIControlEvents event;
    };
    std::vector<Target> targets_;
    bool enabled_ = true;
};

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

    void decode(NSCoder& coder) override;

protected:
    void describeFields(json::Writer& w) const override;
    bool takesTouchesByDefault() const override { return false; }

private:
    std::string text_;
    UIColor textColor_ = UIColor::blackColor();
    NSTextAlignment alignment_ = NSTextAlignmentLeft;
    std::optional<double> fontSize_;
    bool bold_ = false;
    int numberOfLines_ = 1;
};

enum class UIViewContentMode { ScaleToFill, ScaleAspectFit, ScaleAspectFill };

class UIImageView : public UIView {
public:
    using UIView::UIView;

    const UIImagePtr& image() const { return image_; }
    void setImage(UIImagePtr image) { image_ = std::move(image); setNeedsDescription(); }
    UIViewContentMode contentMode() const { return contentMode_; }
    void setContentMode(UIViewContentMode m) { contentMode_ = m; setNeedsDescription(); }

    void decode(NSCoder& coder) override;

protected:
    void describeFields(json::Writer& w) const override;
    bool takesTouchesByDefault() const override { return false; }

private:
    UIImagePtr image_;
    UIViewContentMode contentMode_ = UIViewContentMode::ScaleToFill;
};

class UIButton : public UIControl {
public:
    using UIControl::UIControl;

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); setNeedsDescription(); }
    const UIImagePtr& image() const { return image_; }
    void setImage(UIImagePtr image) { image_ = std::move(image); setNeedsDescription(); }
    void setTitleColor(UIColor c) { titleColor_ = c; setNeedsDescription(); }

    void decode(NSCoder& coder) override;

protected:
    void describeFields(json::Writer& w) const override;

private:
    std::string title_;
    UIImagePtr image_;
    std::optional<UIColor> titleColor_;
};

// A button of a navigation bar: a target, an action, a title or an image.
class UIBarButtonItem : public UIView {
public:
    UIBarButtonItem() = default;

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); setNeedsDescription(); }
    const UIImagePtr& image() const { return image_; }
    void setImage(UIImagePtr image) { image_ = std::move(image); setNeedsDescription(); }
    NSObject* target() const { return target_; }
    void setTarget(NSObject* target) { target_ = target; setNeedsDescription(); }
    const Selector& action() const { return action_; }
    void setAction(Selector action) { action_ = std::move(action); setNeedsDescription(); }
    const std::string& actionName() const override { return action_.name; }
    void setSide(std::string side) { side_ = std::move(side); setNeedsDescription(); }

    // The person tapped it.
    void tap();

    void decode(NSCoder& coder) override;

protected:
    void describeFields(json::Writer& w) const override;

private:
    std::string title_;
    UIImagePtr image_;
    NSObject* target_ = nullptr;
    Selector action_;
    std::string side_ = "right";
};

class UISegmentedControl : public UIControl {
public:
    using UIControl::UIControl;

    const std::vector<std::string>& segments() const { return segments_; }
    void setSegments(std::vector<std::string> titles) { segments_ = std::move(titles); setNeedsDescription(); }
    long selectedSegmentIndex() const { return selected_; }
    // Setting the index from code sends no action.
    void setSelectedSegmentIndex(long index) { selected_ = index; setNeedsDescription(); }
    // The person chose a segment: an action only when the choice changed.
    void choose(long index);

    void decode(NSCoder& coder) override;

protected:
    void describeFields(json::Writer& w) const override;

private:
    std::vector<std::string> segments_;
    long selected_ = 0;
};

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

    void decode(NSCoder& coder) override;

protected:
    void describeFields(json::Writer& w) const override;
    void endEditingHere() override { editing_ = false; setNeedsDescription(); }

private:
    std::string text_;
    std::string placeholder_;
    UISearchBarDelegate* delegate_ = nullptr;
    bool editing_ = false;
};

#pragma once
// A step-flow container: a bar of titled steps above one step screen at a time.

#include "uikit/UIViewController.h"

#include <memory>
#include <string>
#include <vector>

// One step: its screen and the title its step shows in the bar.
struct StepItem {
    std::unique_ptr<UIViewController> controller;
    std::string title;
};

// The bar a person sees above the step screen. It keeps the steps' state;
// its container sends it in the snapshot (as the container's "steps"), so the
// bar's own description is that of a plain view.
class StepsBar : public UIView {
public:
    using UIView::UIView;

    const std::vector<std::string>& titles() const { return titles_; }
    void setTitles(std::vector<std::string> titles) { titles_ = std::move(titles); setNeedsDescription(); }
    long currentIndex() const { return current_; }
    void setCurrentIndex(long i) { current_ = i; setNeedsDescription(); }
    bool hideCancelButton() const { return hideCancel_; }
    void setHideCancelButton(bool hide) { hideCancel_ = hide; setNeedsDescription(); }

private:
    std::vector<std::string> titles_;
    long current_ = 0;
    bool hideCancel_ = false;
};

class StepsContainer : public UIViewController {
public:
    StepsContainer();
    ~StepsContainer() override;

    // Asked once, when the container's view loads.
    virtual std::vector<StepItem> stepViewControllers() = 0;

    void viewDidLoad() override;

    StepsBar* stepsBar() const { return bar_; }
    long currentStepIndex() const { return bar_ ? bar_->currentIndex() : 0; }
    size_t stepCount() const { return steps_.size(); }
    UIViewController* stepAt(size_t i) const { return i < steps_.size() ? steps_[i] : nullptr; }
    // No further than the last or the first step.
    void showNextStep();
    void showPreviousStep();

    UIViewController* shownChildViewController() const override { return stepAt(static_cast<size_t>(currentStepIndex())); }

    static constexpr double kBarHeight = 44;

protected:
    void describeContainerFields(json::Writer& w) const override;
    bool describesChild() const override { return true; }
    const UIViewController* describedChild() const override;
    void appearanceChanged(bool appearing, bool animated) override;

private:
    void show(long index);

    std::vector<UIViewController*> steps_;
    // Made when the view loads; it holds the titles, the current step and
    // whether cancel is hidden.
    StepsBar* bar_ = nullptr;
};

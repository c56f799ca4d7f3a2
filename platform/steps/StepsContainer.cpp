#include "StepsContainer.h"

void StepsBar::describeFields(json::Writer& w) const
{
    w.key("titles").beginArray();
    for (const auto& t : titles_)
        w.value(t);
    w.endArray();
    w.field("current", current_);
    w.field("cancelHidden", hideCancel_);
}

StepsContainer::StepsContainer() = default;
StepsContainer::~StepsContainer() = default;

void StepsContainer::viewDidLoad()
{
    UIViewController::viewDidLoad();
    for (auto& step : stepViewControllers()) {
        if (!step.controller)
            throw ConfigurationError(className() + ": a step has no screen");
        titles_.push_back(step.title);
        steps_.push_back(addChildViewController(std::move(step.controller)));
    }
    if (steps_.empty())
        throw ConfigurationError(className() + " has no steps");
    auto bar = std::make_unique<StepsBar>(CGRectMake(0, 64, view()->frame().size.width, kBarHeight));
    bar->setIdentifier("stepsBar");
    bar->setTitles(titles_);
    bar_ = view()->addSubview(std::move(bar));
    current_ = 0;
}

void StepsContainer::show(long index)
{
    if (index < 0 || index >= static_cast<long>(steps_.size()) || index == current_)
        return;
    bool visible = isAppearing();
    if (visible)
        steps_[static_cast<size_t>(current_)]->beginDisappearance(true);
    current_ = index;
    bar_->setCurrentIndex(index);
    if (visible)
        steps_[static_cast<size_t>(current_)]->beginAppearance(true);
}

void StepsContainer::showNextStep() { show(current_ + 1); }
void StepsContainer::showPreviousStep() { show(current_ - 1); }

void StepsContainer::appearanceChanged(bool appearing, bool animated)
{
    if (auto* step = shownChildViewController()) {
        if (appearing)
            step->beginAppearance(animated);
        else
            step->beginDisappearance(animated);
    }
}

void StepsContainer::describeContainerFields(json::Writer& w) const
{
    w.key("steps").beginObject();
    w.key("titles").beginArray();
    for (const auto& t : titles_)
        w.value(t);
    w.endArray();
    w.field("current", current_);
    w.field("cancelHidden", bar_ ? bar_->hideCancelButton() : false);
    w.endObject();
    w.key("child");
    if (auto* step = shownChildViewController())
        step->describe(w);
    else
        w.null();
}

/*
 * Runs a flow of step screens under a titled bar. viewDidLoad turns the subclass's steps into
 * child controllers and builds the bar, which from then on holds the current index. show moves
 * that index and passes appearance calls to the old and new step, while appearanceChanged forwards
 * the container's own.
 */
#include "StepsContainer.h"

#include "uikit/ClassRegistry.h"

StepsContainer::StepsContainer() = default;
StepsContainer::~StepsContainer() = default;

void StepsContainer::viewDidLoad()
{
    UIViewController::viewDidLoad();
    std::vector<std::string> titles;
    for (auto& step : stepViewControllers()) {
        if (!step.controller)
            throw ConfigurationError(className() + ": a step has no screen");
        titles.push_back(step.title);
        // The container takes the controller over; steps_ keeps plain pointers in the same order
        // as the titles.
        steps_.push_back(addChildViewController(std::move(step.controller)));
    }
    if (steps_.empty())
        throw ConfigurationError(className() + " has no steps");
    auto bar = std::make_unique<StepsBar>(CGRectMake(0, 64, view()->frame().size.width, kBarHeight));
    bar->setIdentifier("stepsBar");
    bar->setTitles(std::move(titles));
    bar_ = view()->addSubview(std::move(bar));
}

void StepsContainer::show(long index)
{
    const long current = currentStepIndex();
    // With three steps, next at index 2 asks for 3 and stays put. Before the view loads steps_ is
    // empty, so the null bar_ is never reached.
    if (index < 0 || index >= static_cast<long>(steps_.size()) || index == current)
        return;
    bool visible = isAppearing();
    if (visible)
        steps_[static_cast<size_t>(current)]->beginDisappearance(true);
    // Moved before the new step's appearance begins, so shownChildViewController already answers
    // that step.
    bar_->setCurrentIndex(index);
    if (visible)
        steps_[static_cast<size_t>(index)]->beginAppearance(true);
}

void StepsContainer::showNextStep() { show(currentStepIndex() + 1); }
void StepsContainer::showPreviousStep() { show(currentStepIndex() - 1); }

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
    if (bar_)
        for (const auto& t : bar_->titles())
            w.value(t);
    w.endArray();
    w.field("current", currentStepIndex());
    w.field("cancelHidden", bar_ ? bar_->hideCancelButton() : false);
    w.endObject();
}

const UIViewController* StepsContainer::describedChild() const { return shownChildViewController(); }

REGISTER_VIEW(StepsBar)

#pragma once
// A row of segments, one chosen.

#include "UIControl.h"

#include <string>
#include <vector>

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

    static const ViewClass& declaration();
    const ViewClass& viewClass() const override;
    // "segment": the index must name one of the segments.
    bool acceptsEvent(std::string_view type) const override;
    void handleEvent(const UserEvent& event) override;

private:
    std::vector<std::string> segments_;
    long selected_ = 0;
};

#pragma once
// One reward row, used by both the active and the redeemed list.

#include "uikit/UIKit.h"

class RewardsActiveTableViewCell : public UITableViewCell {
public:
    UIImageView* rewardsActiveCellImageView = nullptr;
    UILabel* timeLabel = nullptr;
    UILabel* rewardLabel = nullptr;
    UILabel* restaurantNameLabel = nullptr;

    void awakeFromNib() override;
    void setSelected(bool selected, bool animated) override;
    void connectOutlets(OutletConnector& c) override;
};

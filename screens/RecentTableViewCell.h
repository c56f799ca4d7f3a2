#pragma once
// One recent pickup: a map picture.

#include "uikit/UIKit.h"

class RecentTableViewCell : public UITableViewCell {
public:
    UIImageView* mapImage = nullptr;

    void awakeFromNib() override;
    void setSelected(bool selected, bool animated) override;
    void connectOutlets(OutletConnector& c) override;
};

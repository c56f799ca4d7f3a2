#pragma once
// One favourite restaurant: its image and its name.

#include "uikit/UIKit.h"

class FavoritesTableViewCell : public UITableViewCell {
public:
    UIImageView* restaurantImage = nullptr;
    UILabel* restaurantNameLabel = nullptr;

    void awakeFromNib() override;
    void setSelected(bool selected, bool animated) override;
    void connectOutlets(OutletConnector& c) override;
};

/*
 * A row of the side menu, with a title and a picture that MenuViewController fills in.
 */
#pragma once

#include "uikit/UIKit.h"

class MenuTableViewCell : public UITableViewCell {
public:
    UILabel* menuCellTitle = nullptr;
    UIImageView* menuCellImage = nullptr;

    void awakeFromNib() override;
    void setSelected(bool selected, bool animated) override;
    void connectOutlets(OutletConnector& c) override;
};

/*
 * Binds the picture and the three labels of a reward row and registers the class.
 * RewardsViewController fills them in and decides whether timeLabel shows; the cell adds no
 * behaviour.
 */
#include "RewardsActiveTableViewCell.h"

#include "uikit/ClassRegistry.h"

void RewardsActiveTableViewCell::awakeFromNib() { UITableViewCell::awakeFromNib(); }

void RewardsActiveTableViewCell::setSelected(bool selected, bool animated) { UITableViewCell::setSelected(selected, animated); }

void RewardsActiveTableViewCell::connectOutlets(OutletConnector& c)
{
    c.outlet("rewardsActiveCellImageView", rewardsActiveCellImageView);
    c.outlet("timeLabel", timeLabel);
    c.outlet("rewardLabel", rewardLabel);
    c.outlet("restaurantNameLabel", restaurantNameLabel);
}

REGISTER_VIEW(RewardsActiveTableViewCell)

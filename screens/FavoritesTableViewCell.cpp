/*
 * Leaves waking and selection to the base cell and connects by name the two outlets that the
 * favourites table fills for each row.
 */
#include "FavoritesTableViewCell.h"

#include "uikit/ClassRegistry.h"

void FavoritesTableViewCell::awakeFromNib() { UITableViewCell::awakeFromNib(); }

void FavoritesTableViewCell::setSelected(bool selected, bool animated) { UITableViewCell::setSelected(selected, animated); }

void FavoritesTableViewCell::connectOutlets(OutletConnector& c)
{
    c.outlet("restaurantImage", restaurantImage);
    c.outlet("restaurantNameLabel", restaurantNameLabel);
}

REGISTER_VIEW(FavoritesTableViewCell)

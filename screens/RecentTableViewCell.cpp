/*
 * Binds the mapImage outlet and registers the cell class; waking and selection go straight on to
 * UITableViewCell.
 */
#include "RecentTableViewCell.h"

#include "uikit/ClassRegistry.h"

void RecentTableViewCell::awakeFromNib() { UITableViewCell::awakeFromNib(); }

void RecentTableViewCell::setSelected(bool selected, bool animated) { UITableViewCell::setSelected(selected, animated); }

void RecentTableViewCell::connectOutlets(OutletConnector& c) { c.outlet("mapImage", mapImage); }

REGISTER_VIEW(RecentTableViewCell)

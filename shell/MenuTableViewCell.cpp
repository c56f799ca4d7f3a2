/*
 * Binds the title and picture of a menu row and registers the cell class; waking and selection are
 * left to UITableViewCell.
 */
#include "MenuTableViewCell.h"

#include "uikit/ClassRegistry.h"

void MenuTableViewCell::awakeFromNib() { UITableViewCell::awakeFromNib(); }

void MenuTableViewCell::setSelected(bool selected, bool animated) { UITableViewCell::setSelected(selected, animated); }

void MenuTableViewCell::connectOutlets(OutletConnector& c)
{
    c.outlet("menuCellTitle", menuCellTitle);
    c.outlet("menuCellImage", menuCellImage);
}

REGISTER_VIEW(MenuTableViewCell)

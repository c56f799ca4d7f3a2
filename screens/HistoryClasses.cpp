/*
 * Hands four controller classes and three table cell classes to the shared class registry, so that
 * the storyboard's scenes and rows can be built from them. The controllers of the pickup flow are
 * registered separately, by registerPickupFlowClasses.
 */
#include "ScreenClasses.h"

#include "FavoritesTableViewCell.h"
#include "FavoritesViewController.h"
#include "PlatesServedViewController.h"
#include "RecentTableViewCell.h"
#include "RecentViewController.h"
#include "RewardsActiveTableViewCell.h"
#include "RewardsViewController.h"

void registerHistoryClasses()
{
    auto& registry = ClassRegistry::shared();
    registry.registerController<RewardsViewController>();
    registry.registerController<FavoritesViewController>();
    registry.registerController<RecentViewController>();
    registry.registerController<PlatesServedViewController>();
    registry.registerView<RewardsActiveTableViewCell>();
    registry.registerView<FavoritesTableViewCell>();
    registry.registerView<RecentTableViewCell>();
}

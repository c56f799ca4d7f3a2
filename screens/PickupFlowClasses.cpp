/*
 * Registers the three controllers of the pickup flow with the shared class registry; this group
 * adds no table cells.
 */
#include "ScreenClasses.h"

#include "DetailViewController.h"
#include "LandingViewController.h"
#include "SheltersViewController.h"

void registerPickupFlowClasses()
{
    auto& registry = ClassRegistry::shared();
    registry.registerController<LandingViewController>();
    registry.registerController<DetailViewController>();
    registry.registerController<SheltersViewController>();
}

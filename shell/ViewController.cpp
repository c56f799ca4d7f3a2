/*
 * Registers a controller class that adds nothing to its base.
 */
#include "ViewController.h"

#include "uikit/ClassRegistry.h"

REGISTER_CONTROLLER(ViewController)

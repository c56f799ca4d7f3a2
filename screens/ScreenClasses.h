#pragma once
// Each group of screens registers its classes with the storyboard's class
// registry, as the object runtime would find them by name.

void registerPickupFlowClasses();
void registerHistoryClasses();

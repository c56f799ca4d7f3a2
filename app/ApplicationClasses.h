#pragma once

// Every class the storyboard and the platform find by name.
void registerApplicationClasses();

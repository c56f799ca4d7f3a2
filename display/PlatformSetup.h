#pragma once

namespace display {

// What the display sets up in the platform from the settings once the
// application has started: the map's tile source, how pushes are shown.
void configurePlatform();

} // namespace display

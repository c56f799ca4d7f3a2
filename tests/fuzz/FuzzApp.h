#pragma once
// The application started in-process as `lardera --headless` starts it, for
// the fuzz targets: no test framework, nothing printed.

#include "DisplaySession.h"

#include <memory>

namespace fuzz {

// Resets the platform and the shared state, then starts the application
// with the shipped settings.
std::unique_ptr<display::DisplaySession> startApplication();
// Drops the session and everything the application made, while the
// platform's singletons are still alive.
void stopApplication(std::unique_ptr<display::DisplaySession>& session);

} // namespace fuzz

#pragma once
// The application started inside this process, as `lardera --headless`
// starts it, for the tests, the benchmarks and the fuzz targets.

#include "DisplaySession.h"

#include <memory>
#include <string>

namespace inprocess {

// Every platform singleton and the shared state as a fresh process has them.
void resetPlatform();
// The text of the shipped settings file.
const std::string& shippedSettings();
// A fresh start with these settings; configuration errors are thrown.
std::unique_ptr<display::DisplaySession> startApplication(const std::string& settingsText);

} // namespace inprocess

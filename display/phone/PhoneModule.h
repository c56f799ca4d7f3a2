#pragma once
// The phone build's module: the entry point names the application's delegate
// class before the page calls start.

#include <string>

namespace display {

void setPhoneApplicationDelegate(std::string className);

} // namespace display

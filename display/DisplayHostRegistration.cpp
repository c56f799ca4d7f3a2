// Linked into the executable: the platform runs the display as its host.

#include "DisplayHost.h"

namespace {
const bool registered = [] {
    registerApplicationHost([](HostOptions& options) {
        return display::makeHost(display::parseHostArguments(options.arguments));
    });
    return true;
}();
} // namespace

#pragma once
// Turns one event of display/PROTOCOL.md into what the person did. Every
// field is checked before anything happens, so a refused event leaves the
// application exactly as it was.

#include <string>
#include <string_view>

class UIApplication;

namespace display {

struct EventOutcome {
    bool accepted = false;
    std::string error;  // why it was refused
};

// Decodes and applies the event; the caller runs the run loop until idle.
EventOutcome applyEvent(std::string_view text, UIApplication& application);

} // namespace display

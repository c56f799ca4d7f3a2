#pragma once
// The snapshot of display/PROTOCOL.md, built from the platform's own
// descriptions of its types; it knows no screen class.

#include <cstdint>
#include <string>
#include <string_view>

class UIApplication;
class UIViewController;

namespace json {
class Writer;
}

namespace display {

// The snapshot without its version, as one JSON object; the session adds the
// version in front when the body changed.
void encodeSnapshotBody(const UIApplication& application, std::string& out);

// The snapshot's top-level members in its order: the screens ("menu" and
// "front") are controllers, the others values a change set sends whole.
struct SnapshotMember {
    const char* name;
    // Null for a screen.
    void (*write)(const UIApplication&, json::Writer&);
    const UIViewController* (*screen)(const UIApplication&);
};
extern const SnapshotMember kSnapshotMembers[8];

} // namespace display

#pragma once
// The snapshot of display/PROTOCOL.md, built from the platform's own
// descriptions of its types; it knows no screen class.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class UIApplication;
class UIViewController;

namespace json {
class Writer;
}

namespace display {

// The snapshot without its version, as one JSON object, from the views'
// descriptions as they are now (the covered views, and the views that read
// outside state, marked first). The session writes the same text from what
// its change tracker kept at its last refresh (ChangeSet.h).
void encodeSnapshotBody(const UIApplication& application, std::string& out);
// Views no touch can reach say so (UIWindow::markCoveredViews).
void markCoveredViews(const UIApplication& application);

// The snapshot's top-level members in its order: the screens ("menu" and
// "front") are controllers, the others values a change set sends whole.
struct SnapshotMember {
    const char* name;
    // Null for a screen.
    void (*write)(const UIApplication&, json::Writer&);
    const UIViewController* (*screen)(const UIApplication&);
};
inline constexpr size_t kSnapshotMemberCount = 8;
extern const SnapshotMember kSnapshotMembers[kSnapshotMemberCount];

} // namespace display

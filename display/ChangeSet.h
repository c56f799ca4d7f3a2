#pragma once
// Change sets (display/PROTOCOL.md, version 3): what changed in the snapshot
// after a reader's version, from the versions at which each part last
// changed. Views record their own (UIView: per field, and when their
// children changed); this keeps them for the parts above the views: the
// snapshot's top-level members and, per screen, which controller and view
// each place holds and the screen's own members. The same marks say
// whether there is a new snapshot at all, so none is written to find out,
// and the bytes kept for them write the snapshot when one is asked for.

#include "Snapshot.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class UIApplication;

namespace json {
class Writer;
}

namespace display {

class ChangeTracker {
public:
    // Records, as made at `version` (the views' pending version), what
    // differs from the snapshot before: the members above the views here,
    // the views' own by marking the covered views and bringing the views'
    // descriptions up to date. Answers whether anything does.
    bool note(const UIApplication& application, uint64_t version);
    // Writes the changes after `base`, in the order a reader applies them,
    // as the members of a JSON array.
    void write(const UIApplication& application, uint64_t base, json::Writer& w);
    // Writes the snapshot's members after its version into an open object,
    // as the last note found them: what it kept, and the views' own kept
    // descriptions. The application must be as it was at that note.
    void writeSnapshot(const UIApplication& application, json::Writer& w);

    // A place above the views: the bytes it holds (a member's value, a
    // screen's members before "child" and "view") or the controller or view
    // it holds, and the version at which that last changed.
    struct Part {
        std::string bytes;
        const void* holder = nullptr;
        uint64_t at = 0;
    };
    // A screen's place: its controller, its members before "child" and
    // "view", the screen a container shows as "child", and its view.
    struct Screen {
        Part holder;
        Part header;
        Part view;
        std::unique_ptr<Screen> child;
    };
    // A top-level member: a value, or a screen.
    struct Member {
        Part value;
        Screen screen;
    };

private:
    // In the order of kSnapshotMembers.
    std::array<Member, kSnapshotMemberCount> members_;
    // Kept for its room: a note writes each member and header into it.
    std::string scratch_;
};

} // namespace display

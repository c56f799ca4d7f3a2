#pragma once
// Change sets (display/PROTOCOL.md, version 3): what changed in the snapshot
// after a reader's version, from the versions at which each part last
// changed. Views record their own (UIView: per field, and when their
// children changed); this keeps them for the parts above the views: the
// snapshot's top-level members and, per screen, which controller and view
// each place holds and the screen's own members.

#include <cstdint>
#include <string>
#include <unordered_map>

class UIApplication;

namespace json {
class Writer;
}

namespace display {

class ChangeTracker {
public:
    // Records what differs in the snapshot just taken as version `version`.
    void note(const UIApplication& application, uint64_t version);
    // Writes the changes after `base`, in the order a reader applies them,
    // as the members of a JSON array.
    void write(const UIApplication& application, uint64_t base, json::Writer& w);

    struct Part {
        std::string bytes;
        const void* holder = nullptr;
        uint64_t at = 0;
    };

private:
    // By the place's path in the snapshot ("front/child/view").
    std::unordered_map<std::string, Part> parts_;
};

} // namespace display

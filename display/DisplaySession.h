#pragma once
// One running application as the display sees it: events in, versioned
// snapshots out. Main thread only.

#include "ChangeSet.h"

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class UIApplication;

namespace display {

class DisplaySession {
public:
    struct Answer {
        int status = 200;
        // The snapshot, or {"error": "..."}; valid until the next apply or refresh.
        std::string_view body;
    };

    explicit DisplaySession(UIApplication& application);

    // Runs one event until the run loop is idle and answers the new snapshot.
    Answer apply(std::string_view eventText);
    // Takes a new snapshot when something changed since the last one.
    bool refresh();
    // The newest snapshot, valid until the next refresh.
    std::string_view snapshot() const { return snapshot_; }
    uint64_t version() const { return version_; }

    // From now on every snapshot records what changed in it, so that a
    // reader holding any of them can be sent only that (PROTOCOL.md, version 3).
    void trackChanges();
    // {"version": N, "base": BASE, "changes": [...]} from the snapshot of
    // version `base` to the newest, valid until the next call; none when
    // `base` is not one this session can answer from (before tracking
    // began, or newer than the newest): the reader takes the whole snapshot.
    std::optional<std::string_view> changesSince(uint64_t base);

    // Every applied event is appended here, one per line, for replay.
    void recordTo(const std::string& file);

    static constexpr size_t kMaxEventBytes = 64 * 1024;

private:
    UIApplication& app_;
    // The last snapshot's body (to see whether the next one differs), the
    // next one being written, and the last snapshot with its version.
    std::string body_;
    std::string scratch_;
    std::string snapshot_;
    std::string error_;
    uint64_t version_ = 0;
    // Set while change sets are made: the first version they start from.
    std::optional<uint64_t> trackedFrom_;
    ChangeTracker tracker_;
    std::string changes_;
    std::unique_ptr<std::ofstream> record_;
};

} // namespace display

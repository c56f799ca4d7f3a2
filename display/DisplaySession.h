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
    class Answer {
    public:
        int status = 200;
        // The snapshot, or {"error": "..."}; valid until the next apply or
        // refresh. The snapshot is written when first asked for: a caller
        // that needs only the version or a change set leaves it unwritten.
        std::string_view body() const { return session_ ? session_->snapshot() : error_; }

    private:
        friend class DisplaySession;
        Answer(int s, std::string_view error) : status(s), error_(error) {}
        explicit Answer(DisplaySession& session) : session_(&session) {}
        DisplaySession* session_ = nullptr;
        std::string_view error_;
    };

    explicit DisplaySession(UIApplication& application);

    // Runs one event until the run loop is idle and answers the new snapshot.
    Answer apply(std::string_view eventText);
    // Takes a new version when something a reader sees changed since the
    // last one, as the views' and the tracker's marks say: only what was
    // marked is described anew, and no snapshot is written.
    bool refresh();
    // The newest snapshot, written the first time it is asked for at its
    // version (as the application was at the refresh that took it: the
    // application changes only in events and turns, each refreshed after);
    // valid until the next refresh or apply.
    std::string_view snapshot();
    uint64_t version() const { return version_; }

    // From now on a reader holding any snapshot can be sent only what
    // changed since (PROTOCOL.md, version 3). Every version records what
    // changed in it, since that is how a new version is found; this sets
    // the oldest one a change set starts from.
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
    // The newest snapshot once written, and the version it was written at.
    std::string snapshot_;
    uint64_t written_ = 0;
    std::string error_;
    uint64_t version_ = 0;
    // Set while change sets are made: the first version they start from.
    std::optional<uint64_t> trackedFrom_;
    ChangeTracker tracker_;
    std::string changes_;
    std::unique_ptr<std::ofstream> record_;
};

} // namespace display

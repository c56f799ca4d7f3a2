#include "DisplaySession.h"

#include "ErrorBody.h"
#include "EventDecoder.h"
#include "Snapshot.h"

#include "uikit/JSON.h"
#include "uikit/RunLoop.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace display {

DisplaySession::DisplaySession(UIApplication& application) : app_(application) { refresh(); }

namespace {
// Room in front of the body for {"version":N, (at most 32 bytes), so the
// snapshot is the body's own buffer with the version written over its brace.
constexpr size_t kVersionRoom = 40;

// A body past its opening brace, which the version prefix takes over.
std::string_view bodyOf(const std::string& buffer) { return std::string_view(buffer).substr(kVersionRoom + 1); }
} // namespace

bool DisplaySession::refresh()
{
    scratch_.assign(kVersionRoom, ' ');
    encodeSnapshotBody(app_, scratch_);
    if (!snapshot_.empty() && bodyOf(scratch_) == bodyOf(current_))
        return false;
    ++version_;
    char prefix[kVersionRoom + 1];
    const int n = std::snprintf(prefix, sizeof prefix, "{\"version\":%llu,", static_cast<unsigned long long>(version_));
    // The body's brace is replaced by the prefix's own.
    const size_t start = kVersionRoom + 1 - static_cast<size_t>(n);
    std::memcpy(scratch_.data() + start, prefix, static_cast<size_t>(n));
    current_.swap(scratch_);
    snapshot_ = std::string_view(current_).substr(start);
    return true;
}

DisplaySession::Answer DisplaySession::apply(std::string_view eventText)
{
    if (eventText.size() > kMaxEventBytes) {
        error_ = errorBody("the event is larger than 64 KiB");
        return {413, error_};
    }
    EventOutcome outcome = applyEvent(eventText, app_);
    if (!outcome.accepted) {
        error_ = errorBody(outcome.error);
        return {400, error_};
    }
    if (record_) {
        // Recorded as one line even when it came in pretty-printed.
        *record_ << json::Value::parse(eventText).dump() << '\n';
        record_->flush();
    }
    RunLoop::main().runUntilIdle();
    refresh();
    return {200, snapshot_};
}

void DisplaySession::recordTo(const std::string& file)
{
    record_ = std::make_unique<std::ofstream>(file, std::ios::app);
    if (!*record_)
        throw std::invalid_argument("--record: cannot write " + file);
}

} // namespace display

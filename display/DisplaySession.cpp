#include "DisplaySession.h"

#include "json/ErrorBody.h"
#include "EventDecoder.h"
#include "Snapshot.h"

#include "json/JSON.h"
#include "uikit/RunLoop.h"
#include "uikit/UIView.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace display {

DisplaySession::DisplaySession(UIApplication& application) : app_(application) { refresh(); }

bool DisplaySession::refresh()
{
    // What changes from here on is part of the next snapshot.
    UIView::setPendingVersion(version_ + 1);
    scratch_.clear();
    encodeSnapshotBody(app_, scratch_);
    if (version_ > 0 && scratch_ == body_)
        return false;
    body_.swap(scratch_);
    ++version_;
    UIView::setPendingVersion(version_ + 1);
    if (trackedFrom_)
        tracker_.note(app_, version_);
    // {"version":N, then the body's members: the version leads the snapshot.
    snapshot_.assign("{\"version\":");
    snapshot_ += std::to_string(version_);
    snapshot_ += ',';
    snapshot_.append(body_, 1);
    return true;
}

DisplaySession::Answer DisplaySession::apply(std::string_view eventText)
{
    if (eventText.size() > kMaxEventBytes) {
        error_ = json::errorBody("the event is larger than 64 KiB");
        return {413, error_};
    }
    EventOutcome outcome = applyEvent(eventText, app_);
    if (!outcome.accepted) {
        error_ = json::errorBody(outcome.error);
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

void DisplaySession::trackChanges()
{
    if (trackedFrom_)
        return;
    trackedFrom_ = version_;
    tracker_.note(app_, version_);
}

std::optional<std::string_view> DisplaySession::changesSince(uint64_t base)
{
    if (!trackedFrom_ || base < *trackedFrom_ || base > version_)
        return std::nullopt;
    changes_.clear();
    json::Writer w(changes_);
    w.beginObject();
    w.field("version", static_cast<double>(version_));
    w.field("base", static_cast<double>(base));
    w.key("changes").beginArray();
    if (base < version_)
        tracker_.write(app_, base, w);
    w.endArray();
    w.endObject();
    w.finish();
    return std::string_view(changes_);
}

void DisplaySession::recordTo(const std::string& file)
{
    record_ = std::make_unique<std::ofstream>(file, std::ios::app);
    if (!*record_)
        throw std::invalid_argument("--record: cannot write " + file);
}

} // namespace display

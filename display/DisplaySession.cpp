#include "DisplaySession.h"

#include "json/ErrorBody.h"
#include "EventDecoder.h"

#include "json/JSON.h"
#include "uikit/RunLoop.h"
#include "uikit/UIView.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace display {

DisplaySession::DisplaySession(UIApplication& application) : app_(application) { refresh(); }

bool DisplaySession::refresh()
{
    // What changes from here on is part of the next snapshot.
    UIView::setPendingVersion(version_ + 1);
    if (!tracker_.note(app_, version_ + 1) && version_ > 0)
        return false;
    ++version_;
    UIView::setPendingVersion(version_ + 1);
    return true;
}

std::string_view DisplaySession::snapshot()
{
    if (written_ == version_)
        return snapshot_;
    // The refresh that took the version brought every description and
    // covered mark up to date, and kept the bytes of what lies above the
    // views: the snapshot is those bytes, in order.
    json::Writer w(snapshot_, json::Writer::Overwrite{});
    w.beginObject();
    // The version leads the snapshot, as a whole number.
    char version[32] = "\"version\":";
    const size_t prefix = std::strlen(version);
    const auto end = std::to_chars(version + prefix, version + sizeof version, version_).ptr;
    w.rawMembers(std::string_view(version, static_cast<size_t>(end - version)));
    tracker_.writeSnapshot(app_, w);
    w.endObject();
    w.finish();
    written_ = version_;
    return snapshot_;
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
    return Answer(*this);
}

void DisplaySession::trackChanges()
{
    if (!trackedFrom_)
        trackedFrom_ = version_;
}

std::optional<std::string_view> DisplaySession::changesSince(uint64_t base)
{
    if (!trackedFrom_ || base < *trackedFrom_ || base > version_)
        return std::nullopt;
    json::Writer w(changes_, json::Writer::Overwrite{});
    // Versions in whole digits, as the whole snapshot writes its own (the
    // shortest form of 100000 would be 1e+05).
    w.beginObject();
    w.rawMembers("\"version\":" + std::to_string(version_) + ",\"base\":" + std::to_string(base));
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

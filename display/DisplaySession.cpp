#include "DisplaySession.h"

#include "EventDecoder.h"
#include "Snapshot.h"

#include "uikit/JSON.h"
#include "uikit/RunLoop.h"

#include <stdexcept>

namespace display {

std::string errorBody(std::string_view why)
{
    std::string out = "{\"error\":";
    json::appendQuoted(out, why);
    out += '}';
    return out;
}

DisplaySession::DisplaySession(UIApplication& application) : app_(application) { refresh(); }

bool DisplaySession::refresh()
{
    scratch_.clear();
    encodeSnapshotBody(app_, scratch_);
    if (scratch_ == body_ && !snapshot_.empty())
        return false;
    body_.swap(scratch_);
    ++version_;
    snapshot_.clear();
    snapshot_.reserve(body_.size() + 24);
    snapshot_ += "{\"version\":";
    json::appendNumber(snapshot_, static_cast<double>(version_));
    snapshot_ += ',';
    snapshot_.append(body_, 1, std::string::npos);
    return true;
}

DisplaySession::Answer DisplaySession::apply(std::string_view eventText)
{
    if (eventText.size() > kMaxEventBytes)
        return {413, errorBody("the event is larger than 64 KiB")};
    EventOutcome outcome = applyEvent(eventText, app_);
    if (!outcome.accepted)
        return {400, errorBody(outcome.error)};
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

// Protocol events against a running application. Each line of an input is
// one event (most inputs are one line; a seed of many lines walks the
// fuzzer to the screens deep in a pickup), applied as the display applies
// it. A refusal is a fine answer; an escaping exception, an answer or
// snapshot that is not JSON, or a sanitizer report is a crash. The
// application restarts every kRestartEvery inputs so its state stays small
// and a finding replays from a short history.

#include "FuzzApp.h"

#include "uikit/UIKit.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace {

constexpr unsigned kRestartEvery = 200;

std::unique_ptr<display::DisplaySession> session;
unsigned appliedSinceStart = 0;

// Runs before the static singletons die: the screens unregister from them
// as they go.
void stopAtExit() { fuzz::stopApplication(session); }

void crash(const char* what, std::string_view detail)
{
    std::fprintf(stderr, "fuzz_events: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

void applyOne(std::string_view event)
{
    uint64_t before = session->version();
    try {
        auto answer = session->apply(event);
        RunLoop::main().runUntilIdle();
        if (answer.status != 200 && answer.status != 400 && answer.status != 413)
            crash("unexpected status", answer.body());
        json::Value::parse(answer.body());
        session->refresh();
        if (session->version() != before)
            json::Value::parse(session->snapshot());
    } catch (const ConfigurationError& e) {
        crash("configuration error", e.what());
    } catch (const json::ParseError& e) {
        crash("an answer that is not JSON", e.what());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!session || appliedSinceStart >= kRestartEvery) {
        bool first = !session;
        fuzz::stopApplication(session);
        session = fuzz::startApplication();
        appliedSinceStart = 0;
        if (first)
            std::atexit(stopAtExit);
    }
    ++appliedSinceStart;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        size_t end = input.find('\n');
        applyOne(input.substr(0, end));
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    }
    return 0;
}

// One turn of the served application's loop: what it publishes to the
// server's threads after events and run-loop work.

#include "AppHarness.h"
#include "MainThreadService.h"

#include "uikit/UIKit.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace std::chrono_literals;
using Answer = display::DisplayService::EventAnswer;

TEST(MainThreadService, EachTurnPublishesWhatItsEventsAndTasksChanged)
{
    harness::App app;
    display::MainThreadService service(app.session());
    const uint64_t start = service.snapshot().version;

    // An accepted event: its answer is the snapshot the server's threads now see.
    std::optional<Answer> answer;
    service.postEvent(R"({"type":"tap","target":"menuButton"})", [&](Answer a) { answer = std::move(a); });
    service.turn(0ms);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_GT(answer->version, start);
    EXPECT_EQ(service.snapshot().version, answer->version);
    EXPECT_EQ(service.snapshot().json, answer->body);

    // Work the run loop did in a turn whose only event was refused still goes out.
    const uint64_t before = service.snapshot().version;
    RunLoop::main().performOnMain([] { NSLog("a line from a task"); });
    answer.reset();
    service.postEvent("not json", [&](Answer a) { answer = std::move(a); });
    service.turn(0ms);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    EXPECT_GT(service.snapshot().version, before);

    // A turn with nothing to do publishes nothing new.
    const uint64_t settled = service.snapshot().version;
    service.turn(0ms);
    EXPECT_EQ(service.snapshot().version, settled);
}

} // namespace

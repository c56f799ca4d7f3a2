// One turn of the served application's loop: what it publishes to the
// server's threads after events and run-loop work, and what those threads'
// readers are given when they ask.

#include "AppHarness.h"
#include "MainThreadService.h"

#include "uikit/UIKit.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>

namespace {

using namespace std::chrono_literals;
using Answer = display::DisplayService::EventAnswer;
using Text = display::DisplayService::SnapshotText;

// Runs the application's turns, as the served host does, until `asked` is answered.
template <class T>
bool turnUntilAnswered(display::MainThreadService& service, std::future<T>& asked)
{
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    while (asked.wait_for(0ms) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        service.turn(10ms);
    }
    return true;
}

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

// A reader on a server thread is told only that a newer version exists;
// what it then asks for is made from the newest snapshot at a turn.
TEST(MainThreadService, AReaderIsToldTheNewVersionThenGivenTheTextItAsksFor)
{
    harness::App app;
    display::MainThreadService service(app.session());
    const uint64_t start = service.snapshot().version;

    auto told = std::async(std::launch::async, [&] { return service.waitForVersion(start, 10s); });
    RunLoop::main().performOnMain([] { NSLog("a line from a task"); });
    ASSERT_TRUE(turnUntilAnswered(service, told));
    const uint64_t newest = told.get();
    EXPECT_GT(newest, start);

    auto whole = std::async(std::launch::async, [&] { return service.snapshot(); });
    std::promise<Text> setAnswer;
    auto set = setAnswer.get_future();
    service.changesSince(start, [&](Text t) { setAnswer.set_value(std::move(t)); });
    ASSERT_TRUE(turnUntilAnswered(service, whole));
    ASSERT_TRUE(turnUntilAnswered(service, set));
    const Text wholeText = whole.get();
    EXPECT_EQ(wholeText.version, newest);
    EXPECT_EQ(wholeText.json, app.session().snapshot());
    const Text setText = set.get();
    const json::Value parsed = json::Value::parse(setText.json);
    EXPECT_EQ(setText.version, newest);
    EXPECT_EQ(parsed["base"].asNumber(), static_cast<double>(start));
    EXPECT_EQ(parsed["version"].asNumber(), static_cast<double>(newest));
    EXPECT_GT(parsed["changes"].size(), 0u);

    // Nothing newer: a waiter's time runs out with the version it had.
    EXPECT_EQ(service.waitForVersion(newest, 0ms), newest);
}

// The server stops after the application: every reader still waiting, and
// every later one, is answered at once (with no text), so no server thread
// is left waiting on a main thread that turns no more.
TEST(MainThreadService, ClosingAnswersEveryReaderAndEventAtOnce)
{
    harness::App app;
    display::MainThreadService service(app.session());
    const uint64_t start = service.snapshot().version;
    std::optional<Text> whole, set;
    std::optional<Answer> event;
    service.newestSnapshot([&](Text t) { whole = std::move(t); });
    service.changesSince(start, [&](Text t) { set = std::move(t); });
    service.postEvent(R"({"type":"tap","target":"menuButton"})", [&](Answer a) { event = std::move(a); });
    auto waiting = std::async(std::launch::async, [&] { return service.waitForVersion(start, 30s); });
    service.close();
    ASSERT_TRUE(whole && set && event);
    EXPECT_TRUE(whole->json.empty());
    EXPECT_TRUE(set->json.empty());
    EXPECT_EQ(event->status, 503);
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), start);

    auto later = std::async(std::launch::async, [&] { return service.snapshot(); });
    ASSERT_EQ(later.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(later.get().json.empty());
}

} // namespace

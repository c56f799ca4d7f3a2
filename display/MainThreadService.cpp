#include "MainThreadService.h"

#include "ConsoleAnswer.h"
#include "json/ErrorBody.h"

#include "foundation/Console.h"
#include "json/JSON.h"
#include "uikit/RunLoop.h"

#include <future>

namespace display {

MainThreadService::MainThreadService(DisplaySession& session) : session_(session)
{
    // A socket may ask for change sets from any version it was sent.
    session_.trackChanges();
    publish();
}

DisplayService::EventAnswer MainThreadService::postEvent(std::string body)
{
    auto answer = std::make_shared<std::promise<EventAnswer>>();
    auto future = answer->get_future();
    postEvent(std::move(body), [answer](EventAnswer result) { answer->set_value(std::move(result)); });
    return future.get();
}

void MainThreadService::postEvent(std::string body, std::function<void(EventAnswer)> done)
{
    postEvent(std::move(body), std::nullopt, std::move(done));
}

void MainThreadService::postEventFrom(std::string body, uint64_t base, std::function<void(EventAnswer)> done)
{
    postEvent(std::move(body), std::optional<uint64_t>(base), std::move(done));
}

void MainThreadService::changesSince(uint64_t base, std::function<void(SnapshotText)> done)
{
    {
        std::lock_guard lock(mutex_);
        if (!closing_) {
            changeRequests_.push_back({base, std::move(done)});
            done = nullptr;
        }
    }
    if (done)
        return done({});
    RunLoop::main().performOnMain([] {});  // wakes the main thread
}

void MainThreadService::postEvent(std::string body, std::optional<uint64_t> base, std::function<void(EventAnswer)> done)
{
    {
        std::lock_guard lock(mutex_);
        if (!closing_) {
            events_.push_back({std::move(body), std::move(done), base});
            done = nullptr;
        }
    }
    if (done)
        return done({503, json::errorBody("the application is stopping")});
    RunLoop::main().performOnMain([] {});  // wakes the main thread
}

void MainThreadService::turn(std::chrono::milliseconds wait)
{
    RunLoop::main().waitForWork(wait);
    RunLoop::main().runUntilIdle();
    // An accepted event's snapshot already shows what the run loop did before it.
    if (!applyEvents())
        publish();
    answerChangeRequests();
}

void MainThreadService::answerChangeRequests()
{
    std::deque<ChangeRequest> asked;
    {
        std::lock_guard lock(mutex_);
        asked.swap(changeRequests_);
    }
    for (auto& request : asked) {
        auto set = session_.changesSince(request.base);
        request.done({session_.version(), std::string(set ? *set : session_.snapshot())});
    }
}

bool MainThreadService::applyEvents()
{
    bool refreshed = false;
    for (;;) {
        Posted next;
        {
            std::lock_guard lock(mutex_);
            if (events_.empty())
                return refreshed;
            next = std::move(events_.front());
            events_.pop_front();
        }
        try {
            auto answer = session_.apply(next.body);
            // An accepted event's answer is the snapshot taken after it.
            refreshed = refreshed || answer.status == 200;
            share();
            const uint64_t version = answer.status == 200 ? session_.version() : 0;
            std::optional<std::string_view> set;
            if (answer.status == 200 && next.base)
                set = session_.changesSince(*next.base);
            next.done({answer.status, std::string(set ? *set : answer.body()), version});
        } catch (const std::exception& e) {
            next.done({500, json::errorBody(std::string("the application stopped: ") + e.what())});
            throw;
        }
    }
}

DisplayService::SnapshotText MainThreadService::snapshot()
{
    std::lock_guard lock(mutex_);
    return {version_, json_};
}

std::string MainThreadService::console(uint64_t since)
{
    // The console has its own lock: no need to wait for the main thread.
    return consoleAnswer(Console::shared(), since);
}

DisplayService::SnapshotText MainThreadService::waitForSnapshot(uint64_t afterVersion, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    const uint64_t wakeups = wakeups_;
    changed_.wait_for(lock, timeout, [&] { return version_ > afterVersion || closing_ || wakeups_ != wakeups; });
    if (closing_ || version_ <= afterVersion)
        return {version_, {}};
    return {version_, json_};
}

void MainThreadService::wakeWaiters()
{
    std::lock_guard lock(mutex_);
    ++wakeups_;
    changed_.notify_all();
}

void MainThreadService::publish()
{
    session_.refresh();
    share();
}

void MainThreadService::share()
{
    std::lock_guard lock(mutex_);
    if (session_.version() == version_)
        return;
    version_ = session_.version();
    json_ = session_.snapshot();
    changed_.notify_all();
}

void MainThreadService::close()
{
    std::deque<Posted> waiting;
    std::deque<ChangeRequest> asked;
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        waiting.swap(events_);
        asked.swap(changeRequests_);
        changed_.notify_all();
    }
    for (auto& p : waiting)
        p.done({503, json::errorBody("the application is stopping")});
    for (auto& r : asked)
        r.done({});
}

} // namespace display

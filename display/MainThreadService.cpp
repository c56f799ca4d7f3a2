/*
 * Carries requests from the server threads to the main thread and the answers back. An event or a
 * reader's request is queued under mutex_ together with its callback, and an empty piece of work
 * wakes the run loop. On its next turn the main thread applies the events, publishes the version
 * and then answers the readers. The session belongs to the main thread; the queues, version_,
 * closing_ and wakeups_ are what the threads share under mutex_. Callbacks run with the mutex
 * released, so one may queue another request. Once close() has run, nothing more is queued and
 * callers are answered at once on their own thread.
 */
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
    // Shared because std::function needs a callable it can copy, and a promise can only be moved.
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
    ask(base, std::move(done));
}

void MainThreadService::newestSnapshot(std::function<void(SnapshotText)> done)
{
    ask(std::nullopt, std::move(done));
}

void MainThreadService::ask(std::optional<uint64_t> base, std::function<void(SnapshotText)> done)
{
    {
        std::lock_guard lock(mutex_);
        if (!closing_) {
            requests_.push_back({base, std::move(done)});
            // Cleared by hand, since a moved-from std::function has no specified state: a non-null
            // done after the block means the request was not queued.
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

// Readers come last, so the text they get is at least as new as the version just published.
void MainThreadService::turn(std::chrono::milliseconds wait)
{
    RunLoop::main().waitForWork(wait);
    RunLoop::main().runUntilIdle();
    // An accepted event's snapshot already shows what the run loop did before it.
    if (!applyEvents())
        publish();
    answerRequests();
}

void MainThreadService::answerRequests()
{
    std::deque<ReaderRequest> asked;
    {
        std::lock_guard lock(mutex_);
        // Swapping empties the queue in one step and lets the callbacks run unlocked. A request
        // added meanwhile waits for the next turn.
        asked.swap(requests_);
    }
    for (auto& request : asked) {
        std::optional<std::string_view> set;
        if (request.base)
            set = session_.changesSince(*request.base);
        request.done({session_.version(), std::string(set ? *set : session_.snapshot())});
    }
}

bool MainThreadService::applyEvents()
{
    bool refreshed = false;
    for (;;) {
        // One event is taken at a time, so those behind it are still in events_, where close() can
        // answer them, if this one throws.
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
            // Published before the answer goes out, so a client that has its answer and then calls
            // waitForVersion finds this version or a newer one.
            share();
            if (answer.status != 200) {
                next.done({answer.status, std::string(answer.body())});
                continue;
            }
            // The whole text only for an answer that carries it: a change
            // set's reader never needs it.
            std::optional<std::string_view> set;
            if (next.base)
                set = session_.changesSince(*next.base);
            next.done({200, std::string(set ? *set : session_.snapshot()), session_.version()});
        } catch (const std::exception& e) {
            // Answered before the exception leaves turn(), because this event is no longer in the
            // queue and close() would not find it.
            next.done({500, json::errorBody(std::string("the application stopped: ") + e.what())});
            throw;
        }
    }
}

DisplayService::SnapshotText MainThreadService::snapshot()
{
    // Waiting for its own next turn, the main thread would wait for ever.
    if (std::this_thread::get_id() == mainThread_)
        return {session_.version(), std::string(session_.snapshot())};
    auto answer = std::make_shared<std::promise<SnapshotText>>();
    auto future = answer->get_future();
    newestSnapshot([answer](SnapshotText result) { answer->set_value(std::move(result)); });
    return future.get();
}

std::string MainThreadService::console(uint64_t since)
{
    // The console has its own lock: no need to wait for the main thread.
    return consoleAnswer(Console::shared(), since);
}

uint64_t MainThreadService::waitForVersion(uint64_t afterVersion, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // A counter needs no reset: each waiter compares with the value it saw on entry, so one call
    // of wakeWaiters() releases them all. With afterVersion 7 and version_ 7 the thread sleeps;
    // publishing 8 returns 8, while a timeout or a wakeup returns 7.
    const uint64_t wakeups = wakeups_;
    changed_.wait_for(lock, timeout, [&] { return version_ > afterVersion || closing_ || wakeups_ != wakeups; });
    return closing_ ? afterVersion : version_;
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
    changed_.notify_all();
}

void MainThreadService::close()
{
    std::deque<Posted> waiting;
    std::deque<ReaderRequest> asked;
    {
        std::lock_guard lock(mutex_);
        // Set under the same lock that empties the queues: a request is either in them and
        // answered below, or sees closing_ and is answered by its own caller.
        closing_ = true;
        waiting.swap(events_);
        asked.swap(requests_);
        changed_.notify_all();
    }
    for (auto& p : waiting)
        p.done({503, json::errorBody("the application is stopping")});
    for (auto& r : asked)
        r.done({});
}

} // namespace display

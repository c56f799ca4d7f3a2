// The queue of the build without threads: the same delivery rules as the
// worker's, driven by the run loop over an asynchronous transport.

#include "backend/BackendClient.h"
#include "backend/RunLoopRequestSender.h"
#include "uikit/RunLoop.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Outcome = HttpResult::Outcome;

const std::string kKey = "SecretKeyZ9y8x7w6v5u4t3s2r1q0ponmlkjihgf";

// Answers come back through the run loop, as the browser's do.
struct FakeNetwork {
    struct Exchange {
        HttpRequest request;
        HttpTimeouts timeouts;
        AsyncHttpTransport::Done done;
    };
    std::vector<HttpRequest> seen;
    std::deque<Exchange> open;
    size_t cancels = 0;
    size_t mostAtOnce = 0;

    void answer(HttpResult result)
    {
        ASSERT_FALSE(open.empty());
        auto done = std::move(open.front().done);
        open.pop_front();
        RunLoop::main().post([done = std::move(done), result] { done(result); });
    }
};

class FakeTransport : public AsyncHttpTransport {
public:
    explicit FakeTransport(FakeNetwork& network) : network_(network) {}
    void post(const HttpRequest& request, const HttpTimeouts& timeouts, Done done) override
    {
        network_.seen.push_back(request);
        network_.open.push_back({request, timeouts, std::move(done)});
        network_.mostAtOnce = std::max(network_.mostAtOnce, network_.open.size());
    }
    void cancel() override
    {
        ++network_.cancels;
        if (!network_.open.empty())
            network_.answer({Outcome::Abandoned, 0, "cancelled"});
    }

private:
    FakeNetwork& network_;
};

HttpResult status(long code) { return {Outcome::Answered, code, {}}; }

class RunLoopRequestSenderTest : public testing::Test {
protected:
    void SetUp() override
    {
        RunLoop::main().reset();
        RunLoop::main().setClock([this] { return now; });
        sender = std::make_unique<RunLoopRequestSender>([this] { return std::make_unique<FakeTransport>(network); });
        DeliveryPolicy policy;
        policy.backoff = {200ms, 800ms};
        sender->setPolicy(policy);
    }
    void TearDown() override
    {
        sender.reset();
        RunLoop::main().reset();
        RunLoop::main().setClock(nullptr);
    }

    void enqueue(const std::string& path)
    {
        OutboundRequest r;
        r.path = path;
        r.http.url = "https://backend.example" + path;
        r.http.headers = {{"Content-Type", "application/json"}, {"X-Client-Key", kKey}};
        r.http.body = "{}";
        r.secret = kKey;
        sender->enqueue(std::move(r));
    }
    void advance(std::chrono::milliseconds by)
    {
        now += by;
        RunLoop::main().runUntilIdle();
    }
    void settle() { RunLoop::main().runUntilIdle(); }

    RunLoop::Clock::time_point now = RunLoop::Clock::time_point() + 1h;
    FakeNetwork network;
    std::unique_ptr<RunLoopRequestSender> sender;
};

TEST_F(RunLoopRequestSenderTest, SendsOneAtATimeInOrderWithTheRequestUnchanged)
{
    enqueue("/installations");
    enqueue("/events/app-open");
    enqueue("/events/app-open");
    EXPECT_EQ(sender->pending(), 3u);
    for (int i = 0; i < 3; ++i) {
        settle();
        network.answer(status(201));
    }
    settle();
    ASSERT_EQ(network.seen.size(), 3u);
    EXPECT_EQ(network.mostAtOnce, 1u);
    EXPECT_EQ(network.seen[0].url, "https://backend.example/installations");
    EXPECT_EQ(network.seen[1].url, "https://backend.example/events/app-open");
    EXPECT_EQ(network.seen[0].headers[1], (std::pair<std::string, std::string>{"X-Client-Key", kKey}));
    EXPECT_EQ(sender->counts().delivered, 3u);
    EXPECT_EQ(sender->pending(), 0u);
    EXPECT_TRUE(sender->waitUntilIdle(0ms));
}

// Each row: what the backend does on each attempt, and what the queue makes of it.
struct RetryCase {
    const char* name;
    std::vector<HttpResult> answers;
    size_t attempts, delivered, refused, failed;
    bool warned;
};

TEST_F(RunLoopRequestSenderTest, RetriesWhatAnotherTryCanMendAfterThePausesAndNothingElse)
{
    const RetryCase cases[] = {
        {"busy then fine", {status(503), status(429), status(200)}, 3, 1, 0, 0, false},
        {"down for good", {status(500), status(502), status(503)}, 3, 0, 0, 1, true},
        {"timeouts", {{Outcome::TimedOut, 0, {}}, {Outcome::TimedOut, 0, {}}, {Outcome::TimedOut, 0, {}}}, 3, 0, 0, 1, true},
        {"refused connection then fine", {{Outcome::ConnectionFailed, 0, "refused"}, status(204)}, 2, 1, 0, 0, false},
        {"not found", {status(404)}, 1, 0, 1, 0, true},
        {"redirect", {status(302)}, 1, 0, 1, 0, true},
        {"redirect the browser hides", {{Outcome::Answered, 0, "a redirect (not followed)"}}, 1, 0, 1, 0, true},
        {"bad certificate", {{Outcome::Failed, 0, "certificate rejected"}}, 1, 0, 0, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        testing::internal::CaptureStderr();
        enqueue("/events/app-open");
        for (size_t i = 0; i < c.answers.size(); ++i) {
            settle();
            ASSERT_EQ(network.open.size(), 1u) << "attempt " << i + 1;
            network.answer(c.answers[i]);
            settle();
            if (i + 1 < c.answers.size()) {
                // No new attempt before the pause is over.
                std::chrono::milliseconds pause = i == 0 ? 200ms : 800ms;
                advance(pause - 1ms);
                EXPECT_TRUE(network.open.empty());
                advance(1ms);
            }
        }
        settle();
        std::string warnings = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(network.open.empty());
        DeliveryCounts counts = sender->counts();
        EXPECT_EQ(counts.attempts, c.attempts);
        EXPECT_EQ(counts.delivered, c.delivered);
        EXPECT_EQ(counts.refused, c.refused);
        EXPECT_EQ(counts.failed, c.failed);
        EXPECT_EQ(sender->pending(), 0u);
        EXPECT_EQ(!warnings.empty(), c.warned) << warnings;
        EXPECT_EQ(warnings.find(kKey), std::string::npos);
        TearDown();
    }
}

TEST_F(RunLoopRequestSenderTest, AFullQueueDropsTheOldestWaitingRequestsWithOneWarning)
{
    DeliveryPolicy policy;
    policy.queueCapacity = 2;
    sender->setPolicy(policy);
    testing::internal::CaptureStderr();
    enqueue("/installations");  // in flight at once
    for (int i = 1; i <= 4; ++i)
        enqueue("/events/app-open?" + std::to_string(i));
    std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_EQ(sender->pending(), 3u);
    EXPECT_EQ(sender->counts().dropped, 2u);
    EXPECT_NE(warnings.find("request queue full (2)"), std::string::npos) << warnings;
    EXPECT_EQ(warnings.find("full", warnings.find("full") + 1), std::string::npos) << "one warning per overflow";
    for (int i = 0; i < 3; ++i) {
        settle();
        network.answer(status(200));
    }
    settle();
    ASSERT_EQ(network.seen.size(), 3u);
    EXPECT_EQ(network.seen[1].url, "https://backend.example/events/app-open?3");
    EXPECT_EQ(network.seen[2].url, "https://backend.example/events/app-open?4");
}

TEST_F(RunLoopRequestSenderTest, ShutdownAbandonsWhatIsLeftWhenTheGraceEnds)
{
    testing::internal::CaptureStderr();
    enqueue("/installations");
    enqueue("/events/app-open");
    enqueue("/events/app-open");
    settle();
    sender->shutdown(1000ms);
    // Within the grace the queue goes on.
    network.answer(status(200));
    advance(999ms);
    EXPECT_EQ(sender->counts().delivered, 1u);
    EXPECT_EQ(network.open.size(), 1u);
    advance(1ms);
    EXPECT_EQ(network.cancels, 1u);
    EXPECT_EQ(sender->pending(), 0u);
    EXPECT_EQ(sender->counts().dropped, 2u);
    enqueue("/events/app-open");
    settle();
    EXPECT_EQ(sender->counts().dropped, 3u);
    EXPECT_EQ(network.seen.size(), 2u);
    std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_NE(warnings.find("1 unsent request(s) dropped at shutdown"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("the client is shut down"), std::string::npos) << warnings;
    EXPECT_EQ(warnings.find(kKey), std::string::npos);
}

TEST_F(RunLoopRequestSenderTest, AShutdownDuringThePauseDropsTheRequestAtOnce)
{
    enqueue("/installations");
    settle();
    network.answer(status(503));
    settle();
    sender->shutdown(0ms);
    EXPECT_EQ(sender->pending(), 0u);
    EXPECT_EQ(sender->counts().dropped, 1u);
    advance(1s);
    EXPECT_EQ(network.seen.size(), 1u) << "no attempt after the shutdown";
}

TEST_F(RunLoopRequestSenderTest, AnAnswerFromBeforeAResetChangesNothing)
{
    enqueue("/installations");
    settle();
    auto stale = std::move(network.open.front().done);
    network.open.clear();
    sender->reset();
    stale(status(200));
    EXPECT_EQ(sender->counts().delivered, 0u);
    EXPECT_EQ(sender->pending(), 0u);
    enqueue("/installations");
    settle();
    network.answer(status(200));
    settle();
    EXPECT_EQ(sender->counts().delivered, 1u);
}

// The backend client over the run loop's queue, as the phone build has it.
TEST_F(RunLoopRequestSenderTest, TheClientSendsItsWireFormatThroughTheQueueItIsGiven)
{
    const std::string appId = "AppId0123456789abcdefghijklmnopqrstuvwxy";
    BackendClient client;
    DeliveryPolicy once;
    once.attempts = 1;
    client.setDeliveryPolicy(once);
    client.setRequestQueue(std::make_unique<RunLoopRequestSender>([this] { return std::make_unique<FakeTransport>(network); }));
    client.setApplicationId(appId, kKey, "https://backend.example/api/");
    testing::internal::CaptureStderr();
    client.trackAppOpenedWithLaunchOptions(nullptr);
    settle();
    ASSERT_EQ(network.seen.size(), 1u);
    const HttpRequest& sent = network.seen[0];
    EXPECT_EQ(sent.url, "https://backend.example/api/events/app-open");
    EXPECT_EQ(sent.body, "{\"installationId\":\"" + client.currentInstallation().installationId() + "\"}");
    const std::vector<std::pair<std::string, std::string>> headers{
        {"Content-Type", "application/json"}, {"X-Application-Id", appId}, {"X-Client-Key", kKey}};
    EXPECT_EQ(sent.headers, headers);
    EXPECT_EQ(network.open.front().timeouts.total, std::chrono::milliseconds(5000));
    network.answer(status(503));
    settle();
    std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_EQ(client.deliveryCounts().failed, 1u) << "the policy set before carries over";
    EXPECT_EQ(client.pendingRequests(), 0u);
    EXPECT_NE(warnings.find("gave up after 1 attempt(s) (HTTP 503)"), std::string::npos) << warnings;
    EXPECT_EQ(warnings.find(kKey), std::string::npos);
}

} // namespace

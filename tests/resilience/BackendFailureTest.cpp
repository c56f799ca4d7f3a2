// The application with its backend down, slow, failing or talking nonsense:
// it starts, takes the whole road of a pickup without waiting for the
// network, and its backend client ends with nothing pending after a bounded
// number of attempts.

// These need the display server and the backend tests' loopback server,
// which tests/resilience/CMakeLists.txt links in (tests/CMakeLists.txt must
// add_subdirectory(resilience)); without them, say so instead of not linking.
#ifndef LARDERA_RESILIENCE_SOCKETS
#include <gtest/gtest.h>
TEST(BackendFailure, NeedsTheResilienceBuildLines)
{
    FAIL() << "tests/CMakeLists.txt must add_subdirectory(resilience) for the server and backend tests";
}
#else

#include "AppHarness.h"
#include "TestHttpServer.h"

#include "backend/BackendClient.h"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Reply = TestHttpServer::Reply;

std::vector<std::string> pickupRoad()
{
    std::ifstream in(std::string(LARDERA_SOURCE_DIR) + "/bench/road.jsonl");
    std::vector<std::string> road;
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            road.push_back(line);
    return road;
}

struct BackendCase {
    const char* name;
    bool down;  // nothing listens at the address
    TestHttpServer::Behaviour behaviour;
};

void PrintTo(const BackendCase& c, std::ostream* out) { *out << c.name; }

class BackendFailure : public testing::TestWithParam<BackendCase> {};

TEST_P(BackendFailure, TheApplicationTakesEveryEventWithoutWaitingAndEndsWithNothingPending)
{
    const BackendCase& c = GetParam();
    TestHttpServer server;
    server.setDefault(c.behaviour);
    const std::string url = c.down ? "http://127.0.0.1:" + std::to_string(TestHttpServer::closedPort()) : server.url();
    const bool holds = c.behaviour.reply == Reply::Hold;

    harness::App app(R"({"backendUrl": ")" + url + R"("})");
    BackendClient& backend = BackendClient::shared();
    ASSERT_EQ(backend.backendUrl(), url);
    // The latch: the server holds the client's first request unanswered
    // while the whole road runs.
    if (holds) {
        ASSERT_TRUE(server.waitForHeld(1)) << "the client never reached the server";
    }

    const auto road = pickupRoad();
    ASSERT_EQ(road.size(), 13u);
    for (const auto& event : road)
        app.event(event);
    app.event(R"({"type":"push","payload":{"aps":{"alert":"Leftovers at Zola"}}})");
    app.event(R"({"type":"alertAction","title":"OK"})");
    app.event(R"({"type":"appState","state":"background"})");
    app.event(R"({"type":"appState","state":"active"})");
    if (holds) {
        EXPECT_EQ(server.receivedCount(), 1u) << "the held request was answered before the events ran";
    }
    EXPECT_EQ(harness::innermost(app.snapshot())["class"].asString(), "LandingViewController")
        << "the road did not come back home";

    server.release();
    // Not timed: the grace only bounds how long the shutdown may keep trying.
    backend.shutdown(300ms);
    EXPECT_EQ(backend.pendingRequests(), 0u);
    const DeliveryCounts counts = backend.deliveryCounts();
    const size_t requests = backend.recordedRequests().size();
    ASSERT_GT(requests, 0u) << "the application sent nothing to its backend";
    EXPECT_LE(counts.attempts, requests * 3) << "more attempts than three per request";
    EXPECT_EQ(counts.delivered + counts.refused + counts.failed + counts.dropped, requests)
        << "a request was neither delivered, refused, failed nor dropped";
    if (!c.down) {
        EXPECT_LE(server.receivedCount(), counts.attempts);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Backends, BackendFailure,
    testing::Values(BackendCase{"Down", true, {}},
                    BackendCase{"HoldsEveryAnswer", false, {Reply::Hold, 200}},
                    BackendCase{"ServerError", false, {Reply::Status, 503}},
                    BackendCase{"RefusesTheRequest", false, {Reply::Status, 400}},
                    BackendCase{"AnswersGarbage", false, {Reply::Garbage, 200}},
                    BackendCase{"SpeaksNoHttp", false, {Reply::NotHttp, 200}},
                    BackendCase{"Healthy", false, {Reply::Status, 200}}),
    [](const testing::TestParamInfo<BackendCase>& param) { return std::string(param.param.name); });

} // namespace

#endif

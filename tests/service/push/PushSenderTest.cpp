#include "push/PushSender.h"

#include "LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <set>

using backend::PushEndpointPolicy;
using backend::PushRequest;
using backend::PushResult;
using backend::PushSender;
using backend::test::Answer;
using backend::test::LoopbackHttpServer;
using backend::test::ReceivedRequest;

namespace {

std::string httpDate(time_t when) {
    std::tm tm{};
    gmtime_r(&when, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return text;
}

// The push service's answers, by path.
Answer answerFor(const ReceivedRequest& request, const std::string& origin) {
    const std::string& path = request.target;
    if (path.rfind("/created", 0) == 0) return {201, {}};
    if (path == "/gone") return {410, {}};
    if (path == "/busy-seconds") return {429, {{"Retry-After", "120"}}};
    if (path == "/busy-date") return {503, {{"Retry-After", httpDate(std::time(nullptr) + 300)}}};
    if (path == "/busy-past-date") return {429, {{"Retry-After", "Sun, 06 Nov 1994 08:49:37 GMT"}}};
    if (path == "/busy-junk") return {429, {{"Retry-After", "soon"}}};
    if (path == "/broken") return {500, {}};
    if (path == "/moved") return {301, {{"Location", origin + "/created/after-redirect"}}};
    return {404, {}};
}

struct PushServiceFixture : ::testing::Test {
    LoopbackHttpServer server{[this](const ReceivedRequest& r) { return answerFor(r, origin); }};
    std::string origin = server.origin();

    PushEndpointPolicy policy() const {
        PushEndpointPolicy p;
        p.pushServices = {"push.example.net"};
        p.testPushService = origin;
        return p;
    }

    PushRequest request(int64_t id, const std::string& path) const {
        PushRequest r;
        r.id = id;
        r.endpoint = origin + path;
        r.authorization = "vapid t=aaa.bbb.ccc, k=BKEY";
        r.body = "ciphertext";
        return r;
    }
};

std::map<int64_t, PushResult> byId(std::vector<PushResult> results) {
    std::map<int64_t, PushResult> out;
    for (PushResult& r : results) {
        EXPECT_TRUE(out.emplace(r.id, r).second) << "two results for " << r.id;
    }
    return out;
}

} // namespace

TEST_F(PushServiceFixture, AnswersStatusAndRetryAfter) {
    PushSender sender(policy());
    std::map<int64_t, PushResult> results = byId(sender.send({
        request(1, "/created/abc"),
        request(2, "/gone"),
        request(3, "/busy-seconds"),
        request(4, "/busy-date"),
        request(5, "/busy-past-date"),
        request(6, "/busy-junk"),
        request(7, "/broken"),
    }));
    ASSERT_EQ(results.size(), 7u);
    for (auto& [id, r] : results) {
        EXPECT_FALSE(r.refused) << id;
        EXPECT_EQ(r.error, "") << id;
    }
    EXPECT_EQ(results[1].status, 201);
    EXPECT_EQ(results[1].retryAfter, std::nullopt);
    EXPECT_EQ(results[2].status, 410);
    EXPECT_EQ(results[3].status, 429);
    EXPECT_EQ(results[3].retryAfter, std::chrono::seconds(120));
    EXPECT_EQ(results[4].status, 503);
    ASSERT_TRUE(results[4].retryAfter);
    EXPECT_GE(results[4].retryAfter->count(), 290);
    EXPECT_LE(results[4].retryAfter->count(), 300);
    EXPECT_EQ(results[5].retryAfter, std::chrono::seconds(0));
    EXPECT_EQ(results[6].status, 429);
    EXPECT_EQ(results[6].retryAfter, std::nullopt);
    EXPECT_EQ(results[7].status, 500);
    EXPECT_EQ(results[7].retryAfter, std::nullopt);
}

TEST_F(PushServiceFixture, SendsTheWebPushHeadersAndBody) {
    PushSender sender(policy());
    PushRequest r = request(9, "/created/sub?x=1#fragment");
    r.ttlSeconds = 3600;
    r.urgency = "high";
    r.body = std::string("\x00\x01\xff body \r\n", 11) + std::string(3000, 'z');
    std::vector<PushResult> results = sender.send({r});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, 201) << results[0].error;

    std::vector<ReceivedRequest> received = server.requests();
    ASSERT_EQ(received.size(), 1u);
    const ReceivedRequest& got = received[0];
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.target, "/created/sub?x=1");
    EXPECT_EQ(got.header("ttl"), "3600");
    EXPECT_EQ(got.header("urgency"), "high");
    EXPECT_EQ(got.header("content-encoding"), "aes128gcm");
    EXPECT_EQ(got.header("content-type"), "application/octet-stream");
    EXPECT_EQ(got.header("authorization"), "vapid t=aaa.bbb.ccc, k=BKEY");
    EXPECT_EQ(got.header("content-length"), std::to_string(r.body.size()));
    EXPECT_EQ(got.header("host"), origin.substr(7));
    EXPECT_EQ(got.header("expect"), std::nullopt);
    EXPECT_EQ(got.headerCount("content-type"), 1u);
    EXPECT_EQ(got.body, r.body);
}

TEST_F(PushServiceFixture, DoesNotFollowRedirects) {
    PushSender sender(policy());
    std::vector<PushResult> results = sender.send({request(1, "/moved")});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, 301);
    std::vector<ReceivedRequest> received = server.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].target, "/moved");
}

TEST_F(PushServiceFixture, AnswersEveryRequestOfABigBatchOverKeptConnections) {
    constexpr size_t parallel = 32;
    PushSender sender(policy(), parallel);
    auto batch = [&](int64_t firstId, size_t count) {
        std::vector<PushRequest> requests;
        for (size_t i = 0; i < count; ++i)
            requests.push_back(request(firstId + static_cast<int64_t>(i), "/created/" + std::to_string(i)));
        return requests;
    };
    std::vector<PushResult> first = sender.send(batch(1, 1500));
    ASSERT_EQ(first.size(), 1500u);
    std::set<int64_t> ids;
    for (const PushResult& r : first) {
        EXPECT_EQ(r.status, 201) << r.id << " " << r.error;
        ids.insert(r.id);
    }
    EXPECT_EQ(ids.size(), 1500u);
    EXPECT_EQ(*ids.begin(), 1);
    EXPECT_EQ(*ids.rbegin(), 1500);
    size_t opened = server.connections();
    EXPECT_LE(opened, parallel);

    // The next batch finds the connections still open.
    std::vector<PushResult> second = sender.send(batch(2000, 500));
    for (const PushResult& r : second) EXPECT_EQ(r.status, 201) << r.id << " " << r.error;
    EXPECT_EQ(server.connections(), opened);
    EXPECT_EQ(server.requests().size(), 2000u);
}

TEST_F(PushServiceFixture, RefusesEndpointsThePolicyDoesNotAllowWithoutConnecting) {
    PushSender sender(policy());
    PushRequest elsewhere = request(1, "/created");
    elsewhere.endpoint = "https://fcm.googleapis.com/fcm/send/abc";  // not on this test's list
    PushRequest plain = request(2, "/created");
    plain.endpoint = "http://push.example.net/abc";
    PushRequest injected = request(3, "/created");
    injected.authorization = "vapid t=a.b.c, k=K\r\nX-Injected: 1";
    PushRequest urgency = request(4, "/created");
    urgency.urgency = "now\r\nX-Injected: 1";
    std::map<int64_t, PushResult> results = byId(sender.send({elsewhere, plain, injected, urgency}));
    for (auto& [id, r] : results) {
        EXPECT_EQ(r.status, 0) << id;
        EXPECT_TRUE(r.refused) << id;
        EXPECT_NE(r.error, "") << id;
    }
    EXPECT_NE(results[1].error.find("not a push service"), std::string::npos) << results[1].error;
    EXPECT_NE(results[2].error.find("must be https://"), std::string::npos) << results[2].error;
    EXPECT_EQ(server.connections(), 0u);
}

TEST_F(PushServiceFixture, RefusesAListedNameThatResolvesToLoopback) {
    PushEndpointPolicy p = policy();
    p.pushServices = {"localhost"};
    PushSender sender(p);
    // Where the loopback server listens: a connection there would be counted.
    std::string port = std::to_string(server.port());
    PushRequest a = request(1, "/created");
    a.endpoint = "https://localhost.:" + port + "/created";
    PushRequest b = request(2, "/created");
    b.endpoint = "https://localhost:" + port + "/created";
    std::vector<PushResult> results = sender.send({a, b});
    ASSERT_EQ(results.size(), 2u);
    for (const PushResult& r : results) {
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.refused) << r.error;
        EXPECT_NE(r.error.find("loopback"), std::string::npos) << r.error;
    }
    EXPECT_EQ(server.connections(), 0u);
}

TEST(PushSender, AConnectionRefusedIsAnErrorWorthRetrying) {
    PushEndpointPolicy policy;
    policy.testPushService = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::unusedPort());
    PushSender sender(policy);
    PushRequest r;
    r.id = 5;
    r.endpoint = policy.testPushService + "/created";
    r.authorization = "vapid t=a.b.c, k=K";
    std::vector<PushResult> results = sender.send({r, r});
    ASSERT_EQ(results.size(), 2u);
    for (const PushResult& result : results) {
        EXPECT_EQ(result.id, 5);
        EXPECT_EQ(result.status, 0);
        EXPECT_FALSE(result.refused);
        EXPECT_NE(result.error, "");
    }
    EXPECT_TRUE(sender.send({}).empty());
}

// How many connections a server keeps: without a budget of their own for
// unauthenticated ones, as many as the descriptors allow, never running out;
// with one, the oldest silent one makes room.

#include "ServiceFixture.h"

#include <dirent.h>
#include <sys/resource.h>

namespace webserver::testing {
namespace {

using namespace std::chrono_literals;

size_t openDescriptors() {
    size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir)) ++count;
        ::closedir(dir);
    }
    return count;
}

TEST_F(ServiceServerTest, WithoutABudgetManySilentConnectionsStayAndOthersAreStillAnswered) {
    start([](ServerOptions& options) {
        options.maxUnauthenticatedConnections = 0;
        options.readTimeout = 10s;
    });
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < 200; ++i) {
        silent.push_back(std::make_unique<RawClient>(port_));
        ASSERT_TRUE(silent.back()->connected());
    }
    ASSERT_TRUE(eventually([&] { return server_->openConnections() >= 200; }));
    auto answered = exchange(request("GET", "/health"));
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200);
    // The oldest were not closed to make room: each still gets its answer.
    for (size_t i : {size_t{0}, size_t{1}, size_t{100}, size_t{199}}) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(silent[i]->send(request("GET", "/late")));
        auto reply = silent[i]->read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
    }
}

TEST_F(ServiceServerTest, WithABudgetTheOldestSilentConnectionMakesRoom) {
    start([](ServerOptions& options) {
        options.maxUnauthenticatedConnections = 4;
        options.readTimeout = options.unauthenticatedHeaderTimeout = 10s;
    });
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < 4; ++i) {
        // Half a header: one that has sent nothing the kernel keeps.
        silent.push_back(std::make_unique<RawClient>(port_));
        ASSERT_TRUE(silent.back()->send("GET /health HTTP/1.1\r\nHo"));
        ASSERT_TRUE(eventually([&] { return server_->openConnections() == silent.size(); }));
    }
    auto answered = exchange(request("GET", "/health"));
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200);
    EXPECT_TRUE(silent[0]->closedByServer());
    EXPECT_FALSE(silent[3]->closedByServer(200ms));
}

// With a budget, a body has the short deadline of the header before it: a
// connection without the token that promises a body and sends a little of
// it holds its descriptor that long, not the whole read timeout.
TEST_F(ServiceServerTest, WithABudgetABodyHasTheHeadersShortDeadline) {
    start([](ServerOptions& options) {
        options.maxUnauthenticatedConnections = 4;
        options.unauthenticatedHeaderTimeout = 300ms;
        options.readTimeout = 10s;
    });
    RawClient client(port_);
    ASSERT_TRUE(client.send(request("POST", "/x", {"Content-Length: 10"}) + "ab"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.closedByServer(3000ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(service_.handled, 0);
}

// Near RLIMIT_NOFILE a new connection is closed at once; the server keeps
// answering and takes connections again once descriptors are free.
TEST_F(ServiceServerTest, NearTheDescriptorLimitNewConnectionsAreClosedAtOnce) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The test's clients and the server's sockets share this process's descriptors.
    const size_t base = openDescriptors() + 16;  // the server's own, and some slack
    rlimit tight = saved;
    tight.rlim_cur = base + 50;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    start([](ServerOptions& options) {
        options.maxUnauthenticatedConnections = 0;
        options.descriptorReserve = 30;
        options.readTimeout = 10s;
    });
    std::vector<std::unique_ptr<RawClient>> clients;
    bool refused = false;
    for (int i = 0; i < 30 && !refused; ++i) {
        clients.push_back(std::make_unique<RawClient>(port_));
        ASSERT_TRUE(clients.back()->connected()) << "the test itself ran out at " << i;
        refused = clients.back()->closedByServer(150ms);
    }
    EXPECT_TRUE(refused);
    EXPECT_LT(clients.size(), 30u);
    // One of those let in is still answered.
    ASSERT_TRUE(clients.front()->send(request("GET", "/health")));
    auto reply = clients.front()->read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    // Once they go, a newcomer is let in again.
    clients.clear();
    ASSERT_TRUE(eventually([&] { return server_->openConnections() == 0; }));
    auto again = exchange(request("GET", "/health"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    server_->stop();
    server_.reset();
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

} // namespace
} // namespace webserver::testing

// The WebSocket on /api/socket: the same checks as every /api/ request before
// the upgrade, events answered in order, newer screens sent between them as
// one chain, a reader that falls behind given the newest screen, and the bounds.

#include "ServerTestSupport.h"
#include "SocketClient.h"

#include <regex>
#include <thread>

namespace display::testing {
namespace {

namespace websocket = boost::beast::websocket;
using namespace std::chrono_literals;

std::string upgradeHeaders() {
    return "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==";
}

uint64_t versionOf(const std::string& message) {
    static const std::regex version(R"("version": ?(\d+))");
    std::smatch m;
    return std::regex_search(message, m, version) ? std::stoull(m[1]) : 0;
}

bool isScreen(const std::string& message) { return message.rfind("{\"screen\":", 0) == 0; }

TEST_F(ServerTest, SocketSendsTheScreenThenAnswersEachEventInOrder) {
    SocketClient client(port_);
    ASSERT_TRUE(client.open());
    EXPECT_EQ(client.read(), "{\"screen\":{\"version\": 1}}");

    // The screen an event leads to comes in its answer only, not also as a screen.
    ASSERT_TRUE(client.send("{\"type\":\"pan\",\"dx\":3}"));
    EXPECT_EQ(client.read(), "{\"answer\":1,\"status\":200,\"body\":{\"version\": 2}}");
    // A refused event is answered on the same socket, which stays open.
    ASSERT_TRUE(client.send(FakeService::kBadEvent));
    EXPECT_EQ(client.read(), "{\"answer\":2,\"status\":400,\"body\":{\"error\": \"unknown event type nonsense\"}}");
    ASSERT_TRUE(client.send("{\"type\":\"pan\",\"dx\":4}"));
    EXPECT_EQ(client.read(), "{\"answer\":3,\"status\":200,\"body\":{\"version\": 3}}");
    EXPECT_EQ(service_.events(),
              (std::vector<std::string>{"{\"type\":\"pan\",\"dx\":3}", FakeService::kBadEvent,
                                        "{\"type\":\"pan\",\"dx\":4}"}));

    // A change that no event of this socket made arrives on its own.
    service_.publish("{\"version\": 4, \"why\": \"timer\"}");
    EXPECT_EQ(client.read(), "{\"screen\":{\"version\": 4, \"why\": \"timer\"}}");
}

TEST_F(ServerTest, SocketIsRefusedOverHttpBeforeTheUpgrade) {
    const std::string token = "/api/socket?token=" + kToken;
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port_);
    struct Case {
        const char* name;
        std::string method, target;
        std::vector<std::string> headers;
        int status;
    };
    const std::vector<Case> cases = {
        {"no token", "GET", "/api/socket", {upgradeHeaders()}, 401},
        {"wrong token", "GET", "/api/socket?token=00000000000000000000000000000000", {upgradeHeaders()}, 401},
        {"wrong Host", "GET", token, {"Host: evil.example", upgradeHeaders()}, 403},
        {"foreign Origin", "GET", token, {"Origin: http://evil.example", upgradeHeaders()}, 403},
        {"POST", "POST", token, {upgradeHeaders()}, 405},
        {"not an upgrade", "GET", token, {}, 426},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = exchange(request(c.method, c.target, c.headers));
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, c.status);
        if (c.status == 426) {
            EXPECT_EQ(response->header("upgrade"), "websocket");
        }
    }
    EXPECT_TRUE(service_.events().empty());
    EXPECT_TRUE(eventually([&] { return server_->openEventStreams() == 0; }));
}

TEST_F(ServerTest, SocketsShareTheStreamsBoundAndAGoneOneFreesItsSlot) {
    auto first = std::make_unique<SocketClient>(port_);
    ASSERT_TRUE(first->open());
    ASSERT_TRUE(first->read());
    Client stream(port_);
    ASSERT_TRUE(stream.send(request("GET", "/api/stream?token=" + kToken)));
    ASSERT_TRUE(stream.readUntil("event: screen"));
    EXPECT_EQ(server_->openEventStreams(), 2u);

    auto refused = exchange(request("GET", "/api/socket?token=" + kToken, {upgradeHeaders()}));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);

    first->close();
    first.reset();
    ASSERT_TRUE(eventually([&] { return server_->openEventStreams() == 1; }));
    SocketClient again(port_);
    EXPECT_TRUE(again.open());
}

TEST_F(ServerTest, SocketIsClosedOnAMessageOverTheLimitOrOneThatIsNotText) {
    restart([](ServerConfig& config) { config.maxBodyBytes = 1024; });
    struct Case {
        const char* name;
        std::string message;
        bool binary;
        int closeCode;
    };
    const std::vector<Case> cases = {
        {"over the limit", "{\"type\":\"text\",\"target\":\"x\",\"text\":\"" + std::string(2000, 'a') + "\"}", false,
         websocket::close_code::too_big},
        {"binary", "{\"type\":\"pan\",\"dx\":3}", true, websocket::close_code::unknown_data},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SocketClient client(port_);
        ASSERT_TRUE(client.open());
        ASSERT_TRUE(client.read());
        client.send(c.message, c.binary);
        EXPECT_EQ(client.read(), std::nullopt);
        EXPECT_EQ(client.closeCode(), c.closeCode);
    }
    EXPECT_TRUE(service_.events().empty());
    EXPECT_TRUE(eventually([&] { return server_->openConnections() == 0 && server_->openEventStreams() == 0; }));
}

TEST_F(ServerTest, ASocketReaderThatFallsBehindGetsTheNewestScreenNotEveryOne) {
    restart([](ServerConfig& config) {
        config.writeTimeout = 3000ms;
        config.keepAliveInterval = 3000ms;  // no ping goes unanswered while the test does not read
    });
    SocketClient client(port_, 4096);
    ASSERT_TRUE(client.open());
    ASSERT_TRUE(client.read());
    const int callsBefore = service_.calls();
    // Far more than the socket's buffers hold while nobody reads.
    const std::string padding(64 * 1024, ' ');
    constexpr int kScreens = 300;
    for (int i = 0; i < kScreens; ++i) {
        service_.publish("{\"version\": " + std::to_string(i + 2) + ", \"pad\": \"" + padding + "\"}");
        std::this_thread::sleep_for(1ms);  // each one seen by the socket's thread
    }
    int received = 0;
    uint64_t last = 1;
    while (last < kScreens + 1) {
        auto message = client.read();
        ASSERT_TRUE(message) << "after " << received << " screens, at version " << last;
        ASSERT_TRUE(isScreen(*message));
        EXPECT_GT(versionOf(*message), last);
        last = versionOf(*message);
        ++received;
    }
    EXPECT_LT(received, kScreens / 2);
    // The application made a text for each screen sent, not for each one the reader missed.
    EXPECT_LE(service_.calls() - callsBefore, received + 1);
}

uint64_t baseOf(const std::string& message) {
    static const std::regex base(R"("base": ?(\d+))");
    std::smatch m;
    return std::regex_search(message, m, base) ? std::stoull(m[1]) : 0;
}

// With ?changes=1 the socket carries one chain: a whole screen, then change
// sets, each from the version of the screen or answer before it.
TEST_F(ServerTest, ASocketAskingForChangeSetsGetsTheWholeScreenThenOneChainOfSets) {
    SocketClient client(port_, 0, "changes=1&");
    ASSERT_TRUE(client.open());
    EXPECT_EQ(client.read(), "{\"screen\":{\"version\": 1}}");
    ASSERT_TRUE(client.send("{\"type\":\"pan\",\"dx\":3}"));
    EXPECT_EQ(client.read(),
              "{\"answer\":1,\"status\":200,\"body\":{\"version\": 2, \"base\": 1, \"changes\": [], \"now\": {\"version\": 2}}}");
    ASSERT_TRUE(client.send(FakeService::kBadEvent));
    EXPECT_EQ(client.read(), "{\"answer\":2,\"status\":400,\"body\":{\"error\": \"unknown event type nonsense\"}}");
    service_.publish("{\"version\": 3, \"why\": \"timer\"}");
    auto pushed = client.read();
    ASSERT_TRUE(pushed && isScreen(*pushed)) << pushed.value_or("nothing");
    EXPECT_EQ(baseOf(*pushed), 2u);
    EXPECT_EQ(versionOf(*pushed), 3u);
    ASSERT_TRUE(client.send("{\"type\":\"pan\",\"dx\":4}"));
    auto answered = client.read();
    ASSERT_TRUE(answered);
    EXPECT_EQ(baseOf(*answered), 3u) << *answered;

    // A socket that did not ask keeps whole screens.
    SocketClient plain(port_);
    ASSERT_TRUE(plain.open());
    EXPECT_EQ(plain.read(), "{\"screen\":{\"version\": 4}}");
    ASSERT_TRUE(plain.send("{\"type\":\"pan\",\"dx\":5}"));
    EXPECT_EQ(plain.read(), "{\"answer\":1,\"status\":200,\"body\":{\"version\": 5}}");
}

TEST_F(ServerTest, ASocketReaderOfChangeSetsThatFallsBehindGetsOneSetFromItsBaseToTheNewest) {
    restart([](ServerConfig& config) {
        config.writeTimeout = 3000ms;
        config.keepAliveInterval = 3000ms;
    });
    SocketClient client(port_, 4096, "changes=1&");
    ASSERT_TRUE(client.open());
    ASSERT_TRUE(client.read());
    const int callsBefore = service_.calls();
    const std::string padding(64 * 1024, ' ');
    constexpr int kScreens = 300;
    for (int i = 0; i < kScreens; ++i) {
        service_.publish("{\"version\": " + std::to_string(i + 2) + ", \"pad\": \"" + padding + "\"}");
        std::this_thread::sleep_for(1ms);
    }
    int received = 0;
    uint64_t last = 1;
    while (last < kScreens + 1) {
        auto message = client.read();
        ASSERT_TRUE(message) << "after " << received << " sets, at version " << last;
        ASSERT_TRUE(isScreen(*message));
        ASSERT_EQ(baseOf(*message), last) << "a set that does not start where the last one ended";
        ASSERT_GT(versionOf(*message), last);
        last = versionOf(*message);
        ++received;
    }
    EXPECT_LT(received, kScreens / 2);
    EXPECT_LE(service_.calls() - callsBefore, received + 1);
}

// One socket's reader, checking each message as it comes: the first is a
// screen, answers come in the order of the events, and each screen and
// accepted answer is newer than the last message that carried one (with
// change sets, a set from exactly that version).
class ChainReader {
public:
    ChainReader(SocketClient& client, bool changes) : client_(client), changes_(changes) {}

    // The next message when it passed; nothing when none came or it did not (see problem()).
    std::optional<std::string> next() {
        auto message = client_.read();
        if (!message) return fail("no message after version " + std::to_string(held_));
        const bool screen = isScreen(*message);
        if (held_ == 0 && !screen) return fail("the first message is no screen: " + *message);
        if (!screen) {
            if (message->rfind("{\"answer\":" + std::to_string(answered_ + 1) + ",", 0) != 0)
                return fail("answer " + std::to_string(answered_ + 1) + " expected: " + *message);
            ++answered_;
        }
        if (screen || message->find("\"status\":200,") != std::string::npos) {
            const uint64_t version = versionOf(*message);
            if (version <= held_)
                return fail("version " + std::to_string(version) + " after " + std::to_string(held_) + ": " + *message);
            if (changes_ && held_ > 0 && baseOf(*message) != held_)
                return fail("a set from " + std::to_string(baseOf(*message)) + " to a reader holding " +
                            std::to_string(held_));
            held_ = version;
        }
        return message;
    }
    uint64_t held() const { return held_; }
    uint64_t answered() const { return answered_; }
    const std::string& problem() const { return problem_; }

private:
    std::optional<std::string> fail(std::string why) {
        problem_ = std::move(why);
        return std::nullopt;
    }

    SocketClient& client_;
    bool changes_;
    uint64_t held_ = 0;
    uint64_t answered_ = 0;
    std::string problem_;
};

// Screens the application makes on its own (a timer) come while the
// reader's own events are answered: whichever the socket learns of first,
// it carries one chain, never a screen as old as an answer it already
// carried, and ends on the newest with nothing stale still to come.
TEST_F(ServerTest, ASocketUnderABurstOfScreensWhileItsEventsAreAnsweredCarriesOneChainToTheNewest) {
    restart([](ServerConfig& config) { config.keepAliveInterval = 3000ms; });
    const std::string pan = "{\"type\":\"pan\",\"dx\":1}";
    struct Case {
        const char* name;
        const char* query;
        bool changes;
    };
    for (const Case& c : {Case{"whole screens", "", false}, Case{"change sets", "changes=1&", true}}) {
        SCOPED_TRACE(c.name);
        SocketClient client(port_, 0, c.query);
        ASSERT_TRUE(client.open());
        ChainReader reader(client, c.changes);
        ASSERT_TRUE(reader.next()) << reader.problem();

        std::atomic<bool> ticking{true};
        std::thread timer([&] {
            for (int i = 0; i < 500; ++i) {
                service_.tick();
                std::this_thread::sleep_for(100us);
            }
            ticking = false;
        });
        // One event at a time, as the page sends them, every fourth refused.
        bool passed = true;
        int screens = 0;
        for (uint64_t event = 1; passed && ticking; ++event) {
            passed = client.send(event % 4 == 0 ? FakeService::kBadEvent : pan);
            while (passed && reader.answered() < event) {
                auto message = reader.next();
                passed = message.has_value();
                screens += passed && isScreen(*message);
            }
        }
        timer.join();
        ASSERT_TRUE(passed) << reader.problem();
        EXPECT_GT(reader.answered(), 3u);
        EXPECT_GT(screens, 0) << "no screen of the timer's came between the answers";

        const uint64_t newest = service_.snapshot().version;
        while (reader.held() < newest) ASSERT_TRUE(reader.next()) << reader.problem();
        EXPECT_EQ(reader.held(), newest);
        // What comes next is what the next event and the next tick make, and nothing before them.
        ASSERT_TRUE(client.send(pan));
        auto answered = reader.next();
        ASSERT_TRUE(answered) << reader.problem();
        EXPECT_FALSE(isScreen(*answered)) << *answered;
        EXPECT_EQ(reader.held(), newest + 1);
        service_.tick();
        auto ticked = reader.next();
        ASSERT_TRUE(ticked) << reader.problem();
        EXPECT_TRUE(isScreen(*ticked)) << *ticked;
        EXPECT_EQ(reader.held(), newest + 2);
    }
}

TEST_F(ServerTest, ASocketReaderThatStopsReadingIsDropped) {
    SocketClient client(port_, 4096);
    ASSERT_TRUE(client.open());
    const std::string padding(256 * 1024, ' ');
    for (int i = 0; i < 40; ++i) service_.publish("{\"version\": " + std::to_string(i + 2) + ", \"pad\": \"" + padding + "\"}");
    // The write deadline (300 ms here) passes with the socket's buffers full.
    EXPECT_TRUE(eventually([&] { return server_->openConnections() == 0 && server_->openEventStreams() == 0; }, 5000ms));
}

TEST_F(ServerTest, ASilentSocketThatAnswersNoPingIsClosed) {
    Client silent(port_);
    ASSERT_TRUE(silent.send(request("GET", "/api/socket?token=" + kToken, {upgradeHeaders()})));
    auto answer = silent.readResponse();
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 101);
    // A ping after one keep-alive interval (200 ms here), closed after the second.
    EXPECT_TRUE(silent.closedByServer(2000ms));
    EXPECT_TRUE(eventually([&] { return server_->openEventStreams() == 0; }));
}

TEST_F(ServerTest, ASocketClientThatFloodsPingsAndTakesNoPongsIsDroppedAfterTheWriteTimeout) {
    restart([](ServerConfig& config) {
        config.writeTimeout = 300ms;
        config.keepAliveInterval = 30000ms;  // so that only the write timeout can close it in time
    });
    Client flooder(port_, 4096);
    ASSERT_TRUE(flooder.send(request("GET", "/api/socket?token=" + kToken, {upgradeHeaders()})));
    auto answer = flooder.readResponse();
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 101);
    // Masked pings with 125 bytes each, as fast as the server takes them, never reading a pong.
    std::string ping = {'\x89', '\xfd', 0, 0, 0, 0};
    ping += std::string(125, 'p');
    std::string burst;
    for (int i = 0; i < 256; ++i) burst += ping;
    const auto giveUp = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < giveUp && flooder.send(burst, 200ms)) {
    }
    ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the server never stopped taking pings";
    // The server is stuck writing a pong; within a few write timeouts it gives up on the client.
    EXPECT_TRUE(eventually([&] { return server_->openConnections() == 0 && server_->openEventStreams() == 0; }, 3000ms));
}

TEST_F(ServerTest, StopClosesOpenSockets) {
    SocketClient client(port_);
    ASSERT_TRUE(client.open());
    ASSERT_TRUE(client.read());
    server_->stop();
    EXPECT_EQ(client.read(), std::nullopt);
    EXPECT_EQ(server_->openEventStreams(), 0u);
}

} // namespace
} // namespace display::testing

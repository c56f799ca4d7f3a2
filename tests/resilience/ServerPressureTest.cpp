// The display's server over the real application under pressure: many
// clients at once, slow and silent ones, oversized, chunked and malformed
// requests, a flood. The application must stay responsive, apply every
// answered event exactly once, and never publish a snapshot older than one
// it already answered. The test thread is the application's main thread.

// These need the display server and the backend tests' loopback server,
// which tests/resilience/CMakeLists.txt links in (tests/CMakeLists.txt must
// add_subdirectory(resilience)); without them, say so instead of not linking.
#ifndef LARDERA_RESILIENCE_SOCKETS
#include <gtest/gtest.h>
TEST(ServerPressure, NeedsTheResilienceBuildLines)
{
    FAIL() << "tests/CMakeLists.txt must add_subdirectory(resilience) for the server and backend tests";
}
#else

#include "AppHarness.h"
#include "ChangeSetReader.h"
#include "MainThreadService.h"
#include "ServerTestSupport.h"
#include "SocketClient.h"

#include "server/HttpServer.h"
#include "uikit/UIKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using display::testing::authHeader;
using display::testing::Client;
using display::testing::eventually;
using display::testing::kToken;
using display::testing::rawRequest;
using display::testing::Response;
using display::testing::SocketClient;

const std::string kMenuTap = R"({"type":"tap","target":"menuButton"})";
constexpr auto kPatience = 60s;  // only a hang ever waits this long

uint64_t versionOf(const std::string& snapshot) { return static_cast<uint64_t>(json::Value::parse(snapshot)["version"].asNumber()); }

class ServerPressure : public testing::Test {
protected:
    void SetUp() override
    {
        service_ = std::make_unique<display::MainThreadService>(app_.session());
        display::ServerConfig config;
        config.port = 0;
        config.token = kToken;
        config.webRoot = std::filesystem::path(LARDERA_SOURCE_DIR) / "display" / "web";
        config.assetsRoot = UIImage::assetsFolder();
        server_ = std::make_unique<display::HttpServer>(config, *service_);
        port_ = server_->start();
    }

    void TearDown() override
    {
        // Stopping joins the service threads, which may be waiting for this loop.
        service_->close();
        std::atomic<bool> stopped{false};
        std::thread stopper([&] {
            server_->stop();
            stopped = true;
        });
        runLoopUntil([&] { return stopped.load(); });
        stopper.join();
    }

    // The application's main loop, as the served host runs it, until `done`.
    void runLoopUntil(const std::function<bool()>& done)
    {
        const auto giveUp = std::chrono::steady_clock::now() + kPatience;
        while (!done()) {
            ASSERT_TRUE(std::chrono::steady_clock::now() < giveUp) << "the clients never finished";
            service_->turn(5ms);
        }
    }

    // Runs `work` on `threads` client threads while this thread runs the loop.
    void withClients(int threads, const std::function<void(int)>& work)
    {
        std::atomic<int> finished{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                work(t);
                ++finished;
            });
        runLoopUntil([&] { return finished.load() == threads; });
        for (auto& th : pool)
            th.join();
    }

    std::string post(const std::string& body, std::vector<std::string> headers = {}) const
    {
        headers.push_back(authHeader());
        headers.push_back("Content-Type: application/json");
        return rawRequest(port_, "POST", "/api/events", headers, body);
    }
    std::string getScreen() const { return rawRequest(port_, "GET", "/api/screen", {authHeader()}); }

    harness::App app_;
    std::unique_ptr<display::MainThreadService> service_;
    std::unique_ptr<display::HttpServer> server_;
    uint16_t port_ = 0;
};

struct Answered {
    uint64_t version;
    bool menuOpen;
};

// The answer to one event on a socket as an HTTP answer: status and body.
std::optional<Response> answerOnSocket(SocketClient& socket, const std::string& body, int number)
{
    if (!socket.send(body))
        return std::nullopt;
    const std::string head = "{\"answer\":" + std::to_string(number) + ",";
    while (auto message = socket.read()) {
        if (message->rfind("{\"screen\":", 0) == 0)
            continue;
        if (message->rfind(head, 0) != 0)
            return std::nullopt;
        json::Value answer = json::Value::parse(*message);
        Response out;
        out.status = static_cast<int>(answer["status"].asNumber());
        out.body = answer["body"].dump();
        return out;
    }
    return std::nullopt;
}

TEST_F(ServerPressure, ManyClientsAtOnceHaveEachEventAppliedOnceAndInTheNextSnapshot)
{
    constexpr int kThreads = 16, kEvents = 50;
    std::mutex mutex;
    std::vector<Answered> taps;
    std::vector<std::string> problems;
    withClients(kThreads, [&](int t) {
        // Half the clients send their events on a socket, as the page does, the rest POST them.
        std::optional<SocketClient> socket;
        if (t % 4 >= 2)
            socket.emplace(port_);
        // Opened when first used: a connection that says nothing while many
        // others arrive is one the server may close to make room.
        std::optional<Client> opened;
        auto connection = [&]() -> Client& {
            if (!opened)
                opened.emplace(port_);
            return *opened;
        };
        for (int i = 0; i < kEvents; ++i) {
            // Every other event of half the clients is a device event; the rest toggle the menu.
            bool tap = t % 2 == 0 || i % 2 == 0;
            std::string body = tap ? kMenuTap : R"({"type":"location","lat":37.44,"lng":-122.14})";
            std::optional<Response> answer;
            if (socket)
                answer = answerOnSocket(*socket, body, i + 1);
            else if (connection().send(post(body)))
                answer = connection().readResponse(kPatience);
            std::optional<Response> screen;
            if (answer && connection().send(getScreen()))
                screen = connection().readResponse(kPatience);
            std::lock_guard lock(mutex);
            if (!answer || answer->status != 200 || !screen || screen->status != 200) {
                problems.push_back("client " + std::to_string(t) + " event " + std::to_string(i) + ": "
                                   + (answer ? std::to_string(answer->status) + " " + answer->body : "no answer"));
                return;
            }
            json::Value s = json::Value::parse(answer->body);
            uint64_t answeredVersion = static_cast<uint64_t>(s["version"].asNumber());
            if (versionOf(screen->body) < answeredVersion)
                problems.push_back("GET /api/screen after an answer of version " + std::to_string(answeredVersion)
                                   + " gave the older " + std::to_string(versionOf(screen->body)));
            if (tap)
                taps.push_back({answeredVersion, s["sideMenu"]["open"].asBool()});
        }
    });
    ASSERT_TRUE(problems.empty()) << problems.size() << " problems, the first: " << problems.front();

    // One after another, each tap made its own snapshot and flipped the menu.
    std::sort(taps.begin(), taps.end(), [](const Answered& a, const Answered& b) { return a.version < b.version; });
    ASSERT_EQ(taps.size(), size_t{kThreads / 2 * kEvents + kThreads / 2 * (kEvents / 2)});
    for (size_t i = 0; i < taps.size(); ++i) {
        ASSERT_TRUE(i == 0 || taps[i].version > taps[i - 1].version)
            << "two taps answered the same snapshot, version " << taps[i].version << " (" << i << " of " << taps.size()
            << "; before: " << (i > 1 ? taps[i - 2].version : 0) << " " << taps[i - 1].menuOpen << taps[i].menuOpen << ")";
        ASSERT_EQ(taps[i].menuOpen, i % 2 == 0) << "tap " << i << " in the order applied";
    }
    EXPECT_EQ(app_.snapshot()["sideMenu"]["open"].asBool(), taps.size() % 2 == 1);
}

// A timer of the application's: a console line every 2 ms, `total` of them.
void tickEvery2ms(std::shared_ptr<std::atomic<int>> ticks, int total)
{
    RunLoop::main().scheduleTimer(2ms, [ticks, total] {
        NSLog("tick " + std::to_string(++*ticks));
        if (*ticks < total)
            tickEvery2ms(ticks, total);
    });
}

// What one socket's reader holds, message by message: the whole first
// screen, then each newer screen or answer (with change sets, each applied to
// what it holds, from exactly its version).
class SocketReader {
public:
    SocketReader(uint16_t port, bool changes) : socket_(port, 0, changes ? "changes=1&" : ""), changes_(changes) {}

    // The next message; false with a reason when it breaks the chain.
    bool next(std::string& problem)
    {
        auto message = socket_.read();
        if (!message) {
            problem = "no message after version " + std::to_string(version_);
            return false;
        }
        const json::Value parsed = json::Value::parse(*message);
        const bool screen = parsed.find("screen") != nullptr;
        if (!screen) {
            if (parsed["answer"].asNumber() != static_cast<double>(answered_ + 1)) {
                problem = "answer " + std::to_string(answered_ + 1) + " expected: " + *message;
                return false;
            }
            ++answered_;
            if (parsed["status"].asNumber() != 200)
                return true;
        } else if (version_ == 0 && parsed["screen"].find("changes")) {
            problem = "the first screen is not whole";
            return false;
        }
        const json::Value& carried = screen ? parsed["screen"] : parsed["body"];
        const auto version = static_cast<uint64_t>(carried["version"].asNumber());
        // An accepted event that changed nothing answers the version the reader holds.
        if (version_ == 0 ? !screen : (screen ? version <= version_ : version < version_)) {
            problem = "version " + std::to_string(version) + " after " + std::to_string(version_) + ": "
                      + message->substr(0, 80);
            return false;
        }
        if (changes_ && carried.find("changes")) {
            if (carried["base"].asNumber() != static_cast<double>(version_)) {
                problem = "a set from " + carried["base"].dump() + " to a reader holding " + std::to_string(version_);
                return false;
            }
            resilience::applyChanges(held_, carried);
        } else {
            held_ = carried;
        }
        version_ = version;
        return true;
    }
    bool send(const std::string& event) { return socket_.send(event); }
    uint64_t version() const { return version_; }
    uint64_t answered() const { return answered_; }
    const json::Value& held() const { return held_; }

private:
    SocketClient socket_;
    bool changes_;
    json::Value held_;
    uint64_t version_ = 0;
    uint64_t answered_ = 0;
};

// A timer makes screens (a console line each) while a socket of whole
// snapshots and one of change sets send events: each reader gets one chain
// of newer versions, and ends holding the application's newest snapshot.
TEST_F(ServerPressure, SocketsCarryATimersScreensAndTheirAnswersAsOneChainToTheNewest)
{
    constexpr int kTicks = 300;
    auto ticking = std::make_shared<std::atomic<int>>(0);
    const std::atomic<int>& ticks = *ticking;
    tickEvery2ms(ticking, kTicks);

    std::mutex mutex;
    std::vector<std::string> problems;
    withClients(2, [&](int t) {
        const bool changes = t == 1;
        const std::string who = changes ? "change sets: " : "whole screens: ";
        auto report = [&](const std::string& problem) {
            std::lock_guard lock(mutex);
            problems.push_back(who + problem);
        };
        SocketReader reader(port_, changes);
        std::string problem;
        if (!reader.next(problem))
            return report(problem);
        // One event at a time, as the page sends them, every fourth refused.
        int screens = 0;
        for (uint64_t event = 1; ticks < kTicks; ++event) {
            if (!reader.send(event % 4 == 0 ? R"({"type":"tap","target":"nowhere"})" : kMenuTap))
                return report("the socket took no event");
            while (reader.answered() < event) {
                const uint64_t before = reader.answered();
                if (!reader.next(problem))
                    return report(problem);
                screens += reader.answered() == before;
            }
        }
        if (screens == 0)
            report("no screen of the timer's came between the answers");
        // The application's newest snapshot, once the reader has caught up with it.
        for (int tries = 0; tries < 10; ++tries) {
            const auto newest = service_->snapshot();
            while (reader.version() < newest.version)
                if (!reader.next(problem))
                    return report(problem);
            if (reader.version() == newest.version) {
                if (!(resilience::canonical(reader.held()) == resilience::canonical(json::Value::parse(newest.json))))
                    report("holds " + reader.held().dump().substr(0, 200) + "\nnot " + newest.json.substr(0, 200));
                return;
            }
        }
        report("never caught up with the newest");
    });
    runLoopUntil([&] { return ticks == kTicks; });
    ASSERT_TRUE(problems.empty()) << problems.size() << " problems, the first: " << problems.front();
}

TEST_F(ServerPressure, SlowAndSilentClientsHoldUpNoOne)
{
    // Connections that say nothing, stop in the middle of the header, or
    // promise a body and send part of it.
    std::vector<std::unique_ptr<Client>> stalled;
    for (int i = 0; i < 8; ++i)
        stalled.push_back(std::make_unique<Client>(port_));
    for (int i = 0; i < 4; ++i) {
        stalled.push_back(std::make_unique<Client>(port_));
        stalled.back()->send("POST /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n");
    }
    for (int i = 0; i < 4; ++i) {
        stalled.push_back(std::make_unique<Client>(port_));
        std::string request = post(kMenuTap);
        stalled.back()->send(request.substr(0, request.size() - 10));
    }
    for (const auto& c : stalled)
        ASSERT_TRUE(c->connected());

    // One client trickles a whole event a few bytes at a time while another
    // sends events at full speed; the fast one's events all land first.
    std::atomic<int> fastAnswered{0};
    std::atomic<int> fastAnsweredWhenTrickleDone{-1};
    std::optional<Response> trickled;
    withClients(2, [&](int t) {
        if (t == 0) {
            Client client(port_);
            for (int i = 0; i < 40; ++i) {
                ASSERT_TRUE(client.send(post(kMenuTap)));
                auto answer = client.readResponse(kPatience);
                ASSERT_TRUE(answer && answer->status == 200) << "event " << i;
                ++fastAnswered;
            }
        } else {
            Client client(port_);
            std::string request = post(R"({"type":"location","lat":37.45,"lng":-122.15})");
            for (size_t at = 0; at < request.size(); at += 4) {
                ASSERT_TRUE(client.send(request.substr(at, 4)));
                // A trickle: the fast client goes on between our pieces.
                int seen = fastAnswered.load();
                for (int spin = 0; spin < 200 && fastAnswered.load() == seen && seen < 40; ++spin)
                    std::this_thread::sleep_for(1ms);
            }
            trickled = client.readResponse(kPatience);
            fastAnsweredWhenTrickleDone = fastAnswered.load();
        }
    });
    EXPECT_EQ(fastAnswered.load(), 40);
    ASSERT_TRUE(trickled.has_value());
    EXPECT_EQ(trickled->status, 200) << trickled->body;
    EXPECT_GT(fastAnsweredWhenTrickleDone.load(), 0) << "the fast client waited for the slow one";
    // The half-sent event was never applied: 40 taps leave the menu closed.
    EXPECT_FALSE(app_.snapshot()["sideMenu"]["open"].asBool());
}

TEST_F(ServerPressure, OversizedChunkedAndMalformedRequestsLeaveTheApplicationAsItWas)
{
    const std::string port = std::to_string(port_);
    const std::string host = "Host: 127.0.0.1:" + port + "\r\n";
    const std::string auth = authHeader() + "\r\n";
    auto chunked = [&](const std::string& body, size_t piece) {
        std::string out = "POST /api/events HTTP/1.1\r\n" + host + auth + "Transfer-Encoding: chunked\r\n\r\n";
        for (size_t at = 0; at < body.size(); at += piece) {
            std::string part = body.substr(at, piece);
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", part.size());
            out += size + part + "\r\n";
        }
        return out + "0\r\n\r\n";
    };
    const std::string huge = R"({"type":"text","target":"searchBar","text":")" + std::string(70 * 1024, 'z') + "\"}";
    // Each request and the answer it must get; 0: closing without one will do.
    const std::vector<std::pair<std::string, std::pair<std::string, int>>> cases{
        {"over 64 KiB with a length", {rawRequest(port_, "POST", "/api/events", {authHeader()}, huge), 413}},
        {"over 64 KiB in chunks", {chunked(huge, 4096), 413}},
        {"not JSON, in chunks", {chunked("{\"type\":", 3), 400}},
        {"an unknown target", {rawRequest(port_, "POST", "/api/events", {authHeader()}, R"({"type":"tap","target":"nowhere"})"), 400}},
        {"an alert action with no alert", {rawRequest(port_, "POST", "/api/events", {authHeader()}, R"({"type":"alertAction","title":"OK"})"), 400}},
        {"no token", {rawRequest(port_, "POST", "/api/events", {}, kMenuTap), 401}},
        {"a foreign origin", {rawRequest(port_, "POST", "/api/events", {authHeader(), "Origin: http://elsewhere.test"}, kMenuTap), 403}},
        {"another host", {rawRequest(port_, "POST", "/api/events", {authHeader(), "Host: elsewhere.test"}, kMenuTap), 403}},
        {"two lengths", {"POST /api/events HTTP/1.1\r\n" + host + auth + "Content-Length: 38\r\nContent-Length: 5\r\n\r\n" + kMenuTap, 400}},
        {"a length that is no number", {"POST /api/events HTTP/1.1\r\n" + host + auth + "Content-Length: 3x\r\n\r\n" + kMenuTap, 400}},
        {"not HTTP at all", {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + "\r\n\r\n", 0}},
        {"a bare line", {"HELLO\r\n\r\n", 0}},
    };

    std::string before;
    withClients(1, [&](int) {
        Client c(port_);
        c.send(getScreen());
        before = c.readResponse(kPatience)->body;
    });
    for (const auto& item : cases) {
        const std::string& name = item.first;
        const auto& request = item.second;
        std::optional<Response> answer;
        withClients(1, [&](int) {
            Client c(port_);
            c.send(request.first);
            answer = c.readResponse(kPatience);
        });
        if (request.second == 0) {
            EXPECT_TRUE(!answer || answer->status == 400) << name << ": " << (answer ? answer->status : 0);
        } else {
            ASSERT_TRUE(answer.has_value()) << name << ": no answer";
            EXPECT_EQ(answer->status, request.second) << name << ": " << answer->body;
        }
        EXPECT_EQ(app_.snapshotText(), before) << name << " changed the application";
    }

    // A good event in small chunks is taken whole.
    std::optional<Response> answer;
    withClients(1, [&](int) {
        Client c(port_);
        c.send(chunked(kMenuTap, 5));
        answer = c.readResponse(kPatience);
    });
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 200);
    EXPECT_TRUE(json::Value::parse(answer->body)["sideMenu"]["open"].asBool());
}

TEST_F(ServerPressure, FloodOfEventsKeepsTheStreamAndTheScreenCurrent)
{
    constexpr int kThreads = 8, kEvents = 60;
    std::atomic<uint64_t> highestAnswered{0};
    std::atomic<bool> flooding{true};
    std::atomic<uint64_t> streamed{0};
    std::atomic<int> failures{0};
    std::atomic<int> floodersDone{0};
    withClients(kThreads + 1, [&](int t) {
        if (t == kThreads) {
            // The page's view: the stream must reach the last answered snapshot.
            Client stream(port_);
            stream.send(rawRequest(port_, "GET", "/api/stream", {authHeader()}));
            if (!stream.readUntil("\r\n\r\n", kPatience))
                return;
            const auto giveUp = std::chrono::steady_clock::now() + kPatience;
            while ((flooding || streamed < highestAnswered) && std::chrono::steady_clock::now() < giveUp) {
                // Short reads: once the flood is over no new message may come.
                auto message = stream.readUntil("\n\n", 50ms);
                if (!message)
                    continue;
                size_t data = message->find("data: ");
                if (data != std::string::npos)
                    streamed = std::max(streamed.load(), versionOf(message->substr(data + 6)));
            }
            return;
        }
        // A new connection for every event, as a careless client would.
        for (int i = 0; i < kEvents; ++i) {
            Client c(port_);
            std::string body = i % 3 == 2 ? R"({"type":"appState","state":"active"})" : kMenuTap;
            if (!c.send(post(body, {"Connection: close"}))) {
                ++failures;
                continue;
            }
            auto answer = c.readResponse(kPatience);
            if (!answer || answer->status != 200) {
                ++failures;
                continue;
            }
            uint64_t v = versionOf(answer->body);
            uint64_t seen = highestAnswered.load();
            while (v > seen && !highestAnswered.compare_exchange_weak(seen, v)) {
            }
        }
        if (++floodersDone == kThreads)
            flooding = false;
    });
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GE(streamed.load(), highestAnswered.load()) << "the stream stopped short of the last answered snapshot";
    EXPECT_GE(versionOf(app_.snapshotText()), highestAnswered.load());

    // Still responsive: the console and the screen answer at once after the flood.
    std::optional<Response> console;
    withClients(1, [&](int) {
        Client c(port_);
        c.send(rawRequest(port_, "GET", "/api/console", {authHeader()}));
        console = c.readResponse(kPatience);
    });
    ASSERT_TRUE(console.has_value());
    EXPECT_EQ(console->status, 200);
}

TEST_F(ServerPressure, HalfOpenConnectionsWithoutTheTokenNeverKeepTheTokenBearerWaiting)
{
    // A local process holds 200 connections open, each with half a header,
    // opening a new one for each the server closes; meanwhile a client with
    // the token asks for the screen on a new connection each time, and each
    // of those closes the oldest of the crowd.
    constexpr int kHeld = 200, kAsks = 40;
    constexpr auto kBound = 100ms;
    const std::string halfHeader = "GET /api/screen HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nAuthor";
    std::atomic<bool> holding{false}, asked{false};
    std::atomic<int> reopened{0};
    std::vector<std::string> problems;
    std::vector<double> times;
    withClients(2, [&](int t) {
        const auto giveUp = std::chrono::steady_clock::now() + 30s;
        if (t == 0) {
            std::vector<std::unique_ptr<Client>> held;
            for (int i = 0; i < kHeld; ++i) {
                held.push_back(std::make_unique<Client>(port_));
                held.back()->send(halfHeader);
            }
            // The server keeps the newest few and closes the rest; every 5 ms
            // up to 16 of the closed ones are opened again (3,200 a second),
            // each closing the oldest the server still holds, so the budget
            // for connections without the token stays full and keeps turning
            // over. Opening all 184 again at once, as fast as the machine
            // allows, keeps that many in the kernel's accept queue ahead of
            // every newcomer: answered too, but under the sanitizers on a busy
            // machine close to the bound, which is about the server, not the
            // machine.
            // Held once the server has taken in the whole crowd: only the
            // newest of it can still be open, the rest it closed.
            const int budget = static_cast<int>(display::ServerConfig().maxUnauthenticatedConnections);
            ASSERT_TRUE(eventually(
                [&] {
                    int closed = 0;
                    for (auto& c : held)
                        closed += c->closedByServer(0ms) ? 1 : 0;
                    return closed >= kHeld - budget && server_->openConnections() <= kHeld / 4;
                },
                10s));
            holding = true;
            while (!asked && std::chrono::steady_clock::now() < giveUp) {
                int refilled = 0;
                for (auto& c : held)
                    if (refilled < 16 && (c->closedByServer(0ms) || !c->connected())) {
                        c = std::make_unique<Client>(port_);
                        c->send(halfHeader);
                        ++refilled;
                        ++reopened;
                    }
                std::this_thread::sleep_for(5ms);
            }
            return;
        }
        while (!holding && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(1ms);
        for (int i = 0; i < kAsks; ++i) {
            const auto start = std::chrono::steady_clock::now();
            Client c(port_);
            std::optional<Response> answer;
            if (c.send(getScreen()))
                answer = c.readResponse(1s);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            times.push_back(ms);
            if (!answer || answer->status != 200)
                problems.push_back("ask " + std::to_string(i) + ": " + (answer ? std::to_string(answer->status) : "no answer"));
            std::this_thread::sleep_for(20ms);
        }
        asked = true;
    });
    ASSERT_TRUE(problems.empty()) << problems.size() << " of " << kAsks << " unanswered, the first: " << problems.front();
    const double slowest = *std::max_element(times.begin(), times.end());
    const double bound = std::chrono::duration<double, std::milli>(kBound).count();
    EXPECT_LT(slowest, bound) << "the slowest answer took " << slowest << " ms";
    // The crowd was there all along: the server kept closing the oldest of it.
    EXPECT_GT(reopened.load(), 0);
    EXPECT_LE(server_->openUnauthenticatedConnections(), display::ServerConfig().maxUnauthenticatedConnections);
}

} // namespace

#endif

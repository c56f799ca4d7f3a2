// What a Service sees and how its answers go out: the request's parts, the
// head checked before any body is read, each request's own body limit, and
// replies that come later from another thread.

#include "ServiceFixture.h"

#include <thread>

namespace webserver::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(ServiceServerTest, TheServiceSeesTheRequestAsSent) {
    start();
    // The Host line given here takes the place of the default one, and rawRequest adds the
    // Content-Length for the body. That is why content-length ends the list of names checked
    // below.
    auto reply = exchange(request("POST", "/events/app-open?channel=news&x=1",
                                  {"Host: api.lardera.example", "X-Application-Id: lardera", "X-Twice: a", "X-Twice: b"},
                                  "{\"opened\":true}"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    const Request seen = service_.last();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/events/app-open?channel=news&x=1");
    EXPECT_EQ(seen.path, "/events/app-open");
    EXPECT_EQ(seen.query, "channel=news&x=1");
    EXPECT_EQ(seen.body, "{\"opened\":true}");
    EXPECT_EQ(seen.peerAddress, "127.0.0.1");
    // An assertion rather than an expectation, because the next line dereferences the pointer.
    ASSERT_NE(seen.header("x-application-id"), nullptr);
    EXPECT_EQ(*seen.header("x-application-id"), "lardera");
    EXPECT_EQ(*seen.header("host"), "api.lardera.example");
    // Looking up a repeated name gives the first value, while the header list checked at the end
    // keeps both entries in the order they were sent.
    EXPECT_EQ(*seen.header("x-twice"), "a");
    EXPECT_EQ(seen.header("X-Application-Id"), nullptr);  // names are lower case
    std::vector<std::string> names;
    for (const auto& [name, value] : seen.headers) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"host", "x-application-id", "x-twice", "x-twice", "content-length"}));
}

TEST_F(ServiceServerTest, AnAnswerFromTheHeadIsSentWithoutReadingTheBody) {
    // Hooks are set before start(), as server threads read them without a lock once requests
    // arrive.
    service_.head = [](const Request& head) -> std::optional<Response> {
        if (head.header("x-client-key")) return std::nullopt;
        Response res;
        res.status = 401;
        res.body = "{\"error\":\"no key\"}";
        res.headers.emplace_back("WWW-Authenticate", "Bearer");
        return res;
    };
    start();
    // The header promises a body that never comes: the answer must not wait for it.
    RawClient client(port_);
    ASSERT_TRUE(client.send("POST /installations HTTP/1.1\r\nHost: a.example\r\nContent-Length: 5000\r\n\r\n"));
    // One second is shorter than the client's default wait. No byte of the promised 5000 has been
    // sent, so a server that waited for the body would fail here.
    auto refused = client.read(1000ms);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    EXPECT_EQ(refused->body, "{\"error\":\"no key\"}");
    EXPECT_EQ(refused->header("www-authenticate"), "Bearer");
    EXPECT_EQ(refused->header("connection"), "close");
    // What follows is read and dropped, never taken for a request.
    client.send(std::string(5000, 'x') + request("GET", "/second"));
    EXPECT_TRUE(client.closedByServer());
    EXPECT_EQ(service_.handled, 0);

    // Without a body the connection stays for the next request.
    RawClient kept(port_);
    ASSERT_TRUE(kept.send(request("GET", "/installations")));
    auto first = kept.read();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 401);
    ASSERT_TRUE(kept.send(request("GET", "/installations", {"X-Client-Key: k"})));
    auto second = kept.read();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 200);
    // The three are the refused POST, the refused GET and the GET with a key. Had /second been
    // taken for a request, its head would have made a fourth. Only the GET with a key reached
    // handle().
    EXPECT_EQ(service_.heads, 3);
    EXPECT_EQ(service_.handled, 1);
}

TEST_F(ServiceServerTest, EachRequestHasTheBodyLimitItsServiceGivesIt) {
    // kOptionsBodyLimit hands the choice back to the server's maxBodyBytes, set to 100 below. The
    // other two limits lie on either side of it, so one case shows a service lowering the limit
    // and another raising it.
    service_.limit = [](const Request& head) -> size_t {
        if (head.path == "/small") return 10;
        if (head.path == "/large") return 1000;
        return Service::kOptionsBodyLimit;
    };
    start([](ServerOptions& options) { options.maxBodyBytes = 100; });
    // Builds a body of one chunk and the closing empty chunk. A size of 11 is written as "b" and
    // 600 as "258". No length is announced in the header, so the server learns the size only while
    // reading the body.
    auto chunked = [&](const std::string& path, size_t size) {
        return "POST " + path + " HTTP/1.1\r\nHost: a.example\r\nTransfer-Encoding: chunked\r\n\r\n" +
               // hex size
               [&] {
                   char hex[32];
                   std::snprintf(hex, sizeof hex, "%zx", size);
                   return std::string(hex);
               }() +
               "\r\n" + std::string(size, 'c') + "\r\n0\r\n\r\n";
    };
    struct Case {
        std::string name, bytes;
        int status;
    };
    // Limits are inclusive: 10 bytes pass a limit of 10 and 11 do not. The 600 bytes for /large
    // pass although the options allow 100, so the service's figure replaces the options' one and
    // is not capped by it.
    const std::vector<Case> cases = {
        {"small at its limit", request("POST", "/small", {}, std::string(10, 'a')), 200},
        {"small over it", request("POST", "/small", {}, std::string(11, 'a')), 413},
        {"small chunked over it", chunked("/small", 11), 413},
        {"large past the options' limit", request("POST", "/large", {}, std::string(600, 'a')), 200},
        {"large chunked past the options' limit", chunked("/large", 600), 200},
        {"large over its own", request("POST", "/large", {}, std::string(1001, 'a')), 413},
        {"the options' limit by default", request("POST", "/other", {}, std::string(100, 'a')), 200},
        {"over the options' limit", request("POST", "/other", {}, std::string(101, 'a')), 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter runs on through all cases, so each case compares against its value
        // beforehand. A body over the limit must be refused without handle() being called.
        const int handledBefore = service_.handled;
        auto reply = exchange(c.bytes);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(service_.handled - handledBefore, c.status == 200 ? 1 : 0);
    }
}

TEST_F(ServiceServerTest, AReplyMayComeLaterFromAnotherThread) {
    std::mutex mutex;
    std::vector<std::thread> repliers;
    // The handler only starts a thread and returns, which frees the service thread while the reply
    // is pending. The mutex guards the vector, as handlers may run on different threads.
    service_.answer = [&](Request request, std::function<void(Response)> reply) {
        std::lock_guard lock(mutex);
        repliers.emplace_back([request = std::move(request), reply = std::move(reply)] {
            std::this_thread::sleep_for(100ms);
            Response res;
            res.status = 202;
            res.body = "later " + request.body;
            reply(res);
            reply(res);  // a second call is ignored
        });
    };
    start();
    RawClient client(port_);
    // Both requests use one connection. If the second call of reply for "one" were sent, the
    // client would read it as the answer to "two" and the body check would fail.
    for (const std::string body : {"one", "two"}) {
        ASSERT_TRUE(client.send(request("POST", "/push", {}, body)));
        auto reply = client.read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 202);
        EXPECT_EQ(reply->body, "later " + body);
    }
    // Meanwhile the service threads are free: another client is answered at once.
    service_.answer = nullptr;
    // With the hook cleared, the service gives its default answer of 200 instead of the 202 above.
    auto quick = exchange(request("GET", "/health"));
    ASSERT_TRUE(quick);
    EXPECT_EQ(quick->status, 200);
    // Destroying a std::thread that is still joinable ends the program, so each is joined before
    // the vector goes out of scope.
    for (auto& thread : repliers) thread.join();
}

TEST_F(ServiceServerTest, StopWaitsForAReplyStillToComeAndForgetsADroppedOne) {
    std::thread late;
    service_.answer = [&](Request request, std::function<void(Response)> reply) {
        // Returning destroys the only reply function without calling it. The server must take that
        // as the end of the request, or stop() would wait for an answer that cannot come.
        if (request.path == "/dropped") return;  // the reply goes with the handler's end
        late = std::thread([reply = std::move(reply)] {
            std::this_thread::sleep_for(300ms);
            reply(Response{});
        });
    };
    start();
    RawClient dropped(port_), waiting(port_);
    ASSERT_TRUE(dropped.send(request("GET", "/dropped")));
    ASSERT_TRUE(waiting.send(request("GET", "/late")));
    // Both requests must have reached the service before stop() is called. Otherwise the server
    // could stop with nothing pending and the time measured below would prove nothing.
    ASSERT_TRUE(eventually([&] { return service_.handled == 2; }));
    const auto before = std::chrono::steady_clock::now();
    server_->stop();
    // The reply comes after a sleep of 300 ms that may have begun shortly before the clock was
    // read. Asking for 200 ms leaves 100 ms for that gap and still shows that stop() waited.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 200ms);
    late.join();
    EXPECT_TRUE(dropped.closedByServer());
}

TEST_F(ServiceServerTest, AFailingServiceIsAnswered500AndTheServerGoesOn) {
    service_.answer = [](Request request, std::function<void(Response)>) {
        if (request.path == "/throws") throw std::runtime_error("no database");
    };
    // The two hooks fail at different stages: "/throws" passes the head check and throws in
    // handle(), while "/head-throws" throws before its body is accepted.
    service_.head = [](const Request& head) -> std::optional<Response> {
        if (head.path == "/head-throws") throw std::runtime_error("no limiter");
        return std::nullopt;
    };
    start();
    // Both paths go to the same server, so an answer to the second also shows that the first
    // exception did not bring it down.
    for (const char* path : {"/throws", "/head-throws"}) {
        SCOPED_TRACE(path);
        auto reply = exchange(request("POST", path, {}, "x"));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 500);
        EXPECT_EQ(reply->header("content-type"), "application/json");
    }
}

TEST_F(ServiceServerTest, CommonHeadersGoOnEveryAnswerUnlessItSetsItsOwn) {
    service_.answer = [](Request request, std::function<void(Response)> reply) {
        Response res;
        // The name is also among the common headers set below, so this path tests which of the two
        // values wins.
        if (request.path == "/admin/") res.headers.emplace_back("Content-Security-Policy", "default-src 'self'");
        res.headers.emplace_back("Cache-Control", "no-store");
        // The body is set for "/empty" as well, to show that the server leaves it out of a 204.
        res.status = request.path == "/empty" ? 204 : 200;
        res.body = "{}";
        reply(res);
    };
    start([](ServerOptions& options) {
        options.commonHeaders = {{"X-Content-Type-Options", "nosniff"}, {"Content-Security-Policy", "default-src 'none'"}};
    });
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/stats", "default-src 'none'"},
        {"/admin/", "default-src 'self'"},
    };
    for (const auto& [path, policy] : cases) {
        auto reply = exchange(request("GET", path));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->header("content-security-policy"), policy);
        // Exactly one header shows that the service's value replaced the common one. Checking the
        // value alone would miss a second header sent after it.
        EXPECT_EQ(reply->headers.count("content-security-policy"), 1u);
        EXPECT_EQ(reply->header("x-content-type-options"), "nosniff");
        EXPECT_EQ(reply->header("cache-control"), "no-store");
        // The answer hook sets no content type, so this is the default of Response.
        EXPECT_EQ(reply->header("content-type"), "application/json");
    }
    // The core's own refusals carry them too.
    auto refused = exchange(request("GET", "/x", {"No-Host"}));
    ASSERT_TRUE(refused);
    // "No-Host" makes rawRequest leave the Host line out, which HTTP/1.1 requires, so the request
    // is refused before the service sees it.
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(refused->header("x-content-type-options"), "nosniff");
    // A 204 says nothing of a body, whatever the service gave.
    auto empty = exchange(request("GET", "/empty"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status, 204);
    EXPECT_TRUE(empty->body.empty());
    EXPECT_FALSE(empty->has("content-type"));
}

TEST_F(ServiceServerTest, TheCoresFramingAndSizeChecksHoldForAService) {
    // The limit lies well below the 2000 bytes of the X-Big header and well above the other
    // headers, so only that case gets 431.
    start([](ServerOptions& options) { options.maxHeaderBytes = 1024; });
    struct Case {
        std::string name, bytes;
        int status;
    };
    // Two lengths are refused even when they agree, and so is a length beside a chunked body,
    // since either leaves doubt about where the body ends. The connection must close after each
    // refusal, as the start of a next request could not be told.
    const std::vector<Case> cases = {
        {"two lengths", "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nab", 400},
        {"length and chunked", "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"other coding", "POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 400},
        {"absolute target", "GET http://a/x HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"header too large", "GET /x HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(2000, 'b') + "\r\n\r\n", 431},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(port_);
        ASSERT_TRUE(client.send(c.bytes));
        auto reply = client.read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_TRUE(client.closedByServer());
    }
    // None of these requests came as far as checkHead(), so a service need not check framing
    // itself.
    EXPECT_EQ(service_.heads, 0);
}

// A body on a method that carries none would be waited for, a descriptor
// held for the whole read timeout: refused as soon as the header says so.
TEST_F(ServiceServerTest, ABodyAnnouncedOnAMethodThatCarriesNoneIsRefusedAtOnce) {
    // The read timeout is far longer than the 2 s the client waits and the 1 s allowed below. An
    // answer that came only when the timeout ran out would therefore fail the test.
    start([](ServerOptions& options) { options.readTimeout = 10s; });
    struct Case {
        std::string name, bytes;
        int status;
    };
    // These requests pass their framing headers by hand and give rawRequest no body, so it adds no
    // Content-Length of its own. A length of 0 announces no body and is let through.
    const std::vector<Case> cases = {
        {"GET with a length and no body", request("GET", "/x", {"Content-Length: 65536"}), 400},
        {"GET chunked", request("GET", "/x", {"Transfer-Encoding: chunked"}) + "5\r\nabcde\r\n", 400},
        {"HEAD with a body", request("HEAD", "/x", {"Content-Length: 3"}) + "abc", 400},
        {"DELETE with a length", request("DELETE", "/x", {"Content-Length: 10"}), 400},
        {"GET with a length of 0", request("GET", "/x", {"Content-Length: 0"}), 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(port_);
        ASSERT_TRUE(client.send(c.bytes));
        const auto start = std::chrono::steady_clock::now();
        auto reply = client.read(2s);
        ASSERT_TRUE(reply) << "no answer within 2 s";
        EXPECT_EQ(reply->status, c.status);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        if (c.status == 400) {
            // The text tells this refusal from other reasons for a 400, such as a malformed
            // header.
            EXPECT_NE(reply->body.find("with a body"), std::string::npos) << reply->body;
            EXPECT_TRUE(client.closedByServer(1000ms));
        }
    }
    // Only the GET with a length of 0 reached the head check; the four others were refused before
    // it.
    EXPECT_EQ(service_.heads, 1);
}

} // namespace
} // namespace webserver::testing

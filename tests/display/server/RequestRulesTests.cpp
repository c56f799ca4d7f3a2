// The rules every request meets before the application hears of it. Each
// rejected request must leave the application untouched: no service call.

#include "ServerTestSupport.h"

namespace display::testing {
namespace {

using namespace std::chrono_literals;

// One row of a table of requests: name appears in the trace of a failure, headers are whole header
// lines, and status is the answer expected.
struct Case {
    std::string name;
    std::string method, target;
    std::vector<std::string> headers;
    int status;
};

TEST_F(ServerTest, TokenComesAsBearerHeaderOrQueryParameter) {
    // The wrong token is also 32 hex digits, so a refusal has to come from comparing the value and
    // not from its form.
    const std::string wrong = "0123456789abcdef0123456789abcdee";
    // The rows around the right value matter most: a token one character short or one too long
    // must fail, so comparing only a common prefix is not enough. The scheme name may be in either
    // case, as HTTP allows.
    const std::vector<Case> cases = {
        {"bearer header", "GET", "/api/screen", {authHeader()}, 200},
        {"scheme in lower case", "GET", "/api/screen", {"Authorization: bearer " + kToken}, 200},
        {"query", "GET", "/api/screen?token=" + kToken, {}, 200},
        {"query among others", "GET", "/api/screen?a=1&token=" + kToken + "&b=2", {}, 200},
        {"missing", "GET", "/api/screen", {}, 401},
        {"wrong header", "GET", "/api/screen", {"Authorization: Bearer " + wrong}, 401},
        {"wrong query", "GET", "/api/screen?token=" + wrong, {}, 401},
        {"prefix of the token", "GET", "/api/screen?token=" + kToken.substr(0, 31), {}, 401},
        {"token and more", "GET", "/api/screen?token=" + kToken + "0", {}, 401},
        {"empty token", "GET", "/api/screen?token=", {"Authorization: Bearer "}, 401},
        {"other scheme", "GET", "/api/screen", {"Authorization: Basic " + kToken}, 401},
        {"token as parameter name", "GET", "/api/screen?" + kToken, {}, 401},
        {"no token for events", "POST", "/api/events", {}, 401},
        {"wrong token for events", "POST", "/api/events?token=" + wrong, {}, 401},
        {"no token for unknown endpoint", "GET", "/api/other", {}, 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The count is taken anew for each row because the accepted requests do call the service;
        // only a refused row must leave it as it was.
        const int callsBefore = service_.calls();
        // The event body is well formed, so nothing but the token can be the reason for a refused
        // POST.
        auto response = exchange(request(c.method, c.target, c.headers, c.method == "POST" ? "{\"type\":\"pan\"}" : ""));
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(response->body, "{\"version\": 1}");
        } else {
            // Each 401 also has to name the scheme a client should use.
            EXPECT_EQ(response->header("www-authenticate"), "Bearer");
            EXPECT_EQ(service_.calls(), callsBefore);
        }
    }
    EXPECT_TRUE(service_.events().empty());
}

TEST_F(ServerTest, HostMustNameTheBoundAddressOrLocalhost) {
    const std::string port = std::to_string(port_);
    // The host is compared without regard to case, but the port must be present and equal. The row
    // with text after the port would pass a test that only looked at the beginning of the value.
    const std::vector<std::pair<std::string, int>> hosts = {
        {"Host: 127.0.0.1:" + port, 200},
        {"Host: localhost:" + port, 200},
        {"Host: LocalHost:" + port, 200},
        {"Host: evil.example:" + port, 403},
        {"Host: evil.example", 403},
        {"Host: 127.0.0.1:" + std::to_string(port_ + 1), 403},
        {"Host: 127.0.0.1", 403},
        {"Host: localhost", 403},
        {"Host: 127.0.0.2:" + port, 403},
        {"Host: 127.0.0.1:" + port + ".evil.example", 403},
        {"Host: ", 403},
        {"No-Host", 403},
    };
    // The page and static files are guarded too: a rebound name must not read them.
    for (const std::string target : {"/", "/static/app.js", "/api/screen"}) {
        for (const auto& [host, status] : hosts) {
            SCOPED_TRACE(target + " with " + host);
            // A valid token goes along every time, so a 403 is due to the Host alone.
            auto response = exchange(request("GET", target, {host, authHeader()}));
            ASSERT_TRUE(response);
            EXPECT_EQ(response->status, status);
            if (status != 200) {
                // The script's content includes the word "page", so finding it in a refusal would
                // mean that content leaked into the answer.
                EXPECT_EQ(response->body.find("page"), std::string::npos);
            }
        }
    }
    // The same rule for a request that changes something: a good token does not make up for the
    // wrong host, and the service is not called.
    const int callsBefore = service_.calls();
    auto response = exchange(request("POST", "/api/events", {"Host: evil.example:" + port, authHeader()}, "{}"));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 403);
    EXPECT_EQ(service_.calls(), callsBefore);
}

TEST_F(ServerTest, OriginMustBeTheServersOwn) {
    const std::string port = std::to_string(port_);
    // The empty string means that no Origin line is sent, which is accepted. Otherwise scheme,
    // host and port must all match: https, a port one higher, a missing port and a longer name are
    // each refused.
    const std::vector<std::pair<std::string, int>> origins = {
        {"", 200},
        {"Origin: http://127.0.0.1:" + port, 200},
        {"Origin: http://localhost:" + port, 200},
        {"Origin: http://evil.example", 403},
        {"Origin: null", 403},
        {"Origin: https://127.0.0.1:" + port, 403},
        {"Origin: http://127.0.0.1:" + std::to_string(port_ + 1), 403},
        {"Origin: http://127.0.0.1:" + port + ".evil.example", 403},
        {"Origin: http://127.0.0.1", 403},
    };
    // Counts the events that should have arrived. It reaches 3 after the first three rows and must
    // stay there through the refused ones.
    size_t accepted = 0;
    for (const auto& [origin, status] : origins) {
        SCOPED_TRACE(origin);
        std::vector<std::string> headers{authHeader()};
        if (!origin.empty()) headers.push_back(origin);
        auto response = exchange(request("POST", "/api/events", headers, "{\"type\":\"pan\",\"dx\":1}"));
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, status);
        if (status == 200) ++accepted;
        EXPECT_EQ(service_.events().size(), accepted);
    }
    // The rule also covers the page itself, which needs no token.
    auto page = exchange(request("GET", "/", {"Origin: http://evil.example"}));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 403);
}

TEST_F(ServerTest, BodyOfExactlyTheLimitIsPassedWhole) {
    // 64 * 1024 is 65536 bytes, the largest body still allowed. It is not JSON, so its arrival
    // also shows that the server hands the bytes on without parsing them.
    const std::string body(64 * 1024, 'x');
    auto response = exchange(request("POST", "/api/events", {authHeader()}, body));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    // The size is asserted first because the next line reads element 0.
    ASSERT_EQ(service_.events().size(), 1u);
    EXPECT_EQ(service_.events()[0], body);
}

TEST_F(ServerTest, BodyOverTheLimitIs413) {
    Client client(port_);
    // 65537 bytes, a single one over the limit. Together with the test above this fixes the limit
    // exactly.
    ASSERT_TRUE(client.send(request("POST", "/api/events", {authHeader()}, std::string(64 * 1024 + 1, 'x'))));
    auto response = client.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 413);
    // The server gives up the connection along with the request, so what is left of the body
    // cannot be taken for a new request.
    EXPECT_EQ(response->header("connection"), "close");
    EXPECT_TRUE(client.closedByServer());
    EXPECT_EQ(service_.calls(), 0);
}

TEST_F(ServerTest, ChunkedBodyGrowingPastTheLimitIs413BeforeItEnds) {
    Client client(port_);
    // A chunked request gives no total in its header, so the limit has to be kept by adding up the
    // chunks as they come.
    ASSERT_TRUE(client.send(request("POST", "/api/events", {authHeader(), "Transfer-Encoding: chunked"})));
    // 80 KiB in 4 KiB chunks and no last chunk: an answer now proves the server
    // stopped at the limit instead of waiting for the whole body.
    const std::string chunk = "1000\r\n" + std::string(4096, 'y') + "\r\n";
    // A failed send is no error here, since the server may already have answered and closed while
    // chunks were still being sent.
    for (int i = 0; i < 20; ++i)
        if (!client.send(chunk)) break;
    auto response = client.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 413);
    EXPECT_TRUE(client.closedByServer());
    EXPECT_EQ(service_.calls(), 0);
}

TEST_F(ServerTest, OneHugeChunkIsRefusedFromItsSizeLine) {
    Client client(port_);
    // 40000000 in hexadecimal is 1 GiB, and only three bytes of it follow. An answer can therefore
    // come only from the announced size, before the data has arrived.
    ASSERT_TRUE(client.send(request("POST", "/api/events", {authHeader(), "Transfer-Encoding: chunked"}) +
                            "40000000\r\nabc"));
    auto response = client.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 413);
    EXPECT_EQ(service_.calls(), 0);
}

TEST_F(ServerTest, HeaderBlockOverTheLimitIs431) {
    // Two ways to be too big: one field of 9000 characters, and 400 short fields of 26 bytes with
    // their line ends, 10400 in all. The second shows that the limit holds for the whole block and
    // not just for a single field.
    const std::vector<std::vector<std::string>> oversized = {
        {"X-Long: " + std::string(9000, 'a')},
        std::vector<std::string>(400, "X-Many: 0123456789abcdef"),
    };
    for (const auto& headers : oversized) {
        Client client(port_);
        std::vector<std::string> all = headers;
        all.push_back(authHeader());
        // The result is not checked, because the server may stop reading and close before
        // everything is sent.
        client.send(rawRequest(port_, "POST", "/api/events", all, "{}"));
        auto response = client.readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 431);
        EXPECT_TRUE(client.closedByServer());
    }
    // A header that never ends is cut off at the limit, not buffered.
    Client endless(port_);
    endless.send("GET / HTTP/1.1\r\nX-Endless: ");
    // Up to 16 KiB of one value with no line end. A server that looked at the size only after a
    // complete header would never answer this.
    for (int i = 0; i < 16; ++i)
        if (!endless.send(std::string(1024, 'b'))) break;
    auto response = endless.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 431);
    EXPECT_EQ(service_.calls(), 0);
}

TEST_F(ServerTest, MalformedRequestsAre400AndCloseWithoutASecondRequest) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    const std::string auth = authHeader() + "\r\n";
    const std::string post = "POST /api/events HTTP/1.1\r\n" + host + auth;
    // Whatever follows the bad request must never be read as a request of its own.
    const std::string smuggled = "POST /api/events HTTP/1.1\r\n" + host + auth + "Content-Length: 2\r\n\r\n{}";
    // Each row breaks one rule of HTTP/1.1 message syntax or is ambiguous about where the request
    // ends. Even two equal lengths are refused. In the row without a line end, the two bytes "ab"
    // are followed by "XY" where the chunk's CRLF belongs.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"garbage request line", "GARBAGE\r\n\r\n"},
        {"no version", "GET /\r\n" + host + "\r\n"},
        {"bad version", "GET / HTTX/1.1\r\n" + host + "\r\n"},
        {"bad method characters", "G(T / HTTP/1.1\r\n" + host + "\r\n"},
        {"bare line feeds", "GET / HTTP/1.1\n" + host.substr(0, host.size() - 2) + "\n\n"},
        {"absolute target", "GET http://127.0.0.1:" + std::to_string(port_) + "/ HTTP/1.1\r\n" + host + "\r\n"},
        {"field without colon", "GET / HTTP/1.1\r\n" + host + "NoColon\r\n\r\n"},
        {"two Host fields", "GET / HTTP/1.1\r\n" + host + host + "\r\n"},
        // Only the first Origin was checked: a second one must not slip past a reader that takes the last.
        {"two Origin fields", "GET /api/screen HTTP/1.1\r\n" + host + auth + "Origin: http://127.0.0.1:" +
                                  std::to_string(port_) + "\r\nOrigin: http://evil.example\r\n\r\n"},
        {"two equal Origin fields", "GET /api/screen HTTP/1.1\r\n" + host + auth + "Origin: http://127.0.0.1:" +
                                        std::to_string(port_) + "\r\nOrigin: http://127.0.0.1:" +
                                        std::to_string(port_) + "\r\n\r\n"},
        {"bad chunk size", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n"},
        {"chunk without its line end", post + "Transfer-Encoding: chunked\r\n\r\n2\r\nabXY0\r\n\r\n"},
        {"length and chunked", post + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        {"chunked and length", post + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n0\r\n\r\n"},
        {"two different lengths", post + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}x"},
        {"two equal lengths", post + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}"},
        {"length list", post + "Content-Length: 2, 2\r\n\r\n{}"},
        {"negative length", post + "Content-Length: -2\r\n\r\n{}"},
        {"coding other than chunked", post + "Transfer-Encoding: gzip\r\n\r\n"},
        {"chunked twice in one field", post + "Transfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n"},
        {"chunked in two fields",
         post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        {"chunked misspelt", post + "Transfer-Encoding: xchunked\r\n\r\n"},
    };
    for (const auto& [name, bad] : cases) {
        SCOPED_TRACE(name);
        Client client(port_);
        // Both requests leave in one send, so the second is already waiting behind the first when
        // the server turns that one down.
        client.send(bad + smuggled);
        client.finishSending();
        auto response = client.readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 400);
        std::string rest;
        // Whatever arrives between the first answer and the close is collected in rest, so a
        // second status line there would show that the trailing request was answered.
        EXPECT_TRUE(client.closedByServer(3000ms, &rest));
        EXPECT_EQ(rest.find("HTTP/1.1"), std::string::npos) << rest;
        // The count is compared with 0 and not with an earlier value, as no row of this test may
        // reach the service.
        EXPECT_EQ(service_.calls(), 0);
    }
}

TEST_F(ServerTest, WrongMethodIs405AndUnknownPathIs404) {
    // A known path with the wrong method gives 405 and an unknown path 404. %65 is the letter e,
    // so its 404 shows that endpoint names are matched without decoding. The last four rows send
    // no token and still do not get 401: the token is asked for only below /api/.
    const std::vector<Case> cases = {
        {"GET events", "GET", "/api/events", {authHeader()}, 405},
        {"PUT events", "PUT", "/api/events", {authHeader()}, 405},
        {"unknown method on events", "FROB", "/api/events", {authHeader()}, 405},
        {"POST screen", "POST", "/api/screen", {authHeader()}, 405},
        {"DELETE console", "DELETE", "/api/console", {authHeader()}, 405},
        {"POST stream", "POST", "/api/stream", {authHeader()}, 405},
        {"unknown endpoint", "GET", "/api/other", {authHeader()}, 404},
        {"events with a trailing slash", "POST", "/api/events/", {authHeader()}, 404},
        {"encoded endpoint name", "POST", "/api/%65vents", {authHeader()}, 404},
        {"POST page", "POST", "/", {}, 405},
        {"PUT static", "PUT", "/static/app.js", {}, 405},
        {"unknown top path", "GET", "/admin", {}, 404},
        {"api without slash", "GET", "/api", {}, 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A GET or DELETE with a body is refused before its route is looked at.
        const bool body = c.method != "GET" && c.method != "DELETE";
        // The event sent as the body is a valid one, so a request that was routed wrongly would
        // show up as a call to the service.
        auto response = exchange(request(c.method, c.target, c.headers, body ? "{\"type\":\"pan\",\"dx\":1}" : ""));
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, c.status);
        // Errors are JSON everywhere, on the paths of the page and the static files as well as
        // under /api/.
        EXPECT_EQ(response->header("content-type"), "application/json");
    }
    EXPECT_EQ(service_.calls(), 0);
}

TEST_F(ServerTest, ExpectContinueIsAnsweredBeforeTheBody) {
    Client client(port_);
    // Only the header goes out, with a length of 2 and no body, so the server has to speak first.
    ASSERT_TRUE(client.send(rawRequest(port_, "POST", "/api/events",
                                       {authHeader(), "Expect: 100-continue", "Content-Length: 2"})));
    // The interim answer is read like any other response. The final one follows on the same
    // connection once the body has been sent.
    auto interim = client.readResponse();
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->status, 100);
    ASSERT_TRUE(client.send("{}"));
    auto response = client.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    // Comparing the whole list shows that the body arrived once and unchanged.
    EXPECT_EQ(service_.events(), std::vector<std::string>{"{}"});

    // Refused on its headers: the final answer comes instead of the go-ahead.
    Client refused(port_);
    // The token is missing, which the server can tell from the header alone. The first thing read
    // back has to be the 401, so no 100 went before it and the body is never asked for.
    refused.send(rawRequest(port_, "POST", "/api/events", {"Expect: 100-continue", "Content-Length: 2"}));
    auto early = refused.readResponse();
    ASSERT_TRUE(early);
    EXPECT_EQ(early->status, 401);
}

} // namespace
} // namespace display::testing

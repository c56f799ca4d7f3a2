// Which Host and Origin a server takes: the loopback rule or any Host, its
// own origin only or CORS for a list. A refused request never reaches the
// service.

#include "ServiceFixture.h"

namespace webserver::testing {
namespace {

// The cases run one after another on one server. The entry No-Host is a marker that rawRequest
// drops without adding a Host line of its own, which is how a request with no Host at all gets
// sent.
TEST_F(ServiceServerTest, AnyHostIsTakenButThereMustBeExactlyOne) {
    start();
    // A name or port the server has never heard of passes, because this rule only asks for one
    // Host with a value. None, an empty one and two different ones all give 400, a malformed
    // request and not a forbidden one.
    const std::vector<std::pair<std::vector<std::string>, int>> cases = {
        {{"Host: api.lardera.example"}, 200},
        {{"Host: balancer.internal:8443"}, 200},
        {{"Host: " + host()}, 200},
        {{"No-Host"}, 400},
        {{"Host: "}, 400},
        {{"Host: a.example", "Host: b.example"}, 400},
    };
    for (const auto& [headers, status] : cases) {
        SCOPED_TRACE(headers.front());
        // The counter runs on across the cases, so each is judged by how much it grew: by 1 for a
        // 200, by 0 for a refusal. A refusal that still ran the service would show here even with
        // the right status.
        const int handledBefore = service_.handled;
        auto reply = exchange(request("GET", "/x", headers));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, status);
        EXPECT_EQ(service_.handled - handledBefore, status == 200 ? 1 : 0);
    }
}

TEST_F(ServiceServerTest, TheLoopbackRuleTakesOnlyTheBoundAddressOrLocalhost) {
    start([](ServerOptions& options) { options.hostRule = HostRule::Loopback; });
    const std::string port = std::to_string(port_);
    // Both the name and the port must match: the right address with no port, or with the next port
    // up, is refused just like a foreign name. Letter case does not matter, as LOCALHOST shows. A
    // missing Host gives 403 under this rule, where the any-Host rule gives 400.
    const std::vector<std::pair<std::string, int>> cases = {
        {"Host: 127.0.0.1:" + port, 200},
        {"Host: LOCALHOST:" + port, 200},
        {"Host: api.lardera.example", 403},
        {"Host: 127.0.0.1", 403},
        {"Host: 127.0.0.1:" + std::to_string(port_ + 1), 403},
        {"No-Host", 403},
    };
    for (const auto& [header, status] : cases) {
        SCOPED_TRACE(header);
        auto reply = exchange(request("GET", "/x", {header}));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, status);
    }
    // Two of the six cases expect 200, so a total of 2 means that none of the four refused
    // requests was handled.
    EXPECT_EQ(service_.handled, 2);
}

// Takes each Origin through three outcomes: listed, so answered with its own value echoed; absent
// or the server's own, so answered without the CORS header; anything else, so refused with 403.
TEST_F(ServiceServerTest, CorsAnswersAllowedOriginsAndRefusesForeignOnes) {
    start([](ServerOptions& options) {
        options.allowedOrigins = {"https://app.lardera.example", "http://localhost:5173"};
    });
    struct Case {
        std::string name, host, origin;
        int status;
        std::string allowOrigin;  // expected Access-Control-Allow-Origin, "" for none
    };
    // The own origin is worked out from the Host sent with the request. For https, Host
    // api.lardera.example:443 equals an origin with no port, and API matches api, but port 8071
    // against 8070 is foreign. Listed origins are matched whole: a subdomain or a trailing slash
    // is enough to be refused, and so is the literal null.
    const std::vector<Case> cases = {
        {"allowed", "api.lardera.example", "https://app.lardera.example", 200, "https://app.lardera.example"},
        {"allowed with a port", "api.lardera.example", "http://localhost:5173", 200, "http://localhost:5173"},
        {"no Origin", "api.lardera.example", "", 200, ""},
        {"own origin", "api.lardera.example", "https://api.lardera.example", 200, ""},
        {"own origin, default port in Host", "api.lardera.example:443", "https://api.lardera.example", 200, ""},
        {"own origin with its port", "api.lardera.example:8070", "http://API.lardera.example:8070", 200, ""},
        {"own name, other port", "api.lardera.example:8070", "http://api.lardera.example:8071", 403, ""},
        {"foreign", "api.lardera.example", "https://evil.example", 403, ""},
        {"allowed one's subdomain", "api.lardera.example", "https://x.app.lardera.example", 403, ""},
        {"allowed one with a path", "api.lardera.example", "https://app.lardera.example/", 403, ""},
        {"opaque", "api.lardera.example", "null", 403, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> headers = {"Host: " + c.host};
        // An empty origin in the table means no Origin header is sent, not one with an empty
        // value.
        if (!c.origin.empty()) headers.push_back("Origin: " + c.origin);
        const int handledBefore = service_.handled;
        auto reply = exchange(request("POST", "/installations", headers, "{}"));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(reply->header("access-control-allow-origin"), c.allowOrigin);
        // Expected on refusals and on requests without an Origin too, since the answer depends on
        // that header: a shared cache must not give one origin's answer to another.
        EXPECT_EQ(reply->header("vary"), "Origin");
        EXPECT_EQ(service_.handled - handledBefore, c.status == 200 ? 1 : 0);
    }
}

TEST_F(ServiceServerTest, PreflightsAreTheCoresToAnswer) {
    start([](ServerOptions& options) {
        options.allowedOrigins = {"https://app.lardera.example"};
        options.corsMethods = "GET, POST";
        options.corsHeaders = "Content-Type, X-Client-Key";
        options.corsMaxAge = std::chrono::seconds(600);
    });
    const std::string method = "Access-Control-Request-Method: POST";
    // The names are asked for in lower case while the option spells them in mixed case. The reply
    // is expected to carry the configured spelling and list, not an echo of what was asked.
    auto allowed = exchange(request("OPTIONS", "/installations",
                                    {"Origin: https://app.lardera.example", method,
                                     "Access-Control-Request-Headers: content-type, x-client-key"}));
    ASSERT_TRUE(allowed);
    EXPECT_EQ(allowed->status, 204);
    EXPECT_EQ(allowed->header("access-control-allow-origin"), "https://app.lardera.example");
    EXPECT_EQ(allowed->header("access-control-allow-methods"), "GET, POST");
    EXPECT_EQ(allowed->header("access-control-allow-headers"), "Content-Type, X-Client-Key");
    EXPECT_EQ(allowed->header("access-control-max-age"), "600");
    EXPECT_EQ(allowed->header("vary"), "Origin");
    EXPECT_TRUE(allowed->body.empty());

    auto foreign = exchange(request("OPTIONS", "/installations", {"Origin: https://evil.example", method}));
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403);
    EXPECT_FALSE(foreign->has("access-control-allow-origin"));
    // Neither preflight, allowed or refused, may get as far as the service's look at the header,
    // let alone its handler.
    EXPECT_EQ(service_.heads, 0);
    EXPECT_EQ(service_.handled, 0);

    // Not preflights: an OPTIONS without Origin, or without the method it asks for,
    // is the service's like any other request.
    service_.head = [](const Request& head) -> std::optional<Response> {
        // Returning nothing lets a request go on as usual; returning a response answers it from
        // the header alone. The 405 marks the reply as coming from this hook.
        if (head.method != "OPTIONS") return std::nullopt;
        Response res;
        res.status = 405;
        return res;
    };
    // The first request has the method but no Origin, the second an allowed Origin but no method.
    // Each lacks one half of what makes an OPTIONS a preflight.
    for (const std::vector<std::string>& headers :
         {std::vector<std::string>{method}, std::vector<std::string>{"Origin: https://app.lardera.example"}}) {
        auto reply = exchange(request("OPTIONS", "/installations", headers));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 405);
    }
    // The count was still 0 after the two preflights, so 2 is one for each request of the loop.
    EXPECT_EQ(service_.heads, 2);
}

TEST_F(ServiceServerTest, AllowedPreflightKeepsTheConnectionForTheRequestItAnnounced) {
    start([](ServerOptions& options) { options.allowedOrigins = {"https://app.lardera.example"}; });
    RawClient client(port_);
    ASSERT_TRUE(client.send(request("OPTIONS", "/push",
                                    {"Origin: https://app.lardera.example", "Access-Control-Request-Method: POST"})));
    auto preflight = client.read();
    ASSERT_TRUE(preflight);
    EXPECT_EQ(preflight->status, 204);
    // Goes out on the same socket as the preflight, so it fails if the server closed the
    // connection after its 204.
    ASSERT_TRUE(client.send(request("POST", "/push", {"Origin: https://app.lardera.example"}, "hello")));
    auto reply = client.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    // The echoed method, target and body show that the second request was parsed from its own
    // first byte, with nothing of the preflight left in front of it.
    EXPECT_EQ(reply->body, "POST /push hello");
    // The actual response needs the header as well: a browser checks it again there, whatever the
    // preflight said.
    EXPECT_EQ(reply->header("access-control-allow-origin"), "https://app.lardera.example");
}

TEST_F(ServiceServerTest, UnderTheOwnOriginRuleAnyOtherOriginIsRefusedPreflightOrNot) {
    start([](ServerOptions& options) {
        options.hostRule = HostRule::Loopback;
        options.originRule = OriginRule::OwnOrigin;
        options.allowedOrigins = {"https://app.lardera.example"};  // not consulted under this rule
    });
    // Both loopback names count as the own origin as long as the port is the server's. An Origin
    // given twice is malformed and gives 400, even though both values are the same and would pass
    // alone.
    const std::vector<std::pair<std::vector<std::string>, int>> cases = {
        {{"Origin: http://" + host()}, 200},
        {{"Origin: http://localhost:" + std::to_string(port_)}, 200},
        {{"Origin: https://app.lardera.example"}, 403},
        {{"Origin: https://app.lardera.example", "Access-Control-Request-Method: POST"}, 403},
        {{"Origin: http://" + host(), "Origin: http://" + host()}, 400},
    };
    for (const auto& [headers, status] : cases) {
        // Two cases start with the same header, so the number of headers is added to tell them
        // apart in a failure message.
        SCOPED_TRACE(headers.front() + " x" + std::to_string(headers.size()));
        // Only the case with two headers and a 403 is the preflight and goes as OPTIONS. The
        // doubled Origin also has two headers but expects 400, so it stays a GET.
        auto reply = exchange(request(headers.size() == 2 && status == 403 ? "OPTIONS" : "GET", "/x", headers));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, status);
        EXPECT_FALSE(reply->has("access-control-allow-origin"));
    }
}

} // namespace
} // namespace webserver::testing

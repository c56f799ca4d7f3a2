// What the endpoints answer: the application's words for /api/, files for the
// page, and the headers that keep a browser from misreading either.

#include "ServerTestSupport.h"

namespace display::testing {
namespace {

TEST_F(ServerTest, EventBodyGoesToTheServiceUnparsedAndItsAnswerComesBack) {
    // The uneven spaces and the line break would be lost if the server parsed the JSON and wrote
    // it out again.
    const std::string body = "{ \"type\": \"tap\",\n  \"target\": \"menuButton\" }";
    auto accepted = exchange(request("POST", "/api/events", {authHeader()}, body));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, 200);
    // The fake service starts at version 1, and this is its first accepted event.
    EXPECT_EQ(accepted->body, "{\"version\": 2}");
    EXPECT_EQ(accepted->header("content-type"), "application/json");

    auto refused = exchange(request("POST", "/api/events", {authHeader()}, FakeService::kBadEvent));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(refused->body, "{\"error\": \"unknown event type nonsense\"}");
    EXPECT_EQ(refused->header("content-type"), "application/json");

    // Both bodies are here in order, the refused one included, which shows that the 400 came from
    // the service and not from a check in the server.
    EXPECT_EQ(service_.events(), (std::vector<std::string>{body, FakeService::kBadEvent}));
}

TEST_F(ServerTest, ScreenAndConsoleAnswerTheServicesJson) {
    // The service's own counter is only at 2 after this, so the 7 expected below can come from
    // nothing but the published text.
    service_.publish("{\"version\": 7, \"appState\": \"active\"}");
    auto screen = exchange(request("GET", "/api/screen", {authHeader()}));
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->status, 200);
    EXPECT_EQ(screen->body, "{\"version\": 7, \"appState\": \"active\"}");

    // Here the token travels in the query, where the request above carried it in the Authorization
    // header.
    auto console = exchange(request("GET", "/api/console?token=" + kToken));
    ASSERT_TRUE(console);
    EXPECT_EQ(console->status, 200);
    EXPECT_EQ(console->body, "{\"lines\": [\"Hello\", \"World\"]}");
    EXPECT_EQ(console->header("content-type"), "application/json");
    // Reading the screen or the console must not post an event.
    EXPECT_TRUE(service_.events().empty());
}

TEST_F(ServerTest, EveryAnswerForbidsSniffingAndApiAnswersAreNotStored) {
    // Mixes successes with refusals, since error answers may be built on a different path from
    // normal ones and need the same headers.
    const std::vector<std::pair<std::string, std::vector<std::string>>> requests = {
        {"/api/screen", {authHeader()}},
        {"/api/screen", {}},                                // 401
        {"/api/missing", {authHeader()}},                   // 404
        {"/api/screen", {"Host: evil.example", authHeader()}},  // 403
        {"/", {}},
        {"/static/missing.js", {}},
    };
    for (const auto& [target, headers] : requests) {
        SCOPED_TRACE(target);
        auto response = exchange(request("GET", target, headers));
        ASSERT_TRUE(response);
        EXPECT_EQ(response->header("x-content-type-options"), "nosniff");
        // The page and static targets are left out here: the test makes no demand on how they are
        // cached.
        if (target.starts_with("/api/")) {
            EXPECT_EQ(response->header("cache-control"), "no-store");
        }
    }
}

TEST_F(ServerTest, PageCarriesAContentSecurityPolicyForItsOwnFilesOnly) {
    auto page = exchange(request("GET", "/"));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body, "<!doctype html><title>Lardera</title>");
    EXPECT_EQ(page->header("content-type"), "text/html; charset=utf-8");
    // header() gives an empty string when the header is missing, so the searches below then fail
    // instead of crashing.
    const std::string csp = page->header("content-security-policy");
    for (const char* directive :
         {"default-src 'self'", "script-src 'self';", "style-src 'self';", "img-src 'self' data: blob:;",
          "connect-src 'self';", "frame-ancestors 'none'"}) {
        // A closing semicolon in the directive pins the end of its source list: "script-src
        // 'self';" is not found if another source follows 'self'. The two without one, default-src
        // and frame-ancestors, check just the beginning.
        EXPECT_NE(csp.find(directive), std::string::npos) << directive << " in " << csp;
    }
    // Nothing at large: no inline code or style, no https: origin the settings did not name.
    for (const char* wide : {"unsafe-eval", "unsafe-inline", "https:", "http:"})
        EXPECT_EQ(csp.find(wide), std::string::npos) << wide << " in " << csp;
}

TEST_F(ServerTest, PolicyLetsImagesComeFromTheOriginsTheSettingsAdd) {
    for (const char* origin : {"http://127.0.0.1:8081", "https://tiles.example:8443"}) {
        // Each origin gets a new server built from the base settings, so the second round does not
        // carry the first origin along.
        restart([origin](ServerConfig& config) { config.imageOrigins = {origin}; });
        // A page, a script and an API answer: the policy has to be the same whatever kind of
        // content is sent.
        for (const char* target : {"/", "/static/app.js", "/api/screen"}) {
            SCOPED_TRACE(std::string(origin) + " " + target);
            auto response = exchange(request("GET", target, {authHeader()}));
            ASSERT_TRUE(response);
            const std::string csp = response->header("content-security-policy");
            EXPECT_NE(csp.find("img-src 'self' data: blob: " + std::string(origin) + ";"), std::string::npos) << csp;
            // Only images: nothing else may reach the tile server.
            EXPECT_NE(csp.find("connect-src 'self';"), std::string::npos) << csp;
        }
    }
}

TEST_F(ServerTest, ConsoleSinceIsPassedOnAndMustBeDigits) {
    // Accepted values are plain digits, and leaving since out is fine while leaving it empty is
    // not. %31 is an encoded "1" and is still refused, so the value is judged as written.
    // 18446744073709551615 is all digits and the largest 64-bit value, yet it is refused too.
    const std::vector<std::pair<std::string, int>> cases = {
        {"/api/console", 200},
        {"/api/console?since=0", 200},
        {"/api/console?since=1234&x=1", 200},
        {"/api/console?since=18446744073709551615", 400},
        {"/api/console?since=-1", 400},
        {"/api/console?since=%31", 400},
        {"/api/console?since=", 400},
        {"/api/console?since=1e3", 400},
    };
    for (const auto& [target, status] : cases) {
        SCOPED_TRACE(target);
        auto response = exchange(request("GET", target, {authHeader()}));
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, status) << response->body;
    }
    // Asked again so that the value checked next comes from a request made right before it, not
    // from one in the middle of the table.
    ASSERT_TRUE(exchange(request("GET", "/api/console?since=1234&x=1", {authHeader()})));
    EXPECT_EQ(service_.lastConsoleSince(), 1234u);
}

TEST_F(ServerTest, FilesAreServedWithTheirContentType) {
    // Static paths name the file with its extension, and %20 stands for the space in its name.
    // Asset paths leave the extension out: /assets/whiteLogo finds whiteLogo.png, and the type
    // follows the file found. The vendor file is reached through the mount that baseConfig() sets
    // up.
    const std::vector<std::tuple<std::string, std::string, std::string>> files = {
        {"/static/index.html", "text/html; charset=utf-8", "<!doctype html><title>Lardera</title>"},
        {"/static/app.js", "text/javascript; charset=utf-8", "console.log('page');"},
        {"/static/style.css", "text/css; charset=utf-8", "body {}"},
        {"/static/logo.svg", "image/svg+xml", "<svg/>"},
        {"/static/logo.png", "image/png", "\x89PNG"},
        {"/static/data.json", "application/json", "{}"},
        {"/static/app.js.map", "application/json", "{}"},
        {"/static/sub/inner.txt", "text/plain; charset=utf-8", "inner"},
        {"/static/sp%20ace.txt", "text/plain; charset=utf-8", "spaced"},
        {"/static/vendor/lib/lib.js", "text/javascript; charset=utf-8", "vendor"},
        {"/assets/Screen%20Shot%202015-11-29%20at%209.23.17%20PM", "image/svg+xml", "<svg id='shot'/>"},
        {"/assets/whiteLogo", "image/png", "\x89PNG logo"},
    };
    for (const auto& [target, type, body] : files) {
        SCOPED_TRACE(target);
        auto response = exchange(request("GET", target));
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->header("content-type"), type);
        EXPECT_EQ(response->body, body);
        EXPECT_EQ(response->header("x-content-type-options"), "nosniff");
    }
}

TEST_F(ServerTest, PathsThatLeaveTheirRootAre404) {
    // Several targets name things that do exist, such as .hidden, ./app.js, the directory sub and
    // whiteLogo.png with its extension. Their 404 therefore shows a refusal and not just a missing
    // file. The encoded forms cover dots, slashes, a backslash, a zero byte and an invalid escape.
    const std::vector<std::string> targets = {
        "/static/../secret.txt",
        "/static/%2e%2e/secret.txt",
        "/static/%2E%2E/secret.txt",
        "/static/.%2e/secret.txt",
        "/static/sub/../../secret.txt",
        "/static/sub/%2e%2e/%2e%2e/secret.txt",
        "/static/..%2fsecret.txt",
        "/static/..%2Fsecret.txt",
        "/static/sub%2f..%2f..%2fsecret.txt",
        "/static/%2fetc%2fpasswd",
        "/static//etc/passwd",
        "/static/%2F" + (std::string("tmp")),
        "/static/..\\secret.txt",
        "/static/..%5csecret.txt",
        "/static/app.js%00.png",
        "/static/escape.txt",  // a symbolic link to a file outside
        "/static/sub",         // a directory
        "/static/sub/",
        "/static/",
        "/static/.hidden",
        "/static/./app.js",
        "/static/%zz",
        "/static/vendor/lib/../../../secret.txt",
        "/static/vendor/lib/%2e%2e/%2e%2e/secret.txt",
        "/static/missing.js",
        "/assets/missing",
        "/assets/",
        "/assets/..",
        "/assets/%2e%2e",
        "/assets/..%2fsecret",
        "/assets/sub/whiteLogo",
        "/assets/whiteLogo.png",
        "/assets/%2e%2e%2fweb%2flogo",
    };
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        // The target goes out exactly as listed. A usual HTTP client might resolve the ".." parts
        // itself, and the server would never see them.
        auto response = exchange(request("GET", target));
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 404);
        // Also catches an answer that has the right status but still carries the contents of
        // secret.txt, for example through the link escape.txt.
        EXPECT_EQ(response->body.find("SECRET"), std::string::npos);
    }
}

} // namespace
} // namespace display::testing

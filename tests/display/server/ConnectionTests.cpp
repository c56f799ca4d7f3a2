// Connections over time: keep-alive, deadlines for slow clients, the bounds,
// the event stream, and starting and stopping.

#include "ServerTestSupport.h"

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <regex>
#include <thread>

namespace display::testing {
namespace {

using namespace std::chrono_literals;

// The server's end of the connection whose client side is `clientPort`: the
// server runs in this process, so its socket is one of our descriptors.
std::optional<int> serverSideNoDelay(uint16_t serverPort, uint16_t clientPort) {
    // Going through the process's own descriptors reaches the accepted socket without a hook in
    // the server. When /proc cannot be opened or nothing matches, the result is nullopt, which
    // differs from optional(1), so the caller's check fails instead of passing by accident.
    DIR* fds = opendir("/proc/self/fd");
    if (!fds) return std::nullopt;
    std::optional<int> found;
    while (dirent* entry = readdir(fds)) {
        // atoi turns "." and ".." into 0, so those two entries merely probe descriptor 0, which
        // has to pass the same checks as the others.
        const int fd = std::atoi(entry->d_name);
        sockaddr_in local{}, peer{};
        socklen_t localSize = sizeof local, peerSize = sizeof peer;
        // getsockname fails for files, pipes and the directory handle itself, which drops them.
        // The test's client socket is in this process too, but there the server's port is the
        // peer's and not the local one, so it is skipped here.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 || local.sin_family != AF_INET ||
            ntohs(local.sin_port) != serverPort)
            continue;
        // The listening socket has the right local port but no peer, so getpeername fails and it
        // is passed over. The client port then tells this connection from others to the same
        // server.
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 || ntohs(peer.sin_port) != clientPort)
            continue;
        int value = 0;
        socklen_t size = sizeof value;
        // A failed query leaves found as it was, so the 0 that value starts with is never reported
        // as a real setting.
        if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &size) == 0) found = value;
    }
    closedir(fds);
    return found;
}

// Twenty requests go over one Client, each sent only after the previous answer was read. Since
// nothing reconnects, a server that closed after an answer would make a later send or read fail.
TEST_F(ServerTest, KeepAliveServesManyRequestsOnOneConnectionWithNoDelay) {
    Client client(port_);
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        // Even rounds fetch a static file and odd ones an API answer, so both kinds of response
        // have to leave the connection usable for the next request.
        ASSERT_TRUE(client.send(request("GET", i % 2 ? "/api/screen" : "/static/app.js", {authHeader()})));
        auto response = client.readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
        EXPECT_NE(response->header("connection"), "close");
    }
    // Without TCP_NODELAY each answer on a kept-alive connection waits for the
    // client's delayed acknowledgement (about 40 ms); the option is checked directly.
    EXPECT_EQ(serverSideNoDelay(port_, client.localPort()), std::optional<int>(1));
}

// All four requests leave in one send, before any answer is read. They differ in status or body,
// so an answer out of turn shows up as a mismatch at its place in the list.
TEST_F(ServerTest, PipelinedRequestsAreAnsweredInOrder) {
    Client client(port_);
    // Only the last request asks for the connection to close. The close expected at the end
    // therefore also shows that the server worked through the three before it first.
    ASSERT_TRUE(client.send(request("GET", "/static/app.js") + request("GET", "/api/console", {authHeader()}) +
                            request("GET", "/static/missing") +
                            rawRequest(port_, "GET", "/static/style.css", {"Connection: close"})));
    const std::vector<std::pair<int, std::string>> expected = {
        {200, "console.log('page');"}, {200, "{\"lines\": [\"Hello\", \"World\"]}"}, {404, ""}, {200, "body {}"}};
    for (const auto& [status, body] : expected) {
        auto response = client.readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, status);
        // The body given for the 404 is only a placeholder: error text is not compared here.
        if (status == 200) {
            EXPECT_EQ(response->body, body);
        }
    }
    EXPECT_TRUE(client.closedByServer());
}

TEST_F(ServerTest, SilentClientsAreDroppedAndDoNotDelayOthers) {
    // Long enough that the silent clients are surely still connected when the other one asks.
    restart([](ServerConfig& config) { config.readTimeout = std::chrono::milliseconds(1000); });
    // More silent clients than the server has I/O threads, in the states a
    // client can stall in once the server has taken it in (one that has sent
    // nothing at all the kernel keeps).
    Client idle(port_);
    // This client completes one request and then goes quiet, so it stalls between requests, while
    // the next two stall inside a header and inside a body.
    ASSERT_TRUE(idle.send(request("GET", "/static/app.js")));
    ASSERT_TRUE(idle.readResponse());
    Client halfHeader(port_);
    Client halfBody(port_);
    ASSERT_TRUE(halfHeader.send("GET /api/screen HTTP/1.1\r\nHo"));
    // The header promises 10 bytes and only 4 follow, so the server is left waiting for the other
    // 6.
    ASSERT_TRUE(halfBody.send(request("POST", "/api/events", {authHeader(), "Content-Length: 10"}) + "{\"ty"));
    // Waiting for the count makes sure that all three are held by the server before the next
    // request tests whether they block it.
    ASSERT_TRUE(eventually([&] { return server_->openConnections() == 3; }));

    auto response = exchange(request("GET", "/api/screen", {authHeader()}));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);

    // Each of the three must be closed by the server itself; the clients stay open until the end
    // of the test, so the count cannot fall because they left.
    for (Client* client : {&idle, &halfHeader, &halfBody}) EXPECT_TRUE(client->closedByServer());
    EXPECT_TRUE(eventually([&] { return server_->openConnections() == 0; }));
    // The half-sent event must not reach the service, not even when its connection is given up.
    EXPECT_TRUE(service_.events().empty());
}

TEST_F(ServerTest, ClientThatReadsNothingIsDroppedAfterTheWriteTimeout) {
    {
        // The inner scope closes the stream, so the whole file is flushed to disk before the
        // server is asked for it.
        std::ofstream big(dir_ / "web/big.bin", std::ios::binary);
        big << std::string(4 * 1024 * 1024, 'z');
    }
    Client reader(port_, 4096);
    std::string pipelined;
    // Eight answers of 4 MiB make 32 MiB to write. That is meant to be far more than socket
    // buffers take in, so the server's write stalls while the client leaves everything unread.
    for (int i = 0; i < 8; ++i) pipelined += request("GET", "/static/big.bin");
    ASSERT_TRUE(reader.send(pipelined));

    // While the first client's answers are stuck, another client must still be served.
    auto response = exchange(request("GET", "/api/screen", {authHeader()}));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    // The reader still holds its socket open; the server has given up on it.
    EXPECT_TRUE(eventually([&] { return server_->openConnections() == 0; }));
}

// ---- connection budgets ------------------------------------------------------

TEST_F(ServerTest, ConnectionsWithoutTheTokenShareASmallBudgetAndTheOldestGoesFirst) {
    restart([](ServerConfig& config) {
        config.maxUnauthenticatedConnections = 2;
        // Both deadlines are set far beyond the length of the test, so a connection that closes
        // early was closed for the budget and not for being slow.
        config.readTimeout = config.unauthenticatedHeaderTimeout = 10000ms;
    });
    auto first = std::make_unique<Client>(port_);
    Client second(port_);
    // Part of a header is enough for the server to take the connection in, and leaves it waiting
    // without having shown a token.
    ASSERT_TRUE(first->send("GET / HTTP/1.1\r\nHo"));
    ASSERT_TRUE(second.send("GET / HTTP/1.1\r\nHo"));
    // Both must be counted before the third client arrives; otherwise the budget might not be full
    // yet and nothing would have to give way.
    ASSERT_TRUE(eventually([&] { return server_->openUnauthenticatedConnections() == 2; }));

    // A new one at the cap closes the oldest, not itself, and is served.
    Client third(port_);
    ASSERT_TRUE(third.send(request("GET", "/")));
    auto page = third.readResponse();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_TRUE(first->closedByServer());
    // The short wait is a check that nothing happens: the second client must still be connected
    // when the 100 ms are over.
    EXPECT_FALSE(second.closedByServer(100ms)) << "the second oldest was closed too";
    // Answered while the budget is full, it is closed after its answer: its
    // client's next request comes on a new connection, whole.
    EXPECT_EQ(page->header("connection"), "close");
    EXPECT_TRUE(third.closedByServer());
    // Of the three, the first was pushed out and the third was closed after its answer, so only
    // the second still holds a place.
    EXPECT_EQ(server_->openUnauthenticatedConnections(), 1u);
}

TEST_F(ServerTest, AConnectionThatShowedTheTokenKeepsItsSlotWhateverArrivesWithoutIt) {
    restart([](ServerConfig& config) {
        // With both bounds at 2, the test can tell that they are counted separately: two
        // connections with the token and two without it may be open together.
        config.maxUnauthenticatedConnections = 2;
        config.maxConnections = 2;
        config.readTimeout = config.unauthenticatedHeaderTimeout = 10000ms;
    });
    Client page(port_);
    ASSERT_TRUE(page.send(request("GET", "/api/screen", {authHeader()})));
    // Reading the answer makes sure that the server has seen the token on this connection before
    // the crowd arrives.
    ASSERT_TRUE(page.readResponse());
    std::vector<std::unique_ptr<Client>> crowd;
    for (int i = 0; i < 10; ++i) crowd.push_back(std::make_unique<Client>(port_));
    // The most that may stay is 1 connection with the token plus 2 without it, so 3. Fewer is fine
    // too, because connections that have sent nothing may not have been taken in yet.
    ASSERT_TRUE(eventually([&] { return server_->openConnections() <= 3; }));

    // The same connection is used again. Had the crowd of ten pushed it out, this send or the read
    // after it would fail.
    ASSERT_TRUE(page.send(request("GET", "/api/screen", {authHeader()})));
    auto again = page.readResponse();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);

    // The token-bearing budget has a bound of its own: over it, 503.
    Client second(port_);
    // This takes the second and last place for connections with the token. Its answer is read
    // first so that it is surely counted when the next request comes.
    ASSERT_TRUE(second.send(request("GET", "/api/screen", {authHeader()})));
    ASSERT_TRUE(second.readResponse());
    auto refused = exchange(request("GET", "/api/screen", {authHeader()}));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_NE(refused->body.find("too many connections"), std::string::npos) << refused->body;
}

TEST_F(ServerTest, AConnectionWithoutTheTokenHasAShortDeadlineForEachHeader) {
    restart([](ServerConfig& config) {
        // The two timeouts are far apart, 5000 ms and 200 ms, so the time of a close tells which
        // of them was applied.
        config.readTimeout = 5000ms;
        config.unauthenticatedHeaderTimeout = 200ms;
    });
    Client silent(port_);
    Client trickling(port_);
    ASSERT_TRUE(trickling.send("GET / HTTP/1.1\r\nHo"));
    // A client with the token waits for its next request as long as the read timeout.
    Client kept(port_);
    ASSERT_TRUE(kept.send(request("GET", "/api/screen", {authHeader()})));
    ASSERT_TRUE(kept.readResponse());

    // Two seconds leave room for a slow machine and are still well below the 5 second read
    // timeout, so a close within them can only come from the shorter deadline.
    EXPECT_TRUE(silent.closedByServer(2000ms));
    EXPECT_TRUE(trickling.closedByServer(2000ms));
    // These 300 ms alone are longer than the 200 ms header deadline, so the connection would be
    // gone by now if that deadline still applied after the token was shown.
    EXPECT_FALSE(kept.closedByServer(300ms));
    ASSERT_TRUE(kept.send(request("GET", "/api/screen", {authHeader()})));
    auto answer = kept.readResponse();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
}

// ---- event stream ----------------------------------------------------------

std::unique_ptr<Client> openStream(uint16_t port) {
    // The token travels in the query string here and not in a header. The result of send is not
    // checked, as a failure shows up in the caller's first read. The caller owns the client and
    // ends the stream by destroying it.
    auto client = std::make_unique<Client>(port);
    client->send(rawRequest(port, "GET", "/api/stream?token=" + kToken));
    return client;
}

TEST_F(ServerTest, StreamSendsTheScreenAtOnceAndEachNewerOne) {
    auto stream = openStream(port_);
    auto head = stream->readUntil("\r\n\r\n");
    ASSERT_TRUE(head);
    // rfind with position 0 looks at the start of the string only, so this is a prefix test.
    EXPECT_EQ(head->rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_NE(head->find("Content-Type: text/event-stream\r\n"), std::string::npos);
    EXPECT_NE(head->find("no-cache"), std::string::npos);
    EXPECT_NE(head->find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);

    // A dropped stream is asked to come back soon.
    EXPECT_EQ(stream->readUntil("\n\n"), "retry: 500\n\n");
    // Nothing has been published yet: a new stream begins with the current snapshot and does not
    // wait for a change.
    EXPECT_EQ(stream->readUntil("\n\n"), "event: screen\ndata: {\"version\": 1}\n\n");
    // A snapshot printed over several lines still travels as one data line.
    service_.publish("{\n  \"version\": 2\n}");
    // Each line break became one space: the first one and the two spaces of indentation after it
    // give the three spaces before "version".
    EXPECT_EQ(stream->readUntil("\n\n"), "event: screen\ndata: {   \"version\": 2 }\n\n");
    // The stream must carry changes caused on another connection: the event posted here is what
    // leads to version 3.
    auto posted = exchange(request("POST", "/api/events", {authHeader()}, "{\"type\":\"pan\",\"dx\":3}"));
    ASSERT_TRUE(posted);
    EXPECT_EQ(stream->readUntil("\n\n"), "event: screen\ndata: {\"version\": 3}\n\n");

    // Nothing new: a comment keeps the connection known to be alive.
    EXPECT_EQ(stream->readUntil("\n\n"), ": keep-alive\n\n");
}

TEST_F(ServerTest, StreamsAreBoundedAndAGoneReaderFreesItsSlot) {
    auto first = openStream(port_);
    auto second = openStream(port_);
    // Once a stream has delivered its first screen it is surely counted, so the limit of two is
    // reached before the next one is tried.
    ASSERT_TRUE(first->readUntil("event: screen"));
    ASSERT_TRUE(second->readUntil("event: screen"));
    EXPECT_EQ(server_->openEventStreams(), 2u);

    auto refused = exchange(rawRequest(port_, "GET", "/api/stream?token=" + kToken));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);

    // Destroying the client is the only sign the server gets. It notices some time later, so the
    // count is polled and not read once.
    first.reset();
    ASSERT_TRUE(eventually([&] { return server_->openEventStreams() == 1; }));
    auto third = openStream(port_);
    EXPECT_TRUE(third->readUntil("event: screen"));

    second.reset();
    third.reset();
    // A stream takes up both a stream slot and a connection, and both have to be given back.
    EXPECT_TRUE(eventually([&] { return server_->openEventStreams() == 0 && server_->openConnections() == 0; }));
}

TEST_F(ServerTest, AClosedStreamsSlotIsFreeForAQuickReconnect) {
    // This stream keeps one of the two slots for the whole test, so each reconnect below needs the
    // single slot that the one before it has just left.
    auto held = openStream(port_);
    ASSERT_TRUE(held->readUntil("event: screen"));
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        auto stream = openStream(port_);
        auto head = stream->readUntil("\r\n\r\n");
        ASSERT_TRUE(head);
        // There is no wait between rounds. If a slot were freed late, the next stream would get a
        // 503 here in place of the 200.
        ASSERT_EQ(head->rfind("HTTP/1.1 200", 0), 0u) << *head;
        ASSERT_TRUE(stream->readUntil("event: screen"));
        // Closed, and at once the next reconnect, as a page that reloads does.
    }
}

TEST_F(ServerTest, StreamNeedsTheTokenAndTheHost) {
    auto noToken = exchange(rawRequest(port_, "GET", "/api/stream"));
    ASSERT_TRUE(noToken);
    EXPECT_EQ(noToken->status, 401);
    // The token is right this time, so the 403 can only come from the Host.
    auto badHost = exchange(rawRequest(port_, "GET", "/api/stream?token=" + kToken, {"Host: evil.example"}));
    ASSERT_TRUE(badHost);
    EXPECT_EQ(badHost->status, 403);
    // Refused requests must not use up a stream slot.
    EXPECT_EQ(server_->openEventStreams(), 0u);
}

TEST_F(ServerTest, StopEndsOpenStreamsAndConnections) {
    auto stream = openStream(port_);
    ASSERT_TRUE(stream->readUntil("event: screen"));
    Client silent(port_);
    // An unfinished request line leaves this connection in the middle of a read when the server
    // stops, while the stream is one that the server writes to.
    silent.send("GET / HT");
    server_->stop();
    EXPECT_TRUE(stream->closedByServer());
    EXPECT_TRUE(silent.closedByServer());
    // Stopping a second time must do no harm. After it the port no longer accepts, so the late
    // client cannot even connect.
    server_->stop();
    Client late(port_);
    EXPECT_FALSE(late.connected());
}

// ---- starting ----------------------------------------------------------------

TEST_F(ServerTest, PageURLCarriesTheAddressPortAndToken) {
    // The token stands after the "#". Browsers keep that part to themselves and do not send it in
    // the request for the page.
    EXPECT_EQ(server_->pageURL(), "http://127.0.0.1:" + std::to_string(port_) + "/#token=" + kToken);
}

TEST_F(ServerTest, StartFailsClearlyWhenItCannotListen) {
    ServerConfig taken = baseConfig();
    taken.port = port_;
    // The fixture's server already listens on this port, so the second one cannot bind it. Both
    // share a service, as only starting matters here.
    HttpServer second(taken, service_);
    try {
        second.start();
        FAIL() << "a second server started on a taken port";
    } catch (const std::runtime_error& e) {
        // The message has to name the address and port, so that a user can see what is taken.
        EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(port_)), std::string::npos) << e.what();
    }

    ServerConfig named = baseConfig();
    // The bind address must be numeric: even a name that would resolve is refused at start.
    named.bindAddress = "localhost";
    EXPECT_THROW(HttpServer(named, service_).start(), std::runtime_error);
    ServerConfig noToken = baseConfig();
    noToken.token.clear();
    // Without a token the server must not start at all.
    EXPECT_THROW(HttpServer(noToken, service_).start(), std::runtime_error);
}

TEST(RandomToken, Is32HexDigitsAndDiffersEachTime) {
    const std::string a = randomToken(), b = randomToken();
    // regex_match has to cover the whole string, so the pattern fixes the length as well as the
    // digits.
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{32}"))) << a;
    EXPECT_NE(a, b);
}

TEST(OpenInBrowser, StartsTheBrowserCommandWithTheURLAndNeverThrows) {
    // mkdtemp replaces the X characters in place, so the path is taken from pattern only after the
    // call.
    std::string pattern = (std::filesystem::temp_directory_path() / "lardera-browser-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path dir = pattern;
    const auto script = dir / "browser";
    const auto seen = dir / "seen";
    {
        std::ofstream out(script);
        // The script writes each argument with a "|" after it, which shows where arguments begin
        // and end. It writes to a temporary name and then renames, so once the file exists it is
        // complete and can be read at once.
        out << "#!/bin/sh\nprintf '%s|' \"$@\" > '" << seen.string() << ".tmp' && mv '" << seen.string() << ".tmp' '"
            << seen.string() << "'\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const std::string url = "http://127.0.0.1:1/#token=x";

    const char* saved = std::getenv("BROWSER");
    // The value is copied because the pointer from getenv may no longer be valid after setenv.
    const std::string previous = saved ? saved : "";
    // BROWSER may hold several commands separated by colons, with %s standing for the address.
    // Here the first has an option of its own and the second must not be needed.
    setenv("BROWSER", (script.string() + " --new-window %s:/usr/bin/other").c_str(), 1);
    openInBrowser(url);
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(seen); }));
    std::ifstream in(seen);
    std::string args;
    std::getline(in, args);
    // The address arrives as one argument in the place of %s, and the colons inside it have not
    // split it.
    EXPECT_EQ(args, "--new-window|" + url + "|");

    // The second case is a command that does not exist: the failure must not reach the caller as
    // an exception.
    setenv("BROWSER", (dir / "no-such-browser").c_str(), 1);
    EXPECT_NO_THROW(openInBrowser(url));
    if (saved) setenv("BROWSER", previous.c_str(), 1);
    else unsetenv("BROWSER");
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// The address with the token goes into a file only the user reads, and the
// browser is started on that file: the token is on no command line.
TEST(OpenInBrowser, AnAddressWithATokenGoesThroughAFileOnlyTheUserReads) {
    std::string pattern = (std::filesystem::temp_directory_path() / "lardera-opener-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path dir = pattern;
    const auto script = dir / "browser";
    const auto seen = dir / "seen";
    {
        std::ofstream out(script);
        // The script records its arguments as in the test above, again with a rename, so that a
        // half-written file is never read.
        out << "#!/bin/sh\nprintf '%s|' \"$@\" > '" << seen.string() << ".tmp' && mv '" << seen.string() << ".tmp' '"
            << seen.string() << "'\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const std::string token = "0123456789abcdef0123456789abcdef";
    // The quote, angle brackets and ampersand are there to test the escaping when the address is
    // put into the page.
    const std::string url = "http://127.0.0.1:1/?a=\"<b>&c#token=" + token;

    // nullopt keeps a variable that was not set apart from one set to an empty value, so the end
    // of the test can restore either state.
    auto keep = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        return std::string(value);
    };
    const auto savedBrowser = keep("BROWSER"), savedRuntime = keep("XDG_RUNTIME_DIR"), savedTemp = keep("TMPDIR");
    setenv("BROWSER", script.c_str(), 1);
    // The private directory stands in for the user's runtime folder, so the file must appear there
    // and is removed with it.
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    const std::filesystem::path opener = openThroughFile(url);
    ASSERT_FALSE(opener.empty());
    EXPECT_EQ(opener.parent_path(), dir);
    // Exactly read and write for the owner, 0600: one more bit for group or others fails the
    // check.
    EXPECT_EQ(std::filesystem::status(opener).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(seen); }));
    std::string args;
    std::getline(std::ifstream(seen), args);
    // BROWSER has no %s this time, and the file's address still arrives as the one argument.
    EXPECT_EQ(args, "file://" + opener.string() + "|");
    EXPECT_EQ(args.find(token), std::string::npos);
    // The page sends the browser on to the address, which cannot end the attribute it is in.
    std::stringstream page;
    page << std::ifstream(opener).rdbuf();
    // In the expected text the quote has become &quot;, <b> has become &lt;b&gt; and & has become
    // &amp;. The plain quote after the token is the one that ends the attribute.
    EXPECT_NE(page.str().find("url=http://127.0.0.1:1/?a=&quot;&lt;b&gt;&amp;c#token=" + token + "\""),
              std::string::npos)
        << page.str();

    // Nothing is started when no file can be written there.
    std::filesystem::remove(seen);
    setenv("XDG_RUNTIME_DIR", (dir / "no-such-folder").c_str(), 1);
    setenv("TMPDIR", (dir / "no-such-folder").c_str(), 1);
    EXPECT_TRUE(openThroughFile(url).empty());
    // This is expected to run out: the full 300 ms pass without the script having left its record.
    EXPECT_FALSE(eventually([&] { return std::filesystem::exists(seen); }, std::chrono::milliseconds(300)));

    // The environment belongs to the whole process, so later tests would see these values if they
    // were not put back.
    for (const auto& [name, value] : {std::pair{"BROWSER", savedBrowser}, std::pair{"XDG_RUNTIME_DIR", savedRuntime},
                                      std::pair{"TMPDIR", savedTemp}}) {
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

} // namespace
} // namespace display::testing

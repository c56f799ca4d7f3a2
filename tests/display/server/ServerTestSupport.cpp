/*
 * Gives the server tests an application, a client and a running server to work with. The fake
 * service keeps a version number and a JSON text under one mutex, and a change to them wakes the
 * threads waiting on its condition variable. The client collects received bytes in one buffer that
 * its reading methods share, so what one read leaves over is where the next begins. The fixture
 * writes a directory tree, starts the server on it, and stops the server before the tree is
 * removed.
 */
#include "ServerTestSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace display::testing {

using namespace std::chrono_literals;

// ---- FakeService ---------------------------------------------------------

DisplayService::EventAnswer FakeService::postEvent(std::string body) {
    ++calls_;
    std::lock_guard lock(mutex_);
    events_.push_back(body);
    // The body is recorded before this check, so events() lists refused bodies too. A refusal
    // leaves the version and JSON as they were and wakes no one.
    if (body == kBadEvent) return {400, "{\"error\": \"unknown event type nonsense\"}"};
    ++version_;
    // The version starts at 1, so the first accepted event answers {"version": 2}.
    json_ = "{\"version\": " + std::to_string(version_) + "}";
    changed_.notify_all();
    return {200, json_, version_};
}

namespace {
// The now text is inserted without quotes, so it must already be valid JSON. Version 3, base 1 and
// {"version": 3} give {"version": 3, "base": 1, "changes": [], "now": {"version": 3}}.
std::string fakeChangeSet(uint64_t version, uint64_t base, const std::string& now) {
    return "{\"version\": " + std::to_string(version) + ", \"base\": " + std::to_string(base) +
           ", \"changes\": [], \"now\": " + now + "}";
}
} // namespace

void FakeService::postEventFrom(std::string body, uint64_t base, std::function<void(EventAnswer)> done) {
    EventAnswer answer = postEvent(std::move(body));
    if (answer.status == 200) answer.body = fakeChangeSet(answer.version, base, answer.body);
    // Runs on the calling thread before this method returns, with the mutex already released by
    // postEvent, so the callback may call the service again.
    done(std::move(answer));
}

// Answers at once whatever base is, even when nothing is newer. Going through snapshot() makes it
// count as one call.
void FakeService::changesSince(uint64_t base, std::function<void(SnapshotText)> done) {
    SnapshotText now = snapshot();
    done({now.version, fakeChangeSet(now.version, base, now.json)});
}

DisplayService::SnapshotText FakeService::snapshot() {
    ++calls_;
    std::lock_guard lock(mutex_);
    return {version_, json_};
}

std::string FakeService::console(uint64_t since) {
    ++calls_;
    lastSince_ = since;
    return "{\"lines\": [\"Hello\", \"World\"]}";
}

uint64_t FakeService::waitForVersion(uint64_t afterVersion, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Remembering the count under the lock means a wake-up counts from here on, and one that came
    // earlier does not end this wait.
    const uint64_t wakeups = wakeups_;
    changed_.wait_for(lock, timeout, [&] { return version_ > afterVersion || wakeups_ != wakeups; });
    // After a timeout or a wake-up this may still equal afterVersion, so the caller has to
    // compare.
    return version_;
}

void FakeService::wakeWaiters() {
    std::lock_guard lock(mutex_);
    ++wakeups_;
    changed_.notify_all();
}

// The text is stored as given while the counter moves on its own: publishing a text that says
// version 7 on a fresh service sets version_ to 2.
void FakeService::publish(std::string json) {
    std::lock_guard lock(mutex_);
    ++version_;
    json_ = std::move(json);
    changed_.notify_all();
}

void FakeService::tick() {
    std::lock_guard lock(mutex_);
    ++version_;
    json_ = "{\"version\": " + std::to_string(version_) + ", \"why\": \"timer\"}";
    changed_.notify_all();
}

std::vector<std::string> FakeService::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

// ---- Client --------------------------------------------------------------

Client::Client(uint16_t port, int receiveBuffer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    // Set before connect, because TCP agrees on window scaling during the handshake. A small
    // buffer makes a client that does not read stall the server sooner.
    if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect resets fd_ to -1, which is what connected() reports on.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) close();
}

Client::~Client() { close(); }

void Client::close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second call harmless, which matters because the destructor closes again. Bytes
    // already in pending_ stay readable.
    fd_ = -1;
}

void Client::finishSending() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

uint16_t Client::localPort() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

bool Client::send(const std::string& data, std::chrono::milliseconds patience) {
    size_t sent = 0;
    while (sent < data.size()) {
        pollfd p{fd_, POLLOUT, 0};
        // The wait starts anew on each round, so patience limits one stall and not the whole
        // transfer.
        if (::poll(&p, 1, static_cast<int>(patience.count())) <= 0) return false;
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test process. MSG_DONTWAIT makes the call take what fits, leaving all
        // waiting to poll.
        const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool Client::fill(std::chrono::steady_clock::time_point deadline) {
    if (fd_ < 0 || eof_) return false;
    // Past the deadline it still looks once without waiting.
    const auto left = std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                 deadline - std::chrono::steady_clock::now()));
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[8192];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    // Zero is an orderly close and a negative result an error such as a reset; both end reading
    // for good.
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    pending_.append(chunk, static_cast<size_t>(n));
    return true;
}

std::optional<std::string> Client::readUntil(const std::string& needle, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    size_t at;
    // The buffer is searched before the socket is read, so text that has already arrived is found
    // even after the server closed. On failure the buffer is kept.
    while ((at = pending_.find(needle)) == std::string::npos)
        if (!fill(deadline)) return std::nullopt;
    std::string out = pending_.substr(0, at + needle.size());
    pending_.erase(0, at + needle.size());
    return out;
}

std::optional<Response> Client::readResponse(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto head = readUntil("\r\n\r\n", timeout);
    // The shortest usable start is "HTTP/1.1 200": nine characters up to the code, then its three
    // digits, twelve in all.
    if (!head || head->rfind("HTTP/1.", 0) != 0 || head->size() < 12) return std::nullopt;
    Response response;
    response.status = std::atoi(head->substr(9, 3).c_str());
    size_t line = head->find("\r\n") + 2;
    // The head ends in an empty line, so the last two characters are its line break and the loop
    // stops in front of them.
    while (line < head->size() - 2) {
        const size_t end = head->find("\r\n", line);
        const std::string field = head->substr(line, end - line);
        const size_t colon = field.find(':');
        std::string name = field.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = colon == std::string::npos ? "" : field.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // A repeated header keeps its last value.
        response.headers[name] = value;
        line = end + 2;
    }
    const std::string length = response.header("content-length");
    // Without a Content-Length the body stays empty and the bytes after the head wait in pending_,
    // where readUntil can pick them up.
    if (!length.empty()) {
        const size_t size = std::stoul(length);
        // Uses the deadline set before the head was read, so head and body share one timeout.
        while (pending_.size() < size)
            if (!fill(deadline)) return std::nullopt;
        response.body = pending_.substr(0, size);
        pending_.erase(0, size);
    }
    return response;
}

bool Client::closedByServer(std::chrono::milliseconds timeout, std::string* rest) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Ends on the deadline as well as on a close; eof_ tells the two apart.
    while (fill(deadline)) {
    }
    if (rest) *rest += pending_;
    pending_.clear();
    return eof_;
}

// ---- helpers -------------------------------------------------------------

std::string rawRequest(uint16_t port, const std::string& method, const std::string& target,
                       const std::vector<std::string>& headers, const std::string& body) {
    std::string out = method + " " + target + " HTTP/1.1\r\n";
    bool hasHost = false, hasLength = false;
    for (const auto& header : headers) {
        // "No-Host" is a marker that suppresses the default Host line and is itself left out of
        // the request.
        if (header.rfind("Host:", 0) == 0 || header == "No-Host") hasHost = true;
        // A length or transfer encoding from the caller is kept as it is, even if it disagrees
        // with the body.
        if (header.rfind("Content-Length:", 0) == 0 || header.rfind("Transfer-Encoding:", 0) == 0) hasLength = true;
    }
    if (!hasHost) out += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    for (const auto& header : headers)
        if (header != "No-Host") out += header + "\r\n";
    if (!body.empty() && !hasLength) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return out + "\r\n" + body;
}

std::string authHeader() { return "Authorization: Bearer " + kToken; }

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        // Checked after the condition, so the condition runs at least once even with a zero
        // timeout.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// ---- ServerTest ----------------------------------------------------------

namespace {

void writeFile(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

} // namespace

ServerConfig ServerTest::baseConfig() const {
    ServerConfig config;
    // Port 0 lets the system pick a free one; restart() stores the number start() returns.
    config.port = 0;
    config.token = kToken;
    config.webRoot = dir_ / "web";
    config.staticMounts = {{"vendor/lib/", dir_ / "vendor"}};
    config.assetsRoot = dir_ / "assets";
    config.readTimeout = 300ms;
    config.writeTimeout = 300ms;
    config.keepAliveInterval = 200ms;
    config.maxEventStreams = 2;
    config.maxConnections = 16;
    return config;
}

void ServerTest::SetUp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lardera-http-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs the string's own writable
    // buffer.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Lies beside web/, vendor/ and assets/, so no served root contains it. Its text shows up in a
    // response if a path gets out.
    writeFile(dir_ / "secret.txt", "SECRET");
    writeFile(dir_ / "web/index.html", "<!doctype html><title>Lardera</title>");
    writeFile(dir_ / "web/app.js", "console.log('page');");
    writeFile(dir_ / "web/style.css", "body {}");
    writeFile(dir_ / "web/logo.svg", "<svg/>");
    writeFile(dir_ / "web/logo.png", "\x89PNG");
    writeFile(dir_ / "web/data.json", "{}");
    writeFile(dir_ / "web/app.js.map", "{}");
    writeFile(dir_ / "web/sub/inner.txt", "inner");
    writeFile(dir_ / "web/sp ace.txt", "spaced");
    writeFile(dir_ / "web/.hidden", "hidden");
    std::filesystem::create_symlink(dir_ / "secret.txt", dir_ / "web/escape.txt");
    writeFile(dir_ / "vendor/lib.js", "vendor");
    writeFile(dir_ / "assets/Screen Shot 2015-11-29 at 9.23.17 PM.svg", "<svg id='shot'/>");
    writeFile(dir_ / "assets/whiteLogo.png", "\x89PNG logo");
    restart([](ServerConfig&) {});
}

void ServerTest::TearDown() {
    // The server uses service_ and the files, so it goes first.
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void ServerTest::restart(const std::function<void(ServerConfig&)>& adjust) {
    // The old server is gone before the new one starts. The port may change, while service_ keeps
    // its version, events and call count.
    server_.reset();
    ServerConfig config = baseConfig();
    adjust(config);
    server_ = std::make_unique<HttpServer>(config, service_);
    port_ = server_->start();
}

std::optional<Response> ServerTest::exchange(const std::string& request) {
    Client client(port_);
    if (!client.send(request)) return std::nullopt;
    return client.readResponse();
}

} // namespace display::testing

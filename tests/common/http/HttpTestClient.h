#pragma once
// A blocking HTTP client on a raw loopback socket, so a test can send exactly
// the bytes it means (a header alone, two Host fields, half a body), and a
// service whose answers a test decides.

#include "http/Server.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace webserver::testing {

struct Reply {
    int status = 0;
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string body;
    // The first with that name, "" when none.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    bool has(const std::string& name) const { return headers.count(name) > 0; }
};

// One TCP connection; every wait is bounded so a faulty server fails a test
// instead of hanging it.
class RawClient {
public:
    explicit RawClient(uint16_t port);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    bool send(const std::string& data);
    std::optional<Reply> read(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
    // True when the server closed (or reset) the connection within the timeout.
    bool closedByServer(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

private:
    bool fill(std::chrono::steady_clock::time_point deadline);
    int fd_ = -1;
    bool eof_ = false;
    std::string pending_;
};

// "METHOD TARGET HTTP/1.1" with `Host: host` unless `headers` holds a Host line
// (or "No-Host"), and a Content-Length for a body.
std::string rawRequest(const std::string& host, const std::string& method, const std::string& target,
                       const std::vector<std::string>& headers = {}, const std::string& body = {});

bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

} // namespace webserver::testing

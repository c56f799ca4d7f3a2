#pragma once
// The one place where the backend client's requests leave the process. The
// client builds and runs without sockets when no transport is made: offline,
// in headless replays and in a browser build that brings its own.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct HttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

struct HttpTimeouts {
    std::chrono::milliseconds connect{2000};
    std::chrono::milliseconds total{5000};
};

struct HttpResult {
    enum class Outcome {
        Answered,          // the server sent a status line; `status` holds it (0 when the
                           // transport may not see it, with `detail` saying why)
        TimedOut,
        ConnectionFailed,  // refused, reset, unreachable or an unreadable answer
        Abandoned,         // the caller asked to stop before the exchange ended
        Failed,            // anything a second try cannot mend (bad TLS, bad URL)
    };
    Outcome outcome = Outcome::Failed;
    long status = 0;
    std::string detail;  // the transport's own words; never the request's headers
};

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // Blocks the calling thread for one exchange. `abandon` is polled often
    // and ends the exchange early when it answers true.
    virtual HttpResult post(const HttpRequest& request, const HttpTimeouts& timeouts,
                            const std::function<bool()>& abandon) = 0;
    // Any thread: makes a blocked post look at `abandon` now.
    virtual void interrupt() {}
};

using HttpTransportFactory = std::function<std::unique_ptr<HttpTransport>()>;

// The same exchange without blocking, for a build with no threads: the answer
// comes back on a later turn of the main run loop.
class AsyncHttpTransport {
public:
    using Done = std::function<void(HttpResult)>;
    virtual ~AsyncHttpTransport() = default;
    // Starts one exchange and returns at once; `done` is called exactly once,
    // never from inside post. One exchange at a time.
    virtual void post(const HttpRequest& request, const HttpTimeouts& timeouts, Done done) = 0;
    // Ends the exchange in flight, if any: its `done` gets Abandoned.
    virtual void cancel() = 0;
};

// HTTP and HTTPS over libcurl; initialises libcurl once per process.
std::unique_ptr<HttpTransport> makeCurlTransport();

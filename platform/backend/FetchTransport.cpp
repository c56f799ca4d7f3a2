// The WebAssembly build's transport: the browser's fetch, with the worker
// replaced by the run loop (RunLoopRequestSender). The browser sets what a
// page may not (User-Agent, Connection); a backend on another origin must
// allow the page's origin and the X- headers (CORS).

#include "backend/HttpTransport.h"
#include "backend/RunLoopRequestSender.h"
#include "json/JSON.h"
#include "uikit/RunLoop.h"

#include <emscripten/emscripten.h>

#include <map>

namespace {

// What the page's side answers: 0 answered, 1 timed out, 2 no connection,
// 3 abandoned, 4 a redirect (never followed).
enum FetchOutcome { kAnswered = 0, kTimedOut = 1, kNoConnection = 2, kAbandoned = 3, kRedirected = 4 };

// clang-format off
EM_JS(void, lardera_fetch_start, (int id, const char* url, const char* headers, const char* body, int timeoutMs), {
    var fetches = Module["larderaFetches"] || (Module["larderaFetches"] = {});
    var controller = new AbortController();
    var timedOut = false;
    var timer = setTimeout(function() { timedOut = true; controller.abort(); }, timeoutMs);
    fetches[id] = controller;
    var finish = function(outcome, status) {
        clearTimeout(timer);
        delete fetches[id];
        _lardera_fetch_done(id, outcome, status);
    };
    var request;
    try {
        request = fetch(UTF8ToString(url), {
            method: "POST", headers: JSON.parse(UTF8ToString(headers)), body: UTF8ToString(body),
            signal: controller.signal, redirect: "manual", credentials: "omit", cache: "no-store",
            referrerPolicy: "no-referrer"
        });
    } catch (e) {
        setTimeout(function() { finish(2, 0); }, 0);
        return;
    }
    request.then(function(response) {
        if (response.type === "opaqueredirect") {
            finish(4, 0);
            return;
        }
        finish(0, response.status);
        // Only the status line is read.
        if (response.body) response.body.cancel().catch(function() {});
    }, function() {
        finish(timedOut ? 1 : controller.signal.aborted ? 3 : 2, 0);
    });
});

EM_JS(void, lardera_fetch_cancel, (int id), {
    var fetches = Module["larderaFetches"];
    if (fetches && fetches[id]) fetches[id].abort();
});
// clang-format on

std::map<int, AsyncHttpTransport::Done>& exchanges()
{
    static std::map<int, AsyncHttpTransport::Done> open;
    return open;
}

class FetchTransport : public AsyncHttpTransport {
public:
    ~FetchTransport() override { cancel(); }

    void post(const HttpRequest& request, const HttpTimeouts& timeouts, Done done) override
    {
        json::Value headers = json::Value::object();
        for (const auto& [name, value] : request.headers)
            headers.set(name, value);
        id_ = next_++;
        exchanges()[id_] = std::move(done);
        // A browser has no connect timeout of its own: the total one covers the connection.
        lardera_fetch_start(id_, request.url.c_str(), headers.dump().c_str(), request.body.c_str(),
                            static_cast<int>(timeouts.total.count()));
    }

    void cancel() override
    {
        if (id_ && exchanges().count(id_))
            lardera_fetch_cancel(id_);
    }

private:
    static inline int next_ = 1;
    int id_ = 0;
};

} // namespace

extern "C" EMSCRIPTEN_KEEPALIVE void lardera_fetch_done(int id, int outcome, int status)
{
    auto it = exchanges().find(id);
    if (it == exchanges().end())
        return;
    auto done = std::move(it->second);
    exchanges().erase(it);
    HttpResult result;
    result.status = status;
    switch (outcome) {
    case kAnswered: result.outcome = HttpResult::Outcome::Answered; break;
    case kTimedOut: result.outcome = HttpResult::Outcome::TimedOut; break;
    case kNoConnection:
        result.outcome = HttpResult::Outcome::ConnectionFailed;
        result.detail = "the browser could not reach the backend";
        break;
    case kAbandoned: result.outcome = HttpResult::Outcome::Abandoned; break;
    case kRedirected:
        // Refused as any other 3xx is; the browser does not show which one.
        result.outcome = HttpResult::Outcome::Answered;
        result.detail = "a redirect (not followed)";
        break;
    default: result.outcome = HttpResult::Outcome::Failed; break;
    }
    // On a turn of the run loop, as every other answer from outside.
    RunLoop::main().post([done = std::move(done), result] { done(result); });
}

std::unique_ptr<RequestQueue> makeRequestQueue()
{
    return std::make_unique<RunLoopRequestSender>([] { return std::make_unique<FetchTransport>(); });
}

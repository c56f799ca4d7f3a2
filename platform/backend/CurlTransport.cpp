/*
 * Sends one POST at a time through libcurl and reports how it ended. Each post makes its own easy
 * handle and runs it on the transport's multi handle, which lives as long as the transport and
 * lets interrupt wake a waiting post from another thread. The calling thread blocks in a loop that
 * advances the transfer, asks abandon and waits briefly. Afterwards the result is read from the
 * multi handle's messages and mapped to an outcome. Two posts must not run on one transport at
 * once, because they would share the multi handle.
 */
#include "backend/HttpTransport.h"

#include <curl/curl.h>

#include <mutex>
#include <stdexcept>

namespace {

void initialiseCurlOnce()
{
    static std::once_flag once;
    // If the initialisation throws, call_once leaves the flag unset, so the next transport tries
    // again.
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("libcurl could not be initialised");
    });
}

// The answer's body is never examined; without this libcurl would copy it to
// standard output, which belongs to the application's console.
size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Separates timeouts and connection trouble from other failures. A code not listed ends as Failed,
// for example a certificate that does not verify.
HttpResult::Outcome outcomeOf(CURLcode code)
{
    switch (code) {
    case CURLE_OK:
        return HttpResult::Outcome::Answered;
    case CURLE_OPERATION_TIMEDOUT:
        return HttpResult::Outcome::TimedOut;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:  // the scheme was checked, so: an answer that is not HTTP
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return HttpResult::Outcome::ConnectionFailed;
    default:
        return HttpResult::Outcome::Failed;
    }
}

class CurlTransport final : public HttpTransport {
public:
    CurlTransport()
    {
        initialiseCurlOnce();
        multi_ = curl_multi_init();
        if (!multi_)
            throw std::runtime_error("libcurl could not make a transfer handle");
    }
    ~CurlTransport() override { curl_multi_cleanup(multi_); }
    CurlTransport(const CurlTransport&) = delete;
    CurlTransport& operator=(const CurlTransport&) = delete;

    HttpResult post(const HttpRequest& request, const HttpTimeouts& timeouts,
                    const std::function<bool()>& abandon) override
    {
        HttpResult result;
        // Asked before anything is set up, so a request already given up opens no connection.
        if (abandon()) {
            result.outcome = HttpResult::Outcome::Abandoned;
            return result;
        }
        std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
        if (!easy) {
            result.detail = "libcurl could not make a request handle";
            return result;
        }
        // The easy handle only borrows this list, so it must live until the transfer is over.
        std::unique_ptr<curl_slist, ListDeleter> headers;
        auto addHeader = [&headers](const std::string& line) {
            curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
            // Append returns the head of the list, usually the pointer already owned. Releasing
            // first keeps reset from freeing the list it is about to hold. On null the old list is
            // untouched and stays owned.
            if (grown) {
                (void)headers.release();
                headers.reset(grown);
            }
        };
        for (const auto& [name, value] : request.headers)
            addHeader(name + ": " + value);
        // A body over 1 KiB would otherwise wait for a "100 Continue" first.
        addHeader("Expect:");

        char errorText[CURL_ERROR_SIZE] = {};
        CURL* h = easy.get();
        curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // libcurl does not copy the body here; the request outlives the transfer because post
        // blocks. The explicit size on the next line lets the body contain zero bytes.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.total.count()));
        // Keeps libcurl from using signals for timeouts, which would be unsuitable in a program
        // with several threads.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        // A redirect is returned as an answer with its own 3xx status. Following it would repeat
        // the request's headers, keys included, to another address.
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        // Loopback addresses are reached directly even when the environment names a proxy.
        curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.0/8,::1");
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discardBody);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
        curl_easy_setopt(h, CURLOPT_USERAGENT, "Lardera");

        if (curl_multi_add_handle(multi_, h) != CURLM_OK) {
            result.detail = "libcurl could not start the request";
            return result;
        }
        bool abandoned = false;
        for (;;) {
            int running = 0;
            // Zero running transfers means this one has ended, well or badly; the messages read
            // below tell which.
            if (curl_multi_perform(multi_, &running) != CURLM_OK || running == 0)
                break;
            if (abandon()) {
                abandoned = true;
                break;
            }
            // Short waits keep a shutdown's deadline prompt even without a wake-up.
            curl_multi_poll(multi_, nullptr, 0, 50, nullptr);
        }
        CURLcode code = CURLE_OK;
        bool finished = false;
        int left = 0;
        // Results must be collected before the handle is removed, since removal discards its
        // pending message.
        while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == h) {
                code = message->data.result;
                finished = true;
            }
        }
        // Also stops a transfer that was abandoned midway, and must come before the easy handle is
        // cleaned up.
        curl_multi_remove_handle(multi_, h);

        if (abandoned && !finished) {
            result.outcome = HttpResult::Outcome::Abandoned;
            return result;
        }
        if (!finished) {
            result.detail = "libcurl stopped without an answer";
            return result;
        }
        result.outcome = outcomeOf(code);
        if (code == CURLE_OK) {
            curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
            // Status 0 means no HTTP response code arrived, so success from libcurl alone does not
            // count as an answer.
            if (result.status == 0)
                result.outcome = HttpResult::Outcome::ConnectionFailed;
        } else {
            // The error buffer holds the more specific text, but libcurl may leave it empty; then
            // the general text for the code is used.
            result.detail = errorText[0] ? errorText : curl_easy_strerror(code);
        }
        return result;
    }

    // Only ends the current wait. The loop then asks abandon again, so abandon must already return
    // true for the post to stop.
    void interrupt() override { curl_multi_wakeup(multi_); }

private:
    CURLM* multi_ = nullptr;
};

} // namespace

std::unique_ptr<HttpTransport> makeCurlTransport() { return std::make_unique<CurlTransport>(); }

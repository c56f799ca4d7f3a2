/*
 * Delivers batches of push requests through one libcurl multi handle and reports one result for
 * each. Impl::send first sets aside requests the policy or the header checks refuse, then keeps up
 * to `parallel` transfers going: start fills a slot and adds it, finish reads the outcome and
 * returns the slot to the idle list. Slots and connections outlive a batch and are reused by the
 * next. Each new connection passes through openSocket, which judges the resolved address. No lock
 * guards this shared state, so calls on one sender must not overlap.
 */
#include "push/PushSender.h"

#include "push/PushAddress.h"
#include "push/PushEndpoint.h"

#include <curl/curl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <stdexcept>

namespace backend {

namespace {

// Runs once per process, whatever the number of senders. If it throws, call_once leaves the flag
// unset and the next sender tries again.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("libcurl did not start");
    });
}

// Header lines that are the same for every request; curl only reads them.
char kContentEncoding[] = "Content-Encoding: aes128gcm";
// These are writable arrays because curl_slist holds a char*, not a const one.
char kContentType[] = "Content-Type: application/octet-stream";
// An empty Expect: a push body is small, and waiting for 100 Continue costs a round trip.
char kNoExpect[] = "Expect:";

// Case-sensitive, and an exact match also means nothing else, such as a line break, can get into
// the Urgency line.
bool validUrgency(std::string_view urgency) {
    return urgency == "very-low" || urgency == "low" || urgency == "normal" || urgency == "high";
}

// Refuses control characters, tab included: a CR or LF in the value would end the header line and
// begin another. The cast matters, as bytes from 0x80 up would be negative where char is signed
// and be refused with them.
bool headerSafe(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u != 0x7f;
    });
}

// Retry-After: delta-seconds, or an HTTP date (any of the three forms HTTP allows).
std::optional<std::chrono::seconds> parseRetryAfter(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (value.empty()) return std::nullopt;
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        int64_t seconds = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
        // More digits than an int64_t can hold still mean a very long wait, so a large value is
        // returned instead of none.
        if (ec == std::errc::result_out_of_range) return std::chrono::seconds(INT32_MAX);
        if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
        return std::chrono::seconds(seconds);
    }
    // curl_getdate needs a terminated string, which a view does not promise.
    std::string text(value);
    time_t when = curl_getdate(text.c_str(), nullptr);
    if (when == -1) return std::nullopt;
    time_t now = std::time(nullptr);
    // A date already past gives zero, never a negative wait.
    return std::chrono::seconds(when > now ? when - now : 0);
}

// Compares family, port and IP address only; other fields, such as an IPv6 scope, are ignored.
// Both ports are in network order, so they need no conversion. `b` is full-sized storage, so only
// `a` needs a length check.
bool sameAddress(const sockaddr* a, socklen_t length, const sockaddr_storage& b) {
    if (a->sa_family != b.ss_family) return false;
    if (a->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        sockaddr_in x{}, y{};
        std::memcpy(&x, a, sizeof x);
        std::memcpy(&y, &b, sizeof y);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    if (a->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        sockaddr_in6 x{}, y{};
        std::memcpy(&x, a, sizeof x);
        std::memcpy(&y, &b, sizeof y);
        return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
    }
    return false;
}

// Reports every byte as taken, since a smaller count would make libcurl abort the transfer.
// Without a write callback libcurl would print the body to standard output.
size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

} // namespace

// Holds all that lasts from one batch to the next: the multi handle with its connection cache, and
// the slots.
struct PushSender::Impl {
    // One reusable easy handle with the buffers it points into. libcurl keeps raw pointers to the
    // slot, its error buffer and its header list, so a slot must never move or be freed before its
    // handle is cleaned up.
    struct Slot {
        Impl* impl = nullptr;
        CURL* easy = nullptr;
        size_t index = 0;
        // The current request goes to the test service; openSocket picks its rule by this.
        bool test = false;
        bool testCA = false;  // CAINFO is now the test service's
        std::string refusedWhy;  // set when the connection's address was refused
        std::string ttl, urgency, authorization;  // whole header lines, reused
        // In order: TTL, Urgency, Content-Encoding, Content-Type, Authorization, Expect. Entries
        // 0, 1 and 4 change with each request, the others are set once in makeSlot.
        std::array<curl_slist, 6> headers{};
        char error[CURL_ERROR_SIZE] = {};
    };

    PushEndpointPolicy policy;
    size_t parallel;
    std::optional<PushEndpoint> testService;
    sockaddr_storage testAddress{};
    std::string testCA;
    const char* defaultCA = nullptr;
    CURLM* multi = nullptr;
    // Owns every slot made; unique_ptr keeps their addresses fixed while the vector grows.
    std::vector<std::unique_ptr<Slot>> slots;
    // Slots with no transfer in progress, pointing into `slots`.
    std::vector<Slot*> idle;

    // At least one transfer must be allowed: with zero, the loop in send would start nothing and
    // never end.
    Impl(PushEndpointPolicy p, size_t n) : policy(std::move(p)), parallel(std::max<size_t>(n, 1)) {
        globalInit();
        testService = loopbackTestService(policy.testPushService);
        if (testService) {
            // Builds the one address openSocket will accept for the test service, with the port in
            // network order as libcurl supplies it.
            if (testService->host == "127.0.0.1") {
                sockaddr_in v4{};
                v4.sin_family = AF_INET;
                v4.sin_port = htons(testService->port);
                v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                std::memcpy(&testAddress, &v4, sizeof v4);
            } else {
                sockaddr_in6 v6{};
                v6.sin6_family = AF_INET6;
                v6.sin6_port = htons(testService->port);
                v6.sin6_addr = in6addr_loopback;
                std::memcpy(&testAddress, &v6, sizeof v6);
            }
            testCA = policy.testCA.string();
        }
        // Remembered so that start can put the normal authority back on a handle that last served
        // the test service.
        defaultCA = curl_version_info(CURLVERSION_NOW)->cainfo;
        multi = curl_multi_init();
        if (!multi) throw std::runtime_error("libcurl multi handle");
        // HTTP/1.1 on kept connections, not HTTP/2: this libcurl (7.88) ends
        // every HTTP/2 transfer with a RST_STREAM (STREAM_CLOSED) of its own,
        // sent when the transfer is done, after the stream has already closed
        // normally; no option (PIPEWAIT, stream limits, fresh handles) avoids
        // it. Push services guard against rapid resets: after about a thousand
        // on one connection they send GOAWAY and refuse the streams in flight,
        // requests they had already taken, and libcurl then sends those again.
        // The browsers' push services all take HTTP/1.1, and one request at a
        // time on each of a few kept connections still answers far more than
        // ten thousand a second.
        curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
        // Room in the connection cache for every connection a full batch opens.
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(std::max<size_t>(parallel, 16)));
        // Few connections to one push service: requests beyond them wait in
        // libcurl for one to be free rather than open a connection (and a TLS
        // handshake) each. The plain-http test service is only ever loopback
        // in tests: no cap there.
        bool plainTest = testService && testService->scheme == "http";
        // Rounds up to one connection per 50 parallel requests, with a minimum of two: 256 gives
        // (256 + 49) / 50 = 6, and 100 gives 2. The option belongs to the multi handle, so a
        // plain-http test service lifts the cap for all hosts.
        if (!plainTest)
            curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(std::max<size_t>(2, (parallel + 49) / 50)));
    }

    // Easy handles go before the multi handle. The slots themselves are destroyed after this body,
    // so the buffers outlive the handles using them.
    ~Impl() {
        for (auto& slot : slots) curl_easy_cleanup(slot->easy);
        curl_multi_cleanup(multi);
    }

    // libcurl calls this for each new connection with the address it is about to use, after name
    // resolution; a reused connection does not come here. Returning CURL_SOCKET_BAD fails that
    // address, and refusedWhy lets finish tell a refusal from an ordinary connection failure.
    static curl_socket_t openSocket(void* clientp, curlsocktype purpose, curl_sockaddr* address) {
        auto* slot = static_cast<Slot*>(clientp);
        if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
        if (slot->test) {
            // The test service gets an exact match instead of the range checks, which would refuse
            // its loopback address.
            if (!sameAddress(&address->addr, address->addrlen, slot->impl->testAddress)) {
                slot->refusedWhy = addressText(&address->addr, address->addrlen) + " is not the test push service";
                return CURL_SOCKET_BAD;
            }
        } else if (std::optional<std::string_view> why = addressRefusal(&address->addr, address->addrlen)) {
            slot->refusedWhy = addressText(&address->addr, address->addrlen) + " is ";
            slot->refusedWhy += *why;
            return CURL_SOCKET_BAD;
        }
        // SOCK_CLOEXEC keeps the socket from leaking into programs this process starts.
        return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    }

    // Sets the options that stay the same for the life of the handle; start sets those that vary
    // by request.
    Slot* makeSlot() {
        auto slot = std::make_unique<Slot>();
        slot->impl = this;
        slot->easy = curl_easy_init();
        if (!slot->easy) throw std::runtime_error("libcurl easy handle");
        CURL* e = slot->easy;
        bool plainTest = testService && testService->scheme == "http";
        curl_easy_setopt(e, CURLOPT_PRIVATE, slot.get());
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, slot->error);
        // Keeps libcurl from using signals for timeouts, which does not work well in a program
        // with several threads.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, plainTest ? "http,https" : "https");
        // A redirect would lead to a URL the policy has not judged, so a 3xx is simply returned as
        // the status.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        // Proxies from the environment must not carry pushes anywhere unexpected.
        curl_easy_setopt(e, CURLOPT_PROXY, "");
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 15000L);
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, discardBody);
        curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, openSocket);
        curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, slot.get());
        curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
        slot->headers[2].data = kContentEncoding;
        slot->headers[3].data = kContentType;
        slot->headers[5].data = kNoExpect;
        // Chains the array into the linked list libcurl expects, without allocating. libcurl keeps
        // the pointer, so later requests only swap the `data` fields.
        for (size_t i = 0; i + 1 < slot->headers.size(); ++i) slot->headers[i].next = &slot->headers[i + 1];
        slot->headers.back().next = nullptr;
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, slot->headers.data());
        slots.push_back(std::move(slot));
        return slots.back().get();
    }

    // The slot must not be in the multi handle. `request` has to stay alive and unchanged until
    // finish, because its body is not copied.
    void start(Slot* slot, size_t index, const PushRequest& request, const PushEndpoint& endpoint) {
        slot->index = index;
        slot->test = testService && testService->origin() == endpoint.origin();
        // Left over from the slot's previous request; a stale reason would make finish report a
        // plain connection failure as a refusal.
        slot->refusedWhy.clear();
        slot->error[0] = '\0';
        slot->ttl.assign("TTL: ");
        // A negative TTL is sent as 0.
        slot->ttl += std::to_string(std::max(request.ttlSeconds, 0));
        slot->urgency.assign("Urgency: ");
        slot->urgency += request.urgency;
        slot->authorization.assign("Authorization: ");
        slot->authorization += request.authorization;
        // Taken again for each request, since assigning a longer text may have moved the string's
        // buffer.
        slot->headers[0].data = slot->ttl.data();
        slot->headers[1].data = slot->urgency.data();
        slot->headers[4].data = slot->authorization.data();

        CURL* e = slot->easy;
        bool wantTestCA = slot->test && !testCA.empty();
        // Touches the option only when the slot changes between the test service and others.
        if (wantTestCA != slot->testCA) {
            curl_easy_setopt(e, CURLOPT_CAINFO, wantTestCA ? testCA.c_str() : defaultCA);
            slot->testCA = wantTestCA;
        }
        // libcurl copies the URL, so the temporary string may go at the end of the statement.
        curl_easy_setopt(e, CURLOPT_URL, endpoint.url().c_str());
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
        // The length is given explicitly because an encrypted body may contain zero bytes, at
        // which libcurl would otherwise stop.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        CURLMcode added = curl_multi_add_handle(multi, e);
        if (added != CURLM_OK) throw std::runtime_error(std::string("libcurl: ") + curl_multi_strerror(added));
    }

    void finish(Slot* slot, CURLcode code, PushResult& result) {
        CURL* e = slot->easy;
        // Means that an answer came, whatever its status: a 404 or 503 is reported through
        // `status`, not as an error. It is tested first, so a refused address does not matter if
        // another address of the same name worked.
        if (code == CURLE_OK) {
            long status = 0;
            curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
            result.status = static_cast<int>(status);
            curl_header* header = nullptr;
            if (curl_easy_header(e, "Retry-After", 0, CURLH_HEADER, -1, &header) == CURLHE_OK && header)
                result.retryAfter = parseRetryAfter(header->value);
        } else if (!slot->refusedWhy.empty() && code == CURLE_COULDNT_CONNECT) {
            result.refused = true;
            result.error = "refused to connect: " + slot->refusedWhy;
        } else {
            result.error = curl_easy_strerror(code);
            if (slot->error[0] != '\0') {
                result.error += ": ";
                result.error += slot->error;
            }
        }
        // A handle must leave the multi handle before it can be added again. Its connection stays
        // in the multi handle's cache for later requests.
        curl_multi_remove_handle(multi, e);
        idle.push_back(slot);
    }

    // Takes the requests by value and keeps them to the end, as the transfers point into their
    // bodies. Results stand in request order, while `each` hears of refused requests first and of
    // the others as they finish.
    std::vector<PushResult> send(std::vector<PushRequest> requests,
                                 const std::function<void(const PushResult&)>& each = nullptr) {
        std::vector<PushResult> results(requests.size());
        std::vector<std::pair<size_t, PushEndpoint>> queue;
        queue.reserve(requests.size());
        for (size_t i = 0; i < requests.size(); ++i) {
            const PushRequest& request = requests[i];
            PushResult& result = results[i];
            result.id = request.id;
            if (std::optional<std::string> why = policy.refusal(request.endpoint)) {
                result.refused = true;
                result.error = "endpoint refused: " + *why;
                if (each) each(result);
                continue;
            }
            if (!validUrgency(request.urgency) || !headerSafe(request.authorization)) {
                result.refused = true;
                result.error = "the request's Urgency or Authorization is not a header value";
                if (each) each(result);
                continue;
            }
            // The dereference holds because the policy check above returns a reason for any
            // endpoint that does not parse.
            queue.emplace_back(i, *PushEndpoint::parse(request.endpoint));
        }

        size_t next = 0, active = 0;
        // Each round fills free places, lets libcurl work, collects finished transfers and then
        // waits. `each` is called within it, so a slow callback holds up the other transfers.
        while (next < queue.size() || active > 0) {
            while (active < parallel && next < queue.size()) {
                Slot* slot = nullptr;
                if (!idle.empty()) {
                    slot = idle.back();
                    idle.pop_back();
                } else {
                    slot = makeSlot();
                }
                auto& [index, endpoint] = queue[next++];
                start(slot, index, requests[index], endpoint);
                ++active;
            }
            int running = 0;
            curl_multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg != CURLMSG_DONE) continue;
                Slot* slot = nullptr;
                curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &slot);
                // Copied before finish, which removes the handle and thereby invalidates
                // `message`.
                CURLcode code = message->data.result;
                const size_t index = slot->index;
                finish(slot, code, results[index]);
                if (each) each(results[index]);
                --active;
            }
            // Waits only when nothing more can be started; with a free place and requests left,
            // the loop goes straight on to fill it. The wait ends early on socket activity and
            // lasts a second at most.
            if (active > 0 && (next >= queue.size() || active >= parallel))
                curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        return results;
    }
};

PushSender::PushSender(PushEndpointPolicy policy, size_t parallel)
    : impl_(std::make_unique<Impl>(std::move(policy), parallel)) {}

// Defined here because unique_ptr needs the complete Impl to delete it.
PushSender::~PushSender() = default;

std::vector<PushResult> PushSender::send(std::vector<PushRequest> requests) { return impl_->send(std::move(requests)); }

// Results reach the caller through `each` alone; the returned vector is dropped. An empty function
// is allowed, as send tests it before each call.
void PushSender::send(std::vector<PushRequest> requests, const std::function<void(const PushResult&)>& each) {
    impl_->send(std::move(requests), each);
}

} // namespace backend

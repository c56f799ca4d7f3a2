/*
 * Answers the HTTP endpoints of the push backend. A request is looked up twice in one route table:
 * checkHead refuses unknown paths, wrong keys and too busy addresses from the headers alone, then
 * handle runs the route's action. handle compares no keys itself, so it must only be given
 * requests that checkHead let through. The two client writes pass their reply on to the store's
 * callback, while the other actions answer before handle returns. A BadRequest thrown by an action
 * becomes a 400, other standard exceptions a 500.
 */
#include "BackendService.h"

#include "ClientRequests.h"
#include "DeliveryWorker.h"
#include "http/RequestRules.h"
#include "json/JSON.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>

namespace backend {

namespace rules = webserver::rules;
using webserver::Request;
using webserver::Response;

namespace {

// no-store keeps lists, counts and errors out of caches. adminFile builds its successful answer
// without this helper, because its files may be cached as long as they are revalidated.
Response jsonAnswer(int status, std::string body) {
    Response res;
    res.status = status;
    res.body = std::move(body);
    res.headers.emplace_back("Cache-Control", "no-store");
    return res;
}

Response errorAnswer(int status, std::string_view why) {
    json::Value body = json::Value::object();
    body.set("error", std::string(why));
    Response res = jsonAnswer(status, body.dump());
    // HTTP wants a 401 to name a scheme, so the header goes out for a refused client key as well
    // as for a refused master key.
    if (status == 401) res.headers.emplace_back("WWW-Authenticate", "Bearer");
    return res;
}

// Retry-After is sent as a plain number of seconds: a wait of 12 seconds gives "12".
Response tooMany(std::chrono::seconds retryAfter) {
    Response res = errorAnswer(429, "too many requests; try again later");
    res.headers.emplace_back("Retry-After", std::to_string(retryAfter.count()));
    return res;
}

json::Value countsJson(const PushCounts& p) {
    json::Value v = json::Value::object();
    v.set("push", static_cast<long long>(p.id));
    v.set("alert", p.alert);
    // A push without a channel still carries the key, holding a default json::Value, so a reader
    // finds the same fields in each record.
    v.set("channel", p.channel ? json::Value(*p.channel) : json::Value());
    v.set("createdAt", isoTime(p.createdAt));
    v.set("recipients", static_cast<long long>(p.recipients));
    v.set("sent", static_cast<long long>(p.sent));
    v.set("failed", static_cast<long long>(p.failed));
    v.set("pending", static_cast<long long>(p.pending));
    v.set("gone", static_cast<long long>(p.gone));
    v.set("noProvider", static_cast<long long>(p.noProvider));
    v.set("unreachable", static_cast<long long>(p.unreachable));
    return v;
}

// The operator page loads its own files and talks to this origin, nothing else.
constexpr std::string_view kAdminPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "form-action 'none'; frame-ancestors 'none'; base-uri 'none'";

// A query's value, '+' for a space as forms write it, percent-decoded.
std::optional<std::string> queryValue(std::string_view query, std::string_view name) {
    const auto raw = rules::queryParameter(query, name);
    if (!raw) return std::nullopt;
    std::string value(*raw);
    // The plus signs are replaced before decoding, so that an encoded plus survives: "a+b%2Bc"
    // becomes "a b%2Bc" and then "a b+c". In the other order it would end as "a b c".
    std::replace(value.begin(), value.end(), '+', ' ');
    return rules::decodePathPart(value);
}

// What the client's writes answer once the store has them (or could not).
std::function<void(std::exception_ptr)> answerWhenStored(std::function<void(Response)> reply, const char* what) {
    // The text behind what is kept as a bare pointer until the store calls back, so it has to
    // outlive the request; both callers pass string literals. A null error means that the write
    // succeeded.
    return [reply = std::move(reply), what](std::exception_ptr error) {
        if (!error) return reply(jsonAnswer(200, "{\"ok\":true}"));
        try {
            // Rethrowing is how the text is read out of an exception_ptr. It goes to stderr only;
            // the client is told which record failed, not why.
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            std::cerr << "lardera-backend: " << what << " could not be stored: " << e.what() << "\n";
        }
        reply(errorAnswer(500, std::string(what) + " could not be stored"));
    };
}

} // namespace

// One row of the table in routeOf. With prefix set, a request matches when its path starts with
// path, otherwise the two must be equal. door selects the check in checkHead and action the branch
// in handle, so a new endpoint needs a row here and, for a new action, a case there.
struct BackendService::Route {
    std::string_view method;
    std::string_view path;
    bool prefix;
    Door door;
    enum class Action { PublicKey, Health, SaveInstallation, AppOpen, Installations, Stats, Push, PushStatus, Pushes, Admin } action;
};

// Wall-clock time, which can jump when the system clock is set. It is the clock the service uses
// when the constructor is given none.
int64_t nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Whole seconds go through strftime and the remainder is appended by hand, since strftime has no
// milliseconds. 1798954200007 splits into 1798954200 and 7, which gives "2027-01-03T05:30:00" and
// ".007Z". gmtime_r fills the local tm, so concurrent calls do not share a buffer.
std::string isoTime(int64_t millis) {
    const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    std::array<char, 40> text{};
    const size_t n = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &utc);
    std::array<char, 8> fraction{};
    std::snprintf(fraction.data(), fraction.size(), ".%03dZ", static_cast<int>(millis % 1000));
    return std::string(text.data(), n) + fraction.data();
}

// settings and store are held by reference and must outlive the service. deliveries may be null,
// and an empty clock is replaced by nowMillis. The admin root is made canonical once, so a
// relative path is resolved against the working directory at construction; weakly_canonical
// accepts a folder that does not exist.
BackendService::BackendService(const BackendSettings& settings, Store& store, std::string vapidPublicKey,
                               std::filesystem::path adminRoot, DeliveryWorker* deliveries,
                               std::function<int64_t()> clock)
    : settings_(settings),
      store_(store),
      vapidPublicKey_(std::move(vapidPublicKey)),
      adminRoot_(std::filesystem::weakly_canonical(adminRoot)),
      deliveries_(deliveries),
      clock_(clock ? std::move(clock) : std::function<int64_t()>(nowMillis)),
      perInstallation_(settings.perInstallation),
      perAddress_(settings.perAddress) {
    policy_.pushServices = settings.pushServices;
    policy_.testPushService = settings.testPushService;
    policy_.testCA = settings.testPushCA;
}

const BackendService::Route* BackendService::routeOf(const Request& request, bool& pathKnown) {
    using A = Route::Action;
    // The table is static because callers keep a pointer to one of its rows after the return.
    static const std::array<Route, 11> kRoutes{{
        {"GET", "/web-push/public-key", false, Door::Open, A::PublicKey},
        {"GET", "/health", false, Door::Open, A::Health},
        {"POST", "/installations", false, Door::Client, A::SaveInstallation},
        {"POST", "/events/app-open", false, Door::Client, A::AppOpen},
        {"GET", "/installations", false, Door::Operator, A::Installations},
        {"GET", "/stats", false, Door::Operator, A::Stats},
        {"POST", "/push", false, Door::Operator, A::Push},
        {"GET", "/push/", true, Door::Operator, A::PushStatus},
        {"GET", "/pushes", false, Door::Operator, A::Pushes},
        {"GET", "/admin/", true, Door::Open, A::Admin},
        {"GET", "/admin", false, Door::Open, A::Admin},
    }};
    pathKnown = false;
    for (const Route& route : kRoutes) {
        const bool matches = route.prefix ? request.path.starts_with(route.path) : request.path == route.path;
        if (!matches) continue;
        pathKnown = true;
        // A row with the right path but another method does not end the search: GET /installations
        // passes the POST row first and matches a later one. DELETE /installations matches
        // neither, so the result is null with pathKnown true, which the callers answer with 405
        // instead of 404.
        if (request.method == route.method) return &route;
    }
    return nullptr;
}

// nullopt admits the request; a Response is the refusal to send. The checks need only the method,
// path, headers and peer address, so the body plays no part here.
std::optional<Response> BackendService::checkHead(const Request& head) {
    bool pathKnown = false;
    const Route* route = routeOf(head, pathKnown);
    if (!route) return pathKnown ? errorAnswer(405, "method not allowed") : errorAnswer(404, "no such endpoint");
    switch (route->door) {
    case Door::Open: return std::nullopt;
    case Door::Client: {
        const std::string* application = head.header("x-application-id");
        const std::string* key = head.header("x-client-key");
        // Both are compared whatever the first gave, so the time tells nothing.
        const bool applicationOk = rules::sameSecret(application ? *application : "", settings_.applicationId);
        const bool keyOk = rules::sameSecret(key ? *key : "", settings_.clientKey);
        // The single & combines two finished results without a branch that would depend on the
        // first.
        if (!(applicationOk & keyOk)) return errorAnswer(401, "wrong or missing X-Application-Id and X-Client-Key");
        // The address is charged only after the keys matched, so requests with wrong keys take
        // nothing from its allowance.
        if (perAddress_.enabled())
            if (auto refusal = limited(perAddress_, head.peerAddress)) return refusal;
        return std::nullopt;
    }
    case Door::Operator: {
        const std::string* authorization = head.header("authorization");
        if (!authorization || !rules::bearerTokenMatches(*authorization, settings_.masterKey))
            return errorAnswer(401, "this endpoint needs Authorization: Bearer and the master key");
        return std::nullopt;
    }
    }
    // Each Door returns inside the switch. A new Door needs its own case there, because nullopt at
    // this point means admitted.
    return std::nullopt;
}

size_t BackendService::bodyLimit(const Request& head) const {
    // Both limits are 16384 bytes at present; the choice by path lets the operator's limit change
    // without touching the client's.
    return head.path == "/push" ? kMaxOperatorBodyBytes : kMaxClientBodyBytes;
}

// An empty result means the request may go on, so callers can write the check as one if statement
// and send whatever it holds.
std::optional<Response> BackendService::limited(RateLimiter& limiter, std::string_view key) {
    const auto verdict = limiter.take(key);
    if (verdict.allowed) return std::nullopt;
    return tooMany(verdict.retryAfter);
}

void BackendService::handle(Request request, std::function<void(Response)> reply) {
    bool pathKnown = false;
    // routeOf depends only on method and path, so this finds the row that checkHead judged.
    const Route* route = routeOf(request, pathKnown);
    if (!route) return reply(errorAnswer(pathKnown ? 405 : 404, pathKnown ? "method not allowed" : "no such endpoint"));
    using A = Route::Action;
    try {
        switch (route->action) {
        case A::PublicKey: return reply(publicKey());
        case A::Health: {
            // The version itself is not used. The call is there to reach the store: if it throws,
            // the handler below answers 500 instead of ok.
            store_.schemaVersion();
            return reply(jsonAnswer(200, "{\"ok\":true}"));
        }
        case A::SaveInstallation: return saveInstallation(request, reply);
        case A::AppOpen: return recordAppOpen(request, reply);
        case A::Installations: return reply(listInstallations(request));
        case A::Stats: return reply(stats());
        case A::Push: return reply(sendPush(request));
        case A::PushStatus: return reply(pushStatus(request));
        case A::Pushes: return reply(recentPushes());
        case A::Admin: return reply(adminFile(request));
        }
    } catch (const BadRequest& e) {
        // The text of a BadRequest is meant for the caller and is sent back. The text of other
        // exceptions goes to stderr, and the client gets a fixed sentence.
        return reply(errorAnswer(400, e.what()));
    } catch (const std::exception& e) {
        std::cerr << "lardera-backend: " << request.method << " " << request.path << " failed: " << e.what() << "\n";
        return reply(errorAnswer(500, "the service could not answer; nothing was stored"));
    }
}

void BackendService::saveInstallation(Request& request, std::function<void(Response)>& reply) {
    // The limiter's key is the installation id inside the body, so parsing comes first, and a body
    // that fails to parse throws before anything is charged. reply is moved only in the last step,
    // since a refusal still needs it.
    InstallationUpdate update = parseInstallation(request.body, policy_);
    if (auto refusal = limited(perInstallation_, update.installationId)) return reply(*refusal);
    store_.saveInstallation(std::move(update), clock_(), answerWhenStored(std::move(reply), "the installation"));
}

void BackendService::recordAppOpen(Request& request, std::function<void(Response)>& reply) {
    AppOpen open = parseAppOpen(request.body);
    // An older client names no installation: its opens share the address's bucket.
    const std::string key = open.installationId.empty() ? "address " + request.peerAddress : open.installationId;
    // This is the limiter saveInstallation uses, so saves and opens of one installation id draw on
    // the same allowance.
    if (auto refusal = limited(perInstallation_, key)) return reply(*refusal);
    store_.recordAppOpen(std::move(open), clock_(), answerWhenStored(std::move(reply), "the app open"));
}

Response BackendService::listInstallations(const Request& request) {
    std::optional<std::string> channel;
    // No query lists all installations the store returns without a filter. Once there is a query,
    // it must hold a valid channel: "?page=2" is a 400, not an unfiltered list.
    if (!request.query.empty()) {
        channel = queryValue(request.query, "channel");
        if (!channel || !isChannelName(*channel))
            throw BadRequest("channel must be a channel name of 1 to 100 characters");
    }
    json::Value list = json::Value::array();
    for (const InstallationSummary& i : store_.installations(channel)) {
        json::Value item = json::Value::object();
        item.set("installationId", i.installationId);
        json::Value channels = json::Value::array();
        for (const auto& name : i.channels) channels.push(name);
        item.set("channels", std::move(channels));
        item.set("webPush", i.webPush);
        item.set("deviceToken", i.deviceToken);
        item.set("updatedAt", isoTime(i.updatedAt));
        list.push(std::move(item));
    }
    json::Value body = json::Value::object();
    body.set("installations", std::move(list));
    return jsonAnswer(200, body.dump());
}

Response BackendService::stats() {
    // The time comes from clock_, so a test that sets the clock also decides what counts as now.
    const Stats s = store_.stats(clock_(), 30);
    json::Value installations = json::Value::object();
    installations.set("total", static_cast<long long>(s.total));
    installations.set("webPush", static_cast<long long>(s.webPush));
    installations.set("deviceToken", static_cast<long long>(s.deviceToken));
    installations.set("unreachable", static_cast<long long>(s.unreachable));
    // Channels and days are written as arrays of small objects, which keep the order the store
    // returned.
    json::Value channels = json::Value::array();
    for (const auto& [name, count] : s.channels) {
        json::Value c = json::Value::object();
        c.set("name", name);
        c.set("installations", static_cast<long long>(count));
        channels.push(std::move(c));
    }
    json::Value days = json::Value::array();
    for (const auto& [day, count] : s.appOpensByDay) {
        json::Value d = json::Value::object();
        d.set("day", day);
        d.set("count", static_cast<long long>(count));
        days.push(std::move(d));
    }
    json::Value body = json::Value::object();
    body.set("installations", std::move(installations));
    body.set("channels", std::move(channels));
    body.set("appOpensByDay", std::move(days));
    return jsonAnswer(200, body.dump());
}

Response BackendService::sendPush(const Request& request) {
    const PushOrder order = parsePushOrder(request.body);
    // The push is stored before the worker is woken, so the worker can find it. Without a worker
    // the push is just stored. The answer is 202 because delivery has not finished: it holds the
    // id for /push/ and the number of recipients, as in {"push":7,"recipients":3}.
    const Store::NewPush push = store_.createPush(order.alert, order.channel, order.payloadJson, clock_());
    if (deliveries_) deliveries_->wake();
    json::Value body = json::Value::object();
    body.set("push", static_cast<long long>(push.id));
    body.set("recipients", static_cast<long long>(push.recipients));
    return jsonAnswer(202, body.dump());
}

Response BackendService::pushStatus(const Request& request) {
    const std::string_view id = std::string_view(request.path).substr(std::string_view("/push/").size());
    // Eighteen digits reach at most 999999999999999999, which fits in a long long, so stoll cannot
    // overflow; a longer id gets the same 404 as an unknown one. routeOf matched the "/push/"
    // prefix, so the substr above stays within the path.
    if (!rules::isDecimal(id) || id.size() > 18) return errorAnswer(404, "no such push");
    const auto push = store_.push(std::stoll(std::string(id)));
    if (!push) return errorAnswer(404, "no such push");
    return jsonAnswer(200, countsJson(*push).dump());
}

Response BackendService::recentPushes() {
    json::Value list = json::Value::array();
    // Each entry has the same shape as the answer of pushStatus, as both use countsJson.
    for (const PushCounts& p : store_.recentPushes(20)) list.push(countsJson(p));
    json::Value body = json::Value::object();
    body.set("pushes", std::move(list));
    return jsonAnswer(200, body.dump());
}

Response BackendService::publicKey() const {
    json::Value body = json::Value::object();
    // The key was handed over at construction, so this answer does not depend on the store.
    body.set("publicKey", vapidPublicKey_);
    Response res = jsonAnswer(200, body.dump());
    return res;
}

Response BackendService::adminFile(const Request& request) const {
    if (request.path == "/admin") {
        // A browser resolves relative links from the last slash: at /admin a link to app.js would
        // mean /app.js, at /admin/ it means /admin/app.js. Hence the redirect instead of the page
        // itself.
        Response res = errorAnswer(308, "the operator page is at /admin/");
        res.headers.emplace_back("Location", "/admin/");
        return res;
    }
    std::string_view rest = std::string_view(request.path).substr(std::string_view("/admin/").size());
    if (rest.empty()) rest = "index.html";
    // Decoding comes before resolveUnder, so the name checked against the root is the name that is
    // opened, with sequences such as %2e already turned into dots.
    const auto name = rules::decodePathPart(rest);
    const auto file = name ? rules::resolveUnder(adminRoot_, *name) : std::nullopt;
    std::ifstream in;
    if (file) in.open(*file, std::ios::binary);
    // A name that cannot be decoded, one that does not resolve under the root and a file that
    // cannot be opened all get the same 404.
    if (!file || !in) return errorAnswer(404, "not found");
    std::ostringstream data;
    data << in.rdbuf();
    Response res;
    res.status = 200;
    res.contentType = rules::contentTypeFor(file->extension().string());
    res.body = data.str();
    // no-cache lets a browser keep the file but makes it ask again before using it, so a changed
    // page shows at the next load.
    res.headers.emplace_back("Cache-Control", "no-cache");
    res.headers.emplace_back("Content-Security-Policy", std::string(kAdminPolicy));
    // This repeats frame-ancestors 'none' from the policy for browsers that do not know that
    // directive.
    res.headers.emplace_back("X-Frame-Options", "DENY");
    return res;
}

} // namespace backend

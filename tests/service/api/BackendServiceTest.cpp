// The endpoints through the service's own interface (what the HTTP core calls),
// over a real store on SQLite in a temporary folder.

#include "api/BackendService.h"
#include "json/JSON.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <unistd.h>

using namespace backend;
using webserver::Request;
using webserver::Response;

namespace {

const std::string kAppId = "LrdAppId0000000000000000000000000000demo";
const std::string kClientKey = "LrdClientKey000000000000000000000000demo";
const std::string kMasterKey = std::string(40, 'M');
// Two installation ids, standing for two phones. Rates and upserts go by this id.
const std::string kId = "0b7c3f9e-2d7a-4c1e-9f1a-5c3b2e8d4a61";
const std::string kOther = "11111111-2222-4333-8444-555555555555";
// Keys are checked when a subscription is saved, so these have to be well formed or the saves
// below would get 400.
const std::string kP256dh = "BCVxsr7N_eNgVRqvHtD0zTZsEc6-VV-JvLexhqUzORcxaOzi6-AYWXvTBHm4bjyPjs7Vd8pZGH6SRpkNtoIAiw4";
const std::string kAuth = "BTBZMqHH6r4Tts7J_aSIgg";

// Gives each test its own folder, store and service, and a clock the test moves by hand. Requests
// go in through call(), with no socket involved.
class BackendServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The counter separates the tests of one process and the process id separates test
        // programs running at the same time, so no two share a database.
        static std::atomic<int> serial{0};
        dir_ = std::filesystem::temp_directory_path() /
               ("lardera-service-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
        std::filesystem::create_directories(dir_);
        settings_.applicationId = kAppId;
        settings_.clientKey = kClientKey;
        settings_.masterKey = kMasterKey;
        settings_.vapidSubject = "mailto:ops@example.org";
        // Five requests in 60 seconds for each installation. It is small so that the rate test
        // needs few calls; any other test must stay within five saves for one id unless it moves
        // the clock.
        settings_.perInstallation = {5, 60};
        store_ = Store::open("", dir_);
        // The service works on the store it is given here and asks the lambda for the time, so
        // changing now_ is enough to reach another day.
        service_ = std::make_unique<BackendService>(settings_, *store_, "PUBLICKEY",
                                                    std::filesystem::path(LARDERA_SOURCE_DIR) / "backend" / "admin",
                                                    nullptr, [this] { return now_; });
    }
    void TearDown() override {
        // The service goes before the store it uses, and the store is closed before its folder is
        // deleted.
        service_.reset();
        store_.reset();
        std::filesystem::remove_all(dir_);
    }

    // Splits the target at the first question mark: "/installations?channel=Zola" gives the path
    // "/installations" and the query "channel=Zola". Nothing is percent-decoded here, so an
    // escaped path reaches the service as written.
    static Request request(std::string method, std::string target, std::string body = {}) {
        Request r;
        r.method = std::move(method);
        r.target = target;
        const auto mark = target.find('?');
        r.path = target.substr(0, mark);
        r.query = mark == std::string::npos ? "" : target.substr(mark + 1);
        r.body = std::move(body);
        r.peerAddress = "192.0.2.7";
        return r;
    }
    // Carries the app's pair of headers. The last argument lets a test send the right application
    // id with a wrong key.
    static Request client(std::string method, std::string target, std::string body = {}, std::string key = kClientKey) {
        Request r = request(std::move(method), std::move(target), std::move(body));
        r.headers = {{"x-application-id", kAppId}, {"x-client-key", std::move(key)}};
        return r;
    }
    // Carries a bearer token instead of the app's headers, the master key unless a test passes
    // another.
    static Request operatorRequest(std::string method, std::string target, std::string body = {},
                                   std::string key = kMasterKey) {
        Request r = request(std::move(method), std::move(target), std::move(body));
        r.headers = {{"authorization", "Bearer " + key}};
        return r;
    }
    // As the HTTP core does: the head first, then the whole request.
    Response call(const Request& r) {
        // A refusal based on the head is the final answer, and handle() is then not called.
        if (auto early = service_->checkHead(r)) return *early;
        // handle() answers through a callback, so the promise makes the test wait for it, on
        // whichever thread it comes. The callback has to run exactly once: a second answer would
        // throw, and none would leave the test waiting.
        std::promise<Response> answer;
        service_->handle(r, [&](Response res) { answer.set_value(std::move(res)); });
        return answer.get_future().get();
    }
    json::Value body(const Response& r) { return json::Value::parse(r.body); }

    std::filesystem::path dir_;
    BackendSettings settings_;
    std::unique_ptr<Store> store_;
    std::unique_ptr<BackendService> service_;
    // In milliseconds. It stands still unless a test adds to it.
    int64_t now_ = 1798934400000;  // 2027-01-03T00:00:00Z
};

// The rest follows straight after the id, so it is either empty or begins with a comma, as in
// install(kOther, R"(, "deviceToken": "00ff")").
std::string install(const std::string& id, const std::string& rest) {
    return R"({"installationId": ")" + id + "\"" + rest + "}";
}
std::string subscription(const std::string& endpoint) {
    return R"({"endpoint": ")" + endpoint + R"(", "keys": {"p256dh": ")" + kP256dh + R"(", "auth": ")" + kAuth + R"("}})";
}

} // namespace

// Covers more than wrong keys: a known path with the wrong method is 405 even with the right key,
// an unknown path is 404 without one, and the public key needs none.
TEST_F(BackendServiceTest, EachDoorOpensOnlyToItsOwnKey) {
    const struct {
        Request request;
        int status;
    } cases[] = {
        {client("POST", "/installations", install(kId, ""), "LrdClientKey000000000000000000000000demX"), 401},
        {request("POST", "/installations", install(kId, "")), 401},
        {client("GET", "/stats"), 401},  // the client key opens no operator door
        {operatorRequest("GET", "/stats", "", kClientKey), 401},
        {operatorRequest("POST", "/installations", install(kId, "")), 401},  // nor the master key the client's
        {client("DELETE", "/installations"), 405},
        {request("GET", "/nothing"), 404},
        {request("GET", "/web-push/public-key"), 200},
        {operatorRequest("GET", "/stats"), 200},
    };
    for (const auto& c : cases) {
        const Response res = call(c.request);
        EXPECT_EQ(res.status, c.status) << c.request.method << " " << c.request.target << ": " << res.body;
    }
    // Nothing was stored by the refused save.
    EXPECT_EQ(body(call(operatorRequest("GET", "/stats")))["installations"]["total"].asNumber(), 0);
    EXPECT_EQ(body(call(request("GET", "/web-push/public-key")))["publicKey"].asString(), "PUBLICKEY");
}

TEST_F(BackendServiceTest, AnInstallationIsUpsertedAndListedByChannel) {
    // The channel is sent twice on purpose; the listing below expects it once.
    EXPECT_EQ(call(client("POST", "/installations",
                          install(kId, R"(, "deviceToken": "", "webPush": )" +
                                           subscription("https://fcm.googleapis.com/fcm/send/a") +
                                           R"(, "channels": ["Zola", "Zola"])")))
                  .status,
              200);
    // A later save that leaves webPush and channels out keeps them.
    now_ += 60000;
    EXPECT_EQ(call(client("POST", "/installations", install(kId, R"(, "deviceToken": "00ff")"))).status, 200);
    EXPECT_EQ(call(client("POST", "/installations", install(kOther, ""))).status, 200);

    const auto all = body(call(operatorRequest("GET", "/installations")))["installations"];
    ASSERT_EQ(all.size(), 2u);
    const auto zola = body(call(operatorRequest("GET", "/installations?channel=Zola")))["installations"];
    ASSERT_EQ(zola.size(), 1u);
    EXPECT_EQ(zola[0]["installationId"].asString(), kId);
    EXPECT_EQ(zola[0]["channels"], json::Value(json::Value::Array{"Zola"}));
    // The subscription came with the first save and the token with the second, so both being true
    // shows that the saves were merged. The listing tells only whether each is there.
    EXPECT_TRUE(zola[0]["webPush"].asBool());
    EXPECT_TRUE(zola[0]["deviceToken"].asBool());
    EXPECT_EQ(zola[0]["updatedAt"].asString(), "2027-01-03T00:01:00.000Z");

    const auto stats = body(call(operatorRequest("GET", "/stats")));
    EXPECT_EQ(stats["installations"]["total"].asNumber(), 2);
    EXPECT_EQ(stats["installations"]["webPush"].asNumber(), 1);
    // This is kOther, saved with neither a subscription nor a token.
    EXPECT_EQ(stats["installations"]["unreachable"].asNumber(), 1);
    EXPECT_EQ(stats["channels"][0]["name"].asString(), "Zola");
    // The list covers thirty days even though no open was recorded.
    EXPECT_EQ(stats["appOpensByDay"].size(), 30u);
    // An empty channel name is refused rather than read as no filter.
    EXPECT_EQ(call(operatorRequest("GET", "/installations?channel=")).status, 400);
}

TEST_F(BackendServiceTest, ABadBodyIs400NamingTheFieldAndStoresNothing) {
    // The channels here are fine and only the endpoint, a private address, is not. The total of 0
    // below shows that the good part is not stored on its own.
    const Response res = call(client("POST", "/installations",
                                     install(kId, R"(, "channels": ["Zola"], "webPush": )" +
                                                      subscription("https://192.168.1.10/push"))));
    EXPECT_EQ(res.status, 400);
    EXPECT_NE(body(res)["error"].asString().find("webPush.endpoint"), std::string::npos) << res.body;
    EXPECT_EQ(body(call(operatorRequest("GET", "/stats")))["installations"]["total"].asNumber(), 0);
    EXPECT_EQ(call(client("POST", "/events/app-open", R"({"payload": 1})")).status, 400);
}

TEST_F(BackendServiceTest, AppOpensAreCountedByDay) {
    EXPECT_EQ(call(client("POST", "/events/app-open", R"({"installationId": ")" + kId + R"("})")).status, 200);
    // A day is 86,400,000 ms, so the second open falls on 2027-01-04.
    now_ += 24 * 3600 * 1000;
    EXPECT_EQ(call(client("POST", "/events/app-open",
                          R"({"installationId": ")" + kId + R"(", "payload": {"aps": {"alert": "hi"}}})"))
                  .status,
              200);
    const auto days = body(call(operatorRequest("GET", "/stats")))["appOpensByDay"];
    ASSERT_EQ(days.size(), 30u);
    // The days run oldest first and end with the current one: index 29 is 4 January and index 28
    // the day before.
    EXPECT_EQ(days[29]["day"].asString(), "2027-01-04");
    EXPECT_EQ(days[29]["count"].asNumber(), 1);
    EXPECT_EQ(days[28]["count"].asNumber(), 1);
    const auto opens = store_->appOpens(kId);
    ASSERT_EQ(opens.size(), 2u);
    // What is kept is the payload under its own name, without the installation id and the spaces
    // of the body.
    EXPECT_EQ(opens[1].detailJson, R"({"payload":{"aps":{"alert":"hi"}}})");
}

TEST_F(BackendServiceTest, AnInstallationOverItsRateIsTold429) {
    // The clock does not move, so all six saves fall in the same 60 seconds: five pass and the
    // sixth is refused.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(call(client("POST", "/installations", install(kId, ""))).status, 200) << i;
    const Response refused = call(client("POST", "/installations", install(kId, "")));
    EXPECT_EQ(refused.status, 429);
    bool retryAfter = false;
    for (const auto& [name, value] : refused.headers) retryAfter |= name == "Retry-After" && !value.empty();
    EXPECT_TRUE(retryAfter);
    // Another phone is not held back by this one.
    EXPECT_EQ(call(client("POST", "/installations", install(kOther, ""))).status, 200);
}

TEST_F(BackendServiceTest, APushCountsEveryRecipientOnce) {
    // Three kinds of phone: one with a subscription, one with a device token, both on Zola, and
    // one with neither and no channel. A push to Zola therefore has two recipients and a push
    // without a channel three.
    call(client("POST", "/installations",
                install(kId, R"(, "webPush": )" + subscription("https://fcm.googleapis.com/fcm/send/a") +
                                 R"(, "channels": ["Zola"])")));
    call(client("POST", "/installations", install(kOther, R"(, "deviceToken": "00ff", "channels": ["Zola"])")));
    call(client("POST", "/installations", install("22222222-2222-4333-8444-555555555555", "")));

    const Response sent = call(operatorRequest("POST", "/push", R"({"alert": "Zola has leftover food", "channel": "Zola"})"));
    EXPECT_EQ(sent.status, 202) << sent.body;
    // Numbers are read as floating point, so the id is made whole first; otherwise to_string would
    // put "1.000000" in the path.
    const auto id = static_cast<long long>(body(sent)["push"].asNumber());
    EXPECT_EQ(body(sent)["recipients"].asNumber(), 2);
    const auto status = body(call(operatorRequest("GET", "/push/" + std::to_string(id))));
    // The two recipients are spread over two states, one in each, which is what counting them once
    // means here.
    EXPECT_EQ(status["pending"].asNumber(), 1);
    EXPECT_EQ(status["noProvider"].asNumber(), 1);
    EXPECT_EQ(status["alert"].asString(), "Zola has leftover food");
    EXPECT_EQ(status["channel"].asString(), "Zola");

    const auto everyone = body(call(operatorRequest("POST", "/push", R"({"alert": "Plates tonight"})")));
    EXPECT_EQ(everyone["recipients"].asNumber(), 3);
    const auto recent = body(call(operatorRequest("GET", "/pushes")))["pushes"];
    ASSERT_EQ(recent.size(), 2u);
    // Newest first. Both pushes were made at the same reading of the clock, so the order has to
    // hold for equal times too.
    EXPECT_EQ(recent[0]["alert"].asString(), "Plates tonight");
    // The third phone counts as a recipient although nothing can reach it.
    EXPECT_EQ(recent[0]["unreachable"].asNumber(), 1);
    EXPECT_TRUE(recent[0]["channel"].isNull());

    // A number that was never given out and a word that is no number get the same answer.
    EXPECT_EQ(call(operatorRequest("GET", "/push/999")).status, 404);
    EXPECT_EQ(call(operatorRequest("GET", "/push/abc")).status, 404);
    EXPECT_EQ(call(operatorRequest("POST", "/push", R"({"alert": 5})")).status, 400);
}

TEST_F(BackendServiceTest, TheOperatorPageIsServedWithItsPolicyAndNothingOutsideIt) {
    const Response page = call(request("GET", "/admin/"));
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.contentType.find("text/html"), std::string::npos);
    bool policy = false;
    // The policy may hold other directives, so the test looks only for the one that forbids
    // showing the page in a frame.
    for (const auto& [name, value] : page.headers) policy |= name == "Content-Security-Policy" && value.find("frame-ancestors 'none'") != std::string::npos;
    EXPECT_TRUE(policy);
    // The page lives at the address with the slash; the one without it is answered by a redirect.
    EXPECT_EQ(call(request("GET", "/admin")).status, 308);
    // Two levels above the admin folder, this names the project's real settings file, so the 404
    // does not come from the file being absent. The slashes are escaped here and plain in the next
    // request, to cover both spellings.
    EXPECT_EQ(call(request("GET", "/admin/..%2f..%2fconfig/backend.json")).status, 404);
    EXPECT_EQ(call(request("GET", "/admin/../CMakeLists.txt")).status, 404);
}

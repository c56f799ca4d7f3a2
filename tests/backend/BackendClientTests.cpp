#include "TestHttpServer.h"

#include "backend/BackendClient.h"
#include "foundation/Settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <iterator>
#include <unistd.h>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Reply = TestHttpServer::Reply;

const std::string kAppId = "AppId0123456789abcdefghijklmnopqrstuvwxy";
const std::string kKey = "SecretKeyZ9y8x7w6v5u4t3s2r1q0ponmlkjihgf";

// Hang guards only: every wait ends as soon as its condition holds.
constexpr auto kPatience = 30s;

json::Value object(std::initializer_list<std::pair<const char*, json::Value>> members)
{
    json::Value v = json::Value::object();
    for (const auto& [k, m] : members)
        v.set(k, m);
    return v;
}

size_t countOf(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx in lower-case hex
bool isUuidV4(const std::string& id)
{
    const std::string shape = "hhhhhhhh-hhhh-4hhh-vhhh-hhhhhhhhhhhh";
    if (id.size() != shape.size())
        return false;
    for (size_t i = 0; i < id.size(); ++i) {
        char c = id[i];
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        bool fits = shape[i] == 'h' ? hex : shape[i] == 'v' ? std::string("89ab").find(c) != std::string::npos : c == shape[i];
        if (!fits)
            return false;
    }
    return true;
}

class BackendClientTest : public testing::Test {
protected:
    void SetUp() override
    {
        client = std::make_unique<BackendClient>();
        client->setDeliveryPolicy(quickPolicy());
    }
    void TearDown() override
    {
        client->shutdown(0ms);
        server.release();
    }

    static DeliveryPolicy quickPolicy()
    {
        DeliveryPolicy policy;
        policy.backoff = {1ms, 2ms};
        return policy;
    }
    void configure() { client->setApplicationId(kAppId, kKey, server.url()); }
    void settle() { ASSERT_TRUE(client->waitUntilIdle(kPatience)); }
    void sendOneAppOpen() { client->trackAppOpenedWithLaunchOptions(nullptr); }

    TestHttpServer server;
    std::unique_ptr<BackendClient> client;
};

// --- what goes over the wire -------------------------------------------------

TEST_F(BackendClientTest, SavesAndAppOpensArriveAsJsonWithTheCredentialHeaders)
{
    configure();
    Installation& installation = client->currentInstallation();
    installation.setDeviceTokenFromData({0x00, 0xab, 0xFF, 0x10});
    installation.saveInBackground();
    json::Value options = object({{"UIApplicationLaunchOptionsRemoteNotificationKey", object({{"aps", object({{"alert", "Hi"}})}})}});
    client->trackAppOpenedWithLaunchOptions(&options);
    json::Value payload = object({{"aps", object({{"alert", "Bags ready"}})}, {"restaurant", "Bistro"}});
    client->trackAppOpenedWithRemoteNotificationPayload(payload);
    client->trackAppOpenedWithLaunchOptions(nullptr);
    settle();

    std::vector<TestHttpServer::Received> got = server.received();
    ASSERT_EQ(got.size(), 4u);
    const std::vector<std::pair<std::string, json::Value>> expected = {
        {"/installations", object({{"installationId", installation.installationId()}, {"deviceToken", "00abff10"}})},
        {"/events/app-open", object({{"installationId", installation.installationId()}, {"launchOptions", options}})},
        {"/events/app-open", object({{"installationId", installation.installationId()}, {"payload", payload}})},
        {"/events/app-open", object({{"installationId", installation.installationId()}})},
    };
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].method, "POST");
        EXPECT_EQ(got[i].path, expected[i].first);
        EXPECT_EQ(got[i].header("content-type"), "application/json");
        EXPECT_EQ(got[i].header("x-application-id"), kAppId);
        EXPECT_EQ(got[i].header("x-client-key"), kKey);
        EXPECT_EQ(json::Value::parse(got[i].body), expected[i].second) << got[i].body;
    }
    EXPECT_EQ(client->deliveryCounts().delivered, 4u);
    EXPECT_EQ(client->pendingRequests(), 0u);
}

TEST_F(BackendClientTest, BaseAddressWithAPathPrefixesEveryRequest)
{
    client->setApplicationId(kAppId, kKey, server.url() + "/api/v2/");
    sendOneAppOpen();
    settle();
    ASSERT_EQ(server.receivedCount(), 1u);
    EXPECT_EQ(server.received()[0].path, "/api/v2/events/app-open");
}

TEST_F(BackendClientTest, ABodyLargerThanOneKilobyteIsSentWithoutWaitingForContinue)
{
    configure();
    json::Value payload = object({{"blob", std::string(5000, 'x')}});
    client->trackAppOpenedWithRemoteNotificationPayload(payload);
    settle();
    ASSERT_EQ(server.receivedCount(), 1u);
    EXPECT_EQ(server.received()[0].header("expect"), "<absent>");
    EXPECT_EQ(json::Value::parse(server.received()[0].body),
              object({{"installationId", client->currentInstallation().installationId()}, {"payload", payload}}));
}

// A browser's push subscription as PushSubscription.toJSON() gives it.
const char* const kSubscription = R"({"endpoint":"https://push.example/send/abc","expirationTime":null,)"
                                  R"("keys":{"p256dh":"BPk9","auth":"c2VjcmV0"}})";

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

TEST_F(BackendClientTest, ABrowserSubscriptionGoesAsWebPushAndEverySaveCarriesTheChannelsAsTheyStandThen)
{
    configure();
    Installation& installation = client->currentInstallation();
    std::vector<std::string> favourites = {"Scoop", "Zola"};
    installation.setChannelSource([&favourites] { return favourites; });
    const std::string id = installation.installationId();

    // Before the browser answers: no subscription to send, the token empty as before.
    installation.saveInBackground();
    installation.setDeviceTokenFromData(bytesOf(kSubscription));
    EXPECT_EQ(installation.webPush(), json::Value::parse(kSubscription));
    EXPECT_EQ(installation.deviceToken(), "");
    installation.saveInBackground();
    favourites.push_back("Sancho Taqueria");
    installation.saveInBackground();
    settle();

    auto got = server.received();
    ASSERT_EQ(got.size(), 3u);
    auto channels = [](std::vector<std::string> names) {
        json::Value list = json::Value::array();
        for (auto& n : names)
            list.push(n);
        return list;
    };
    EXPECT_EQ(json::Value::parse(got[0].body),
              object({{"installationId", id}, {"deviceToken", ""}, {"channels", channels({"Scoop", "Zola"})}}));
    EXPECT_EQ(json::Value::parse(got[1].body),
              object({{"installationId", id}, {"webPush", json::Value::parse(kSubscription)}, {"channels", channels({"Scoop", "Zola"})}}));
    EXPECT_EQ(json::Value::parse(got[2].body),
              object({{"installationId", id},
                      {"webPush", json::Value::parse(kSubscription)},
                      {"channels", channels({"Scoop", "Zola", "Sancho Taqueria"})}}));
}

TEST_F(BackendClientTest, ChannelsAreTheNamesTheBackendTakesEachOnceAtMostAHundred)
{
    configure();
    Installation& installation = client->currentInstallation();
    std::vector<std::string> names = {"Zola", "", "Zola", "Tab\there", std::string(101, 'x'), "Caf\xc3\xa9", "Zola"};
    for (int i = 0; i < 150; ++i)
        names.push_back("Restaurant " + std::to_string(i));
    installation.setChannelSource([&names] { return names; });
    installation.saveInBackground();
    settle();
    ASSERT_EQ(server.receivedCount(), 1u);
    const json::Value sent = *json::Value::parse(server.received()[0].body).find("channels");
    ASSERT_EQ(sent.size(), Installation::kMaxChannels);
    EXPECT_EQ(sent.asArray()[0], json::Value("Zola"));
    EXPECT_EQ(sent.asArray()[1], json::Value("Caf\xc3\xa9"));
    EXPECT_EQ(sent.asArray()[2], json::Value("Restaurant 0"));
    EXPECT_EQ(sent.asArray()[99], json::Value("Restaurant 97"));
}

TEST(BackendInstallation, OnlyASubscriptionObjectIsTakenAsOneOtherTokenDataIsHex)
{
    struct Case {
        std::string data;
        bool subscription;
    };
    const Case cases[] = {
        {kSubscription, true},
        {R"({"endpoint":"https://push.example/x","keys":{}})", true},
        {R"({"endpoint":"https://push.example/x"})", false},  // no keys: nothing could be encrypted for it
        {R"({"endpoint":7,"keys":{}})", false},
        {R"({"endpoint":"https://push.example/x","keys":)", false},  // cut short
        {"{", false},
        {"[1,2]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        BackendClient client;
        Installation& installation = client.currentInstallation();
        installation.setDeviceTokenFromData(bytesOf(c.data));
        EXPECT_EQ(installation.webPush().isObject(), c.subscription);
        std::string hex;
        for (unsigned char byte : c.data) {
            static const char* digits = "0123456789abcdef";
            hex += digits[byte >> 4];
            hex += digits[byte & 0xf];
        }
        EXPECT_EQ(installation.deviceToken(), c.subscription ? "" : hex);
    }
}

TEST_F(BackendClientTest, ADeviceIdIsTheInstallationsInEveryRequestUntilReset)
{
    const std::string processId = client->currentInstallation().installationId();
    client->setDeviceInstallationId("not-a-uuid");
    client->setDeviceInstallationId("");
    EXPECT_EQ(client->currentInstallation().installationId(), processId);

    client->setDeviceInstallationId("0B7C3F9E-2D7A-4C1E-9F1A-5C3B2E8D4A61");
    configure();
    client->currentInstallation().saveInBackground();
    sendOneAppOpen();
    settle();
    for (const auto& r : server.received())
        EXPECT_EQ(json::Value::parse(r.body).find("installationId")->asString(), "0b7c3f9e-2d7a-4c1e-9f1a-5c3b2e8d4a61") << r.body;

    client->resetForTesting();
    EXPECT_EQ(client->currentInstallation().installationId(), processId);
}

// --- the installation file ---------------------------------------------------

class InstallationFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        dir = std::filesystem::temp_directory_path() / ("lardera-installation-" + std::to_string(::getpid()) + "-"
                                                         + testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        saved = Settings::current();
    }
    void TearDown() override
    {
        Settings::setCurrent(saved);
        std::filesystem::remove_all(dir);
    }
    static std::string read(const std::filesystem::path& file)
    {
        std::ifstream in(file);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path dir;
    Settings saved;
};

TEST_F(InstallationFileTest, TheFirstRunWritesItsIdAndEveryLaterRunReadsIt)
{
    const auto file = dir / "state" / "installation-id";
    Settings settings = saved;
    settings.device.installationFile = file.string();
    Settings::setCurrent(settings);

    std::string first;
    {
        BackendClient client;
        client.setApplicationId(kAppId, kKey);
        first = client.currentInstallation().installationId();
        EXPECT_TRUE(isUuidV4(first)) << first;
        EXPECT_EQ(read(file), first + "\n");
        client.trackAppOpenedWithLaunchOptions(nullptr);
        EXPECT_EQ(client.recordedRequests().back().body.find("installationId")->asString(), first);
    }
    {
        BackendClient later;
        later.setApplicationId(kAppId, kKey);
        EXPECT_EQ(later.currentInstallation().installationId(), first);
    }
    // A device that gives its own id keeps it.
    BackendClient phone;
    phone.setDeviceInstallationId("11111111-2222-4333-8444-555555555555");
    phone.setApplicationId(kAppId, kKey);
    EXPECT_EQ(phone.currentInstallation().installationId(), "11111111-2222-4333-8444-555555555555");
    EXPECT_EQ(read(file), first + "\n");
}

TEST_F(InstallationFileTest, AFileWithoutAnIdGetsANewOneAndOneThatCannotBeWrittenLeavesTheIdWithAWarning)
{
    std::filesystem::create_directories(dir);
    const auto file = dir / "installation-id";
    for (const char* junk : {"", "not an id\n", "0b7c3f9e-2d7a-4c1e-9f1a\n"}) {
        SCOPED_TRACE(junk);
        std::ofstream(file) << junk;
        BackendClient client;
        client.useInstallationFile(file);
        EXPECT_TRUE(isUuidV4(client.currentInstallation().installationId()));
        EXPECT_EQ(read(file), client.currentInstallation().installationId() + "\n");
    }

    // Its folder is a plain file: nothing can be written under it.
    std::ofstream(dir / "plain") << "x";
    BackendClient client;
    const std::string before = client.currentInstallation().installationId();
    testing::internal::CaptureStderr();
    client.useInstallationFile(dir / "plain" / "installation-id");
    const std::string warned = testing::internal::GetCapturedStderr();
    EXPECT_EQ(client.currentInstallation().installationId(), before);
    EXPECT_EQ(countOf(warned, "backend: "), 1u) << warned;
    EXPECT_NE(warned.find("installation file"), std::string::npos) << warned;
    EXPECT_FALSE(std::filesystem::exists(dir / "plain" / "installation-id.partial"));
}

// --- answers and retries -----------------------------------------------------

struct AnswerCase {
    const char* name;
    TestHttpServer::Behaviour answer;
    size_t attempts;
    size_t delivered, refused, failed;
};

class BackendAnswers : public BackendClientTest, public testing::WithParamInterface<AnswerCase> {};

TEST_P(BackendAnswers, OnlyServerTroubleIsRetriedAndNeverMoreThanThreeTimes)
{
    const AnswerCase& c = GetParam();
    server.setDefault(c.answer);
    configure();
    sendOneAppOpen();
    settle();
    DeliveryCounts counts = client->deliveryCounts();
    EXPECT_EQ(server.receivedCount(), c.attempts);
    EXPECT_EQ(counts.attempts, c.attempts);
    EXPECT_EQ(counts.delivered, c.delivered);
    EXPECT_EQ(counts.refused, c.refused);
    EXPECT_EQ(counts.failed, c.failed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BackendAnswers,
    testing::Values(AnswerCase{"ok", {Reply::Status, 200}, 1, 1, 0, 0},
                    AnswerCase{"created", {Reply::Status, 201}, 1, 1, 0, 0},
                    AnswerCase{"garbageBodyIgnored", {Reply::Garbage, 200}, 1, 1, 0, 0},
                    AnswerCase{"notFound", {Reply::Status, 404}, 1, 0, 1, 0},
                    AnswerCase{"badRequest", {Reply::Status, 400}, 1, 0, 1, 0},
                    AnswerCase{"unauthorised", {Reply::Status, 401}, 1, 0, 1, 0},
                    AnswerCase{"redirectNotFollowed", {Reply::Status, 302}, 1, 0, 1, 0},
                    AnswerCase{"tooManyRequests", {Reply::Status, 429}, 3, 0, 0, 1},
                    AnswerCase{"serverError", {Reply::Status, 500}, 3, 0, 0, 1},
                    AnswerCase{"unavailable", {Reply::Status, 503}, 3, 0, 0, 1},
                    AnswerCase{"garbageWithServerError", {Reply::Garbage, 500}, 3, 0, 0, 1},
                    AnswerCase{"notHttpAtAll", {Reply::NotHttp, 0}, 3, 0, 0, 1}),
    [](const testing::TestParamInfo<AnswerCase>& param) { return std::string(param.param.name); });

TEST_F(BackendClientTest, ARetryThatSucceedsStopsRetrying)
{
    server.script({{Reply::Status, 500}, {Reply::Status, 503}, {Reply::Status, 200}});
    configure();
    sendOneAppOpen();
    settle();
    EXPECT_EQ(server.receivedCount(), 3u);
    EXPECT_EQ(client->deliveryCounts().delivered, 1u);
    EXPECT_EQ(client->deliveryCounts().failed, 0u);
    // Every attempt carries the same request.
    auto got = server.received();
    EXPECT_TRUE(std::all_of(got.begin(), got.end(), [&](const auto& r) { return r.body == got[0].body; }));
}

TEST_F(BackendClientTest, AServerThatIsDownCostsThreeAttemptsAndNothingElse)
{
    client->setApplicationId(kAppId, kKey, "http://127.0.0.1:" + std::to_string(TestHttpServer::closedPort()));
    client->currentInstallation().saveInBackground();
    sendOneAppOpen();
    settle();
    DeliveryCounts counts = client->deliveryCounts();
    EXPECT_EQ(counts.attempts, 6u);
    EXPECT_EQ(counts.failed, 2u);
    EXPECT_EQ(counts.delivered, 0u);
}

TEST_F(BackendClientTest, AnAnswerSlowerThanTheTimeoutCountsAsAFailedAttempt)
{
    DeliveryPolicy policy = quickPolicy();
    policy.timeouts.total = 100ms;
    client->setDeliveryPolicy(policy);
    server.setDefault({Reply::Hold, 200});
    configure();
    sendOneAppOpen();
    settle();
    EXPECT_EQ(server.receivedCount(), 3u);
    EXPECT_EQ(client->deliveryCounts().failed, 1u);
}

// --- the calling thread never waits -------------------------------------------

TEST_F(BackendClientTest, CallsReturnWhileTheServerHasNotAnswered)
{
    // Long timeouts: the calls below could only return early by not waiting.
    DeliveryPolicy policy = quickPolicy();
    policy.timeouts = {60s, 60s};
    client->setDeliveryPolicy(policy);
    server.setDefault({Reply::Hold, 200});
    configure();

    sendOneAppOpen();
    EXPECT_EQ(client->pendingRequests(), 1u);
    ASSERT_TRUE(server.waitForHeld(1));
    client->currentInstallation().saveInBackground();
    client->trackAppOpenedWithRemoteNotificationPayload(object({{"aps", json::Value::object()}}));
    EXPECT_EQ(client->pendingRequests(), 3u);
    EXPECT_EQ(client->deliveryCounts().delivered, 0u);

    server.release();
    settle();
    EXPECT_EQ(client->deliveryCounts().delivered, 3u);
}

TEST_F(BackendClientTest, AFullQueueDropsTheOldestWithOneWarning)
{
    server.setDefault({Reply::Hold, 200});
    configure();
    auto numbered = [](int n) { return object({{"n", n}}); };
    client->trackAppOpenedWithRemoteNotificationPayload(numbered(0));
    ASSERT_TRUE(server.waitForHeld(1));  // 0 is in flight; the queue is empty

    testing::internal::CaptureStderr();
    for (int n = 1; n <= 64 + 3; ++n)
        client->trackAppOpenedWithRemoteNotificationPayload(numbered(n));
    std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOf(warnings, "\n"), 1u) << warnings;
    EXPECT_NE(warnings.find("queue full"), std::string::npos) << warnings;
    EXPECT_EQ(client->pendingRequests(), 65u);
    EXPECT_EQ(client->deliveryCounts().dropped, 3u);

    server.setDefault({Reply::Status, 200});
    server.release();
    settle();
    std::set<int> arrived;
    for (const auto& r : server.received())
        arrived.insert(static_cast<int>(json::Value::parse(r.body).find("payload")->find("n")->asNumber()));
    std::set<int> expected{0};
    for (int n = 4; n <= 67; ++n)
        expected.insert(n);
    EXPECT_EQ(arrived, expected);
}

// --- shutdown -----------------------------------------------------------------

TEST_F(BackendClientTest, ShutdownWithGraceSendsWhatIsQueued)
{
    configure();
    for (int i = 0; i < 5; ++i)
        sendOneAppOpen();
    client->shutdown(kPatience);
    EXPECT_EQ(client->deliveryCounts().delivered, 5u);
    EXPECT_EQ(client->pendingRequests(), 0u);
}

TEST_F(BackendClientTest, ShutdownWithoutGraceAbandonsTheExchangeInFlightAndDropsTheRest)
{
    DeliveryPolicy policy = quickPolicy();
    policy.timeouts = {60s, 60s};
    client->setDeliveryPolicy(policy);
    server.setDefault({Reply::Hold, 200});
    configure();
    sendOneAppOpen();
    ASSERT_TRUE(server.waitForHeld(1));
    sendOneAppOpen();

    testing::internal::CaptureStderr();
    client->shutdown(0ms);
    client->shutdown(0ms);
    sendOneAppOpen();
    std::string warnings = testing::internal::GetCapturedStderr();

    EXPECT_EQ(client->pendingRequests(), 0u);
    EXPECT_EQ(client->deliveryCounts().dropped, 3u);
    EXPECT_EQ(client->deliveryCounts().delivered, 0u);
    EXPECT_NE(warnings.find("dropped"), std::string::npos) << warnings;
    EXPECT_EQ(client->recordedRequests().size(), 3u);
    EXPECT_EQ(server.receivedCount(), 1u);
}

TEST_F(BackendClientTest, ShutdownCutsARetryPauseShort)
{
    DeliveryPolicy policy = quickPolicy();
    policy.backoff = {std::chrono::minutes(10)};
    client->setDeliveryPolicy(policy);
    server.setDefault({Reply::Status, 500});
    configure();
    sendOneAppOpen();
    ASSERT_TRUE(server.waitForRequests(1));
    client->shutdown(0ms);
    EXPECT_EQ(client->deliveryCounts().attempts, 1u);
    EXPECT_EQ(client->deliveryCounts().dropped, 1u);
    EXPECT_EQ(client->pendingRequests(), 0u);
}

// --- offline and unconfigured ---------------------------------------------------

TEST_F(BackendClientTest, OfflineRecordsWhatItWouldSendAndSendsNothing)
{
    client->setApplicationId(kAppId, kKey);
    client->currentInstallation().setDeviceTokenFromData({0xde, 0xad});
    client->currentInstallation().saveInBackground();
    json::Value options = object({{"url", "lardera://x"}});
    client->trackAppOpenedWithLaunchOptions(&options);
    client->trackAppOpenedWithLaunchOptions(nullptr);

    EXPECT_EQ(client->pendingRequests(), 0u);
    EXPECT_EQ(client->deliveryCounts().attempts, 0u);
    ASSERT_EQ(client->recordedRequests().size(), 3u);
    EXPECT_EQ(client->recordedRequests()[0].path, "/installations");
    EXPECT_EQ(client->recordedRequests()[0].body,
              object({{"installationId", client->currentInstallation().installationId()}, {"deviceToken", "dead"}}));
    const std::string id = client->currentInstallation().installationId();
    EXPECT_EQ(client->recordedRequests()[1].body, object({{"installationId", id}, {"launchOptions", options}}));
    EXPECT_EQ(client->recordedRequests()[2].body, object({{"installationId", id}}));
    ASSERT_EQ(client->appOpens().size(), 2u);
    EXPECT_EQ(client->appOpens()[0].kind, BackendClient::AppOpen::LaunchOptions);
    EXPECT_EQ(client->appOpens()[0].data, options);
    EXPECT_EQ(client->appOpens()[1].kind, BackendClient::AppOpen::NoOptions);
}

TEST_F(BackendClientTest, AnUnconfiguredClientRecordsAndWarnsOnce)
{
    testing::internal::CaptureStderr();
    sendOneAppOpen();
    sendOneAppOpen();
    std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOf(warnings, "\n"), 1u) << warnings;
    EXPECT_EQ(client->recordedRequests().size(), 2u);
    EXPECT_EQ(client->appOpens().size(), 2u);
    EXPECT_EQ(client->deliveryCounts().attempts, 0u);
}

// --- output -------------------------------------------------------------------

TEST_F(BackendClientTest, TheKeyNeverReachesStandardErrorAndNothingReachesStandardOutput)
{
    // No ASSERT until both captures end: an early return would leave them open.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();

    server.script({{Reply::Status, 404}, {Reply::Status, 500}, {Reply::Status, 500}, {Reply::Status, 500},
                   {Reply::Garbage, 200}, {Reply::NotHttp, 0}, {Reply::NotHttp, 0}, {Reply::NotHttp, 0}});
    configure();
    for (int i = 0; i < 4; ++i)
        sendOneAppOpen();
    EXPECT_TRUE(client->waitUntilIdle(kPatience));
    EXPECT_THROW(client->setApplicationId(kAppId, kKey, "http://remote.example/" + kKey), std::invalid_argument);
    client->setApplicationId(kAppId, kKey, "http://127.0.0.1:" + std::to_string(TestHttpServer::closedPort()));
    sendOneAppOpen();
    EXPECT_TRUE(client->waitUntilIdle(kPatience));
    client->setApplicationId(kAppId, kKey, server.url());
    server.setDefault({Reply::Hold, 200});
    sendOneAppOpen();
    EXPECT_TRUE(server.waitForHeld(1));
    sendOneAppOpen();
    client->shutdown(0ms);
    sendOneAppOpen();

    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_GE(countOf(err, "\n"), 4u) << err;  // refusal, give-ups, drops: the paths that talk
    EXPECT_EQ(err.find(kKey), std::string::npos) << err;
}

// --- push display -------------------------------------------------------------

struct PushCase {
    const char* payload;
    const char* shown;  // nullptr: nothing shown
};

class BackendPush : public testing::TestWithParam<PushCase> {};

TEST_P(BackendPush, ShowsTheAlertTextOrNothing)
{
    BackendClient client;
    std::vector<std::string> presented;
    client.setPushPresenter([&](const std::string& text) { presented.push_back(text); });
    client.handlePush(json::Value::parse(GetParam().payload));
    if (GetParam().shown) {
        EXPECT_EQ(presented, std::vector<std::string>{GetParam().shown});
        EXPECT_EQ(client.shownPushAlerts(), std::vector<std::string>{GetParam().shown});
    } else {
        EXPECT_TRUE(presented.empty());
        EXPECT_TRUE(client.shownPushAlerts().empty());
    }
    EXPECT_TRUE(client.recordedRequests().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, BackendPush,
                         testing::Values(PushCase{R"({"aps":{"alert":"Bags ready at Bistro"}})", "Bags ready at Bistro"},
                                         PushCase{R"({"aps":{"alert":{"title":"T","body":"Body text"}}})", "Body text"},
                                         PushCase{R"({"aps":{"alert":"Caf\u00e9 \ud83c\udf5e"},"x":1})", "Café 🍞"},
                                         PushCase{R"({"aps":{"alert":{"title":"only a title"}}})", nullptr},
                                         PushCase{R"({"aps":{"alert":{"body":7}}})", nullptr},
                                         PushCase{R"({"aps":{"alert":""}})", nullptr},
                                         PushCase{R"({"aps":{"alert":42}})", nullptr},
                                         PushCase{R"({"aps":{"badge":1}})", nullptr},
                                         PushCase{R"({"aps":"alert"})", nullptr},
                                         PushCase{R"({"alert":"not under aps"})", nullptr},
                                         PushCase{R"({})", nullptr},
                                         PushCase{R"(["aps"])", nullptr},
                                         PushCase{R"(null)", nullptr}));

TEST(BackendPushPresenter, WithoutAPresenterTheTextIsOnlyRecorded)
{
    BackendClient client;
    client.handlePush(json::Value::parse(R"({"aps":{"alert":"hello"}})"));
    EXPECT_EQ(client.shownPushAlerts(), std::vector<std::string>{"hello"});
}

// --- installation and the shared client ------------------------------------------

TEST(BackendInstallation, TokenIsLowerCaseHexAndTheIdIsOneVersion4UuidPerProcess)
{
    BackendClient first;
    Installation& installation = first.currentInstallation();
    EXPECT_EQ(installation.deviceToken(), "");
    installation.setDeviceTokenFromData({0x0f, 0xA0, 0x00, 0xff, 0x7e});
    EXPECT_EQ(installation.deviceToken(), "0fa000ff7e");
    installation.setDeviceTokenFromData({});
    EXPECT_EQ(installation.deviceToken(), "");

    EXPECT_TRUE(isUuidV4(installation.installationId())) << installation.installationId();
    BackendClient second;
    EXPECT_EQ(second.currentInstallation().installationId(), installation.installationId());
}

TEST(BackendShared, IsOneInstanceAndResetReturnsItToTheUnconfiguredState)
{
    TestHttpServer server;
    BackendClient& client = BackendClient::shared();
    EXPECT_EQ(&client, &BackendClient::shared());
    std::string id = client.currentInstallation().installationId();

    client.setApplicationId(kAppId, kKey, server.url());
    client.setPushPresenter([](const std::string&) { FAIL() << "presenter survived the reset"; });
    client.currentInstallation().setDeviceTokenFromData({1, 2});
    client.currentInstallation().saveInBackground();
    ASSERT_TRUE(client.waitUntilIdle(kPatience));
    client.shutdown(0ms);

    client.resetForTesting();
    EXPECT_FALSE(client.isConfigured());
    EXPECT_TRUE(client.recordedRequests().empty());
    EXPECT_EQ(client.deliveryCounts().delivered, 0u);
    EXPECT_EQ(client.currentInstallation().deviceToken(), "");
    EXPECT_EQ(client.currentInstallation().installationId(), id);
    client.handlePush(json::Value::parse(R"({"aps":{"alert":"after reset"}})"));

    // After a reset the worker runs again.
    client.setApplicationId(kAppId, kKey, server.url());
    client.trackAppOpenedWithLaunchOptions(nullptr);
    ASSERT_TRUE(client.waitUntilIdle(kPatience));
    EXPECT_EQ(client.deliveryCounts().delivered, 1u);
    EXPECT_EQ(server.receivedCount(), 2u);
    client.resetForTesting();
}

} // namespace

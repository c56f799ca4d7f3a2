/*
 * Checks the functions that turn request bodies into installations, app opens and push orders,
 * with no service or store behind them. Each takes the raw JSON text and either returns a filled
 * struct or throws BadRequest with a message that tells what is wrong. parseInstallation also
 * takes a PushEndpointPolicy, which these tests leave at its defaults. Helpers write the JSON and
 * turn a thrown BadRequest into its message, so that many bad bodies fit in one table.
 */
#include "api/ClientRequests.h"
#include "push/PushSender.h"

#include <gtest/gtest.h>

using namespace backend;

namespace {

const std::string kId = "0b7c3f9e-2d7a-4c1e-9f1a-5c3b2e8d4a61";
// A real subscription's keys: a P-256 point and a 16-byte secret.
const std::string kP256dh = "BCVxsr7N_eNgVRqvHtD0zTZsEc6-VV-JvLexhqUzORcxaOzi6-AYWXvTBHm4bjyPjs7Vd8pZGH6SRpkNtoIAiw4";
const std::string kAuth = "BTBZMqHH6r4Tts7J_aSIgg";

// The keys have good defaults so that a case can spoil one of them alone. The expirationTime of
// null is what browsers put in a subscription, and it has to be accepted.
std::string subscription(const std::string& endpoint, const std::string& p256dh = kP256dh, const std::string& auth = kAuth) {
    return R"({"endpoint": ")" + endpoint + R"(", "expirationTime": null, "keys": {"p256dh": ")" + p256dh +
           R"(", "auth": ")" + auth + R"("}})";
}

// Only BadRequest counts as a refusal. An accepted body gives an empty string, which fails its
// case in the table below.
std::string errorOf(const std::function<void()>& parse) {
    try {
        parse();
    } catch (const BadRequest& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(ClientRequests, AnInstallationKeepsWhatItLeavesOut) {
    const PushEndpointPolicy policy;
    const auto tokenOnly = parseInstallation(R"({"installationId": ")" + kId + R"(", "deviceToken": "00ABff10"})", policy);
    EXPECT_EQ(tokenOnly.installationId, kId);
    // Hex digits are brought to lower case, so one token has one spelling however the phone sends
    // it.
    EXPECT_EQ(tokenOnly.deviceToken, "00abff10");
    EXPECT_FALSE(tokenOnly.webPush.has_value());
    EXPECT_FALSE(tokenOnly.channels.has_value());

    const auto full = parseInstallation(R"({"installationId": ")" + kId + R"(", "webPush": )" +
                                            subscription("https://fcm.googleapis.com/fcm/send/abc") +
                                            R"(, "channels": ["Zola", "Zola", "Buca di Beppo"]})",
                                        policy);
    // webPush is an optional inside an optional: the outer one tells whether the body mentioned
    // it, the inner one whether it held a subscription. Both are checked before the value is used.
    ASSERT_TRUE(full.webPush && *full.webPush);
    EXPECT_EQ((*full.webPush)->endpoint, "https://fcm.googleapis.com/fcm/send/abc");
    EXPECT_EQ((*full.webPush)->p256dh, kP256dh);
    // The repeated name is dropped and the order of first mention kept.
    EXPECT_EQ(*full.channels, (std::vector<std::string>{"Zola", "Buca di Beppo"}));

    const auto removed = parseInstallation(R"({"installationId": ")" + kId + R"(", "webPush": null, "channels": []})", policy);
    // A null is a request to remove the subscription, so the outer optional is set and the inner
    // one empty. In the same way an empty channel list is a value, unlike a list left out.
    ASSERT_TRUE(removed.webPush.has_value());
    EXPECT_FALSE(removed.webPush->has_value());
    EXPECT_TRUE(removed.channels->empty());
}

TEST(ClientRequests, ABadBodyNamesItsField) {
    const PushEndpointPolicy policy;
    // Puts the case's members after a good id, so the id cannot be what is refused.
    auto install = [&](const std::string& rest) {
        return errorOf([&] { parseInstallation(R"({"installationId": ")" + kId + "\"" + rest + "}", policy); });
    };
    // The parsers run while the table is filled, and the loop below only compares messages.
    // Lengths are tried one past the limit: 101 characters for a channel and 1025 for an alert.
    const struct {
        std::string error;
        std::string named;
    } cases[] = {
        {errorOf([&] { parseInstallation("{\"installationId\": ", policy); }), "not valid JSON"},
        {errorOf([&] { parseInstallation("[]", policy); }), "must be a JSON object"},
        {errorOf([&] { parseInstallation("{}", policy); }), "installationId is missing"},
        {errorOf([&] { parseInstallation(R"({"installationId": "not-a-uuid"})", policy); }), "installationId must be"},
        {install(R"(, "deviceToken": 12)"), "deviceToken must be"},
        {install(R"(, "deviceToken": "xyz0")"), "deviceToken must be"},
        {install(R"(, "webPush": "https://fcm.googleapis.com/x")"), "webPush must be"},
        {install(R"(, "webPush": )" + subscription("http://fcm.googleapis.com/x")), "webPush.endpoint"},
        {install(R"(, "webPush": )" + subscription("https://127.0.0.1/x")), "webPush.endpoint"},
        {install(R"(, "webPush": )" + subscription("https://push.evil.example/x")), "webPush.endpoint"},
        {install(R"(, "webPush": )" + subscription("https://fcm.googleapis.com/x", "BAAA")), "webPush.keys.p256dh"},
        {install(R"(, "webPush": )" + subscription("https://fcm.googleapis.com/x", kP256dh, "short")), "webPush.keys.auth"},
        {install(R"(, "channels": "Zola")"), "channels must be"},
        {install(R"(, "channels": [""])"), "channels must be"},
        {install(R"(, "channels": ["a\u0007b"])"), "channels must be"},
        {install(R"(, "channels": [")" + std::string(101, 'z') + "\"]"), "channels must be"},
        {errorOf([] { parseAppOpen(R"({"payload": {}, "launchOptions": {}})"); }), "not both"},
        {errorOf([] { parseAppOpen(R"({"payload": "x"})"); }), "payload must be an object"},
        {errorOf([] { parsePushOrder(R"({"channel": "Zola"})"); }), "alert is missing"},
        {errorOf([] { parsePushOrder(R"({"alert": ""})"); }), "alert must be"},
        {errorOf([] { parsePushOrder(R"({"alert": ")" + std::string(1025, 'a') + "\"}"); }), "alert must be"},
        {errorOf([] { parsePushOrder(R"({"alert": "hi", "channel": 3})"); }), "channel must be"},
    };
    for (const auto& c : cases) EXPECT_NE(c.error.find(c.named), std::string::npos) << "wanted " << c.named << ", got: " << c.error;
}

TEST(ClientRequests, ChannelNamesCountCharactersNotBytes) {
    EXPECT_TRUE(isChannelName(std::string(100, 'a')));
    std::string accents;
    // A hundred of these make 200 bytes, which still pass as 100 characters; one more letter makes
    // 101 and is refused.
    for (int i = 0; i < 100; ++i) accents += "\xc3\xa9";  // é, two bytes each
    EXPECT_TRUE(isChannelName(accents));
    EXPECT_FALSE(isChannelName(accents + "e"));
    // The z also ends the hex escape, which would take in a following hex digit such as b.
    EXPECT_FALSE(isChannelName("a\xc2\x85z"));  // NEL, a C1 control
    EXPECT_FALSE(isChannelName("tab\there"));
}

TEST(ClientRequests, AnAppOpenAndAPushCarryWhatThePhoneExpects) {
    const auto open = parseAppOpen(R"({"installationId": ")" + kId +
                                   R"(", "launchOptions": {"UIApplicationLaunchOptionsRemoteNotificationKey": {"aps": {"alert": "hi"}}}})");
    EXPECT_EQ(open.installationId, kId);
    // The launch options keep their own name around them, and the installation id is left out
    // because it has its own field.
    EXPECT_EQ(open.detailJson, R"({"launchOptions":{"UIApplicationLaunchOptionsRemoteNotificationKey":{"aps":{"alert":"hi"}}}})");
    // Both fields are optional: an empty body still counts as an open, with no phone named.
    EXPECT_EQ(parseAppOpen("{}").detailJson, "{}");
    EXPECT_TRUE(parseAppOpen("{}").installationId.empty());

    // In a raw string the backslashes reach the parser, so the alert holds real quotes, which have
    // to be escaped again in the payload. The channel only chooses recipients and is not sent
    // along.
    const auto order = parsePushOrder(R"({"alert": "Zola has leftover food \"now\"", "channel": "Zola"})");
    EXPECT_EQ(order.channel, "Zola");
    EXPECT_EQ(order.payloadJson, R"({"aps":{"alert":"Zola has leftover food \"now\""}})");
    // A null channel is read like one left out.
    EXPECT_FALSE(parsePushOrder(R"({"alert": "hi", "channel": null})").channel.has_value());
    // Exactly at the limit, the partner of the 1025 characters refused above.
    EXPECT_NO_THROW(parsePushOrder(R"({"alert": ")" + std::string(1024, 'a') + "\"}"));
}

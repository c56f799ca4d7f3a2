/*
 * Turns the JSON bodies of three requests into checked values. Each parser gets an object from
 * parseObject, then tests its fields one after another and throws at the first that does not fit,
 * so a result comes back complete or not at all. On the way values are brought to one form:
 * lower-case ids and tokens, re-encoded keys, channel lists without repeats. Fields the parsers do
 * not look up are ignored, and nothing is kept between calls.
 */
#include "ClientRequests.h"

#include "json/JSON.h"
#include "push/PushSender.h"
#include "push/WebPush.h"

#include <algorithm>
#include <set>

namespace backend {

namespace {

// Turns the JSON library's own error into BadRequest, so callers have one exception type to
// answer. The root it returns is surely an object, which the find() calls rely on.
json::Value parseObject(std::string_view body) {
    json::Value root;
    try {
        root = json::Value::parse(body);
    } catch (const json::ParseError& e) {
        throw BadRequest(std::string("the body is not valid JSON: ") + e.what());
    }
    if (!root.isObject()) throw BadRequest("the body must be a JSON object");
    return root;
}

// It must not return: callers test a pointer for null and dereference it right after, as
// subscriptionOf does with endpoint and keys.
[[noreturn]] void bad(const std::string& field, const std::string& form) { throw BadRequest(field + " must be " + form); }

// True for empty text as well, which lets an empty deviceToken through; callers that need digits
// check the length themselves.
bool isHex(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// 8-4-4-4-12 hexadecimal digits, as the client makes them.
bool isUuid(std::string_view s) {
    if (s.size() != 36) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : !isHex(s.substr(i, 1))) return false;
    }
    return true;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// An absent id gives an empty string unless it is required. One that is present must be a UUID, so
// null is refused too. Lower case makes two spellings of one UUID the same installation.
std::string installationIdOf(const json::Value& root, bool required) {
    const json::Value* id = root.find("installationId");
    const std::string form = "a UUID (8-4-4-4-12 hexadecimal digits)";
    if (!id) {
        if (required) throw BadRequest("installationId is missing (" + form + ")");
        return {};
    }
    if (!id->isString() || !isUuid(id->asString())) bad("installationId", form);
    return lower(id->asString());
}

WebPushSubscription subscriptionOf(const json::Value& value, const PushEndpointPolicy& policy) {
    const std::string form = "null or a push subscription {\"endpoint\": \"https://…\", \"keys\": {\"p256dh\", \"auth\"}}";
    if (!value.isObject()) bad("webPush", form);
    const json::Value* endpoint = value.find("endpoint");
    if (!endpoint || !endpoint->isString() || endpoint->asString().empty() || endpoint->asString().size() > 2048)
        bad("webPush.endpoint", "an https:// address of at most 2,048 characters");
    if (const auto refusal = policy.refusal(endpoint->asString()))
        throw BadRequest("webPush.endpoint is not one this backend delivers to: " + *refusal);
    // Only the type is checked: the expiry is not part of what is returned.
    if (const json::Value* expiration = value.find("expirationTime");
        expiration && !expiration->isNull() && !expiration->isNumber())
        bad("webPush.expirationTime", "null or a time in milliseconds");
    const json::Value* keys = value.find("keys");
    if (!keys || !keys->isObject()) bad("webPush.keys", "an object with p256dh and auth");
    const json::Value* p256dh = keys->find("p256dh");
    const json::Value* auth = keys->find("auth");
    std::optional<std::string> point, secret;
    // point stays empty when the key is absent, not text or not decodable, so the one test below
    // covers all three.
    if (p256dh && p256dh->isString()) point = webpush::base64urlDecode(p256dh->asString());
    if (!point || point->size() != 65 || (*point)[0] != '\x04')
        bad("webPush.keys.p256dh", "the base64url text of a 65-byte uncompressed P-256 point");
    if (auth && auth->isString()) secret = webpush::base64urlDecode(auth->asString());
    if (!secret || secret->size() != 16) bad("webPush.keys.auth", "the base64url text of 16 bytes");
    return {endpoint->asString(), webpush::base64urlEncode(*point), webpush::base64urlEncode(*secret)};
}

} // namespace

bool isChannelName(std::string_view name) {
    if (name.empty()) return false;
    size_t characters = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        // Unsigned, because a negative char would pass for a control character in the test against
        // 0x20.
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7f) return false;
        // C1 controls, U+0080..U+009F, are C2 80..C2 9F in UTF-8.
        if (c == 0xc2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) < 0xa0) return false;
        // Counts the bytes that start a UTF-8 character and skips the 10xxxxxx ones: "Käse" has 5
        // bytes but counts as 4.
        if ((c & 0xc0) != 0x80) ++characters;
    }
    return characters <= 100;
}

InstallationUpdate parseInstallation(std::string_view body, const PushEndpointPolicy& policy) {
    const json::Value root = parseObject(body);
    InstallationUpdate update;
    update.installationId = installationIdOf(root, true);
    if (const json::Value* token = root.find("deviceToken")) {
        // Zero digits pass, as 0 % 2 is 0 and isHex accepts empty text. "ABC" is refused as odd,
        // "ABCD" is stored as "abcd".
        if (!token->isString() || token->asString().size() > 1024 || token->asString().size() % 2 != 0 ||
            !isHex(token->asString()))
            bad("deviceToken", "hexadecimal text of at most 1,024 digits (empty: none)");
        update.deviceToken = lower(token->asString());
    }
    if (const json::Value* webPush = root.find("webPush")) {
        // null becomes an empty subscription, while an absent field leaves the member untouched.
        if (webPush->isNull()) update.webPush = std::optional<WebPushSubscription>();
        else update.webPush = subscriptionOf(*webPush, policy);
    }
    if (const json::Value* channels = root.find("channels")) {
        const std::string form = "a list of at most 100 channel names, each 1 to 100 characters without control characters";
        if (!channels->isArray() || channels->size() > 100) bad("channels", form);
        std::set<std::string> seen;
        std::vector<std::string> names;
        for (const auto& item : channels->asArray()) {
            if (!item.isString() || !isChannelName(item.asString())) bad("channels", form);
            // The set only spots repeats; the vector keeps the client's order, so b, a, b becomes
            // b, a.
            if (seen.insert(item.asString()).second) names.push_back(item.asString());
        }
        update.channels = std::move(names);
    }
    return update;
}

AppOpen parseAppOpen(std::string_view body) {
    const json::Value root = parseObject(body);
    AppOpen open;
    open.installationId = installationIdOf(root, false);
    const json::Value* launch = root.find("launchOptions");
    const json::Value* payload = root.find("payload");
    if (launch && payload) throw BadRequest("an app open carries launchOptions or payload, not both");
    // An open with neither field is stored as {}; otherwise the detail keeps the field's name, so
    // the two kinds stay apart.
    json::Value detail = json::Value::object();
    if (launch) {
        if (!launch->isObject()) bad("launchOptions", "an object");
        detail.set("launchOptions", *launch);
    } else if (payload) {
        if (!payload->isObject()) bad("payload", "an object");
        detail.set("payload", *payload);
    }
    open.detailJson = detail.dump();
    return open;
}

PushOrder parsePushOrder(std::string_view body) {
    const json::Value root = parseObject(body);
    PushOrder order;
    const json::Value* alert = root.find("alert");
    const std::string alertForm = "a text of 1 to " + std::to_string(kMaxAlertBytes) + " bytes";
    if (!alert) throw BadRequest("alert is missing (" + alertForm + ")");
    if (!alert->isString() || alert->asString().empty() || alert->asString().size() > kMaxAlertBytes)
        bad("alert", alertForm);
    order.alert = alert->asString();
    // An empty name is refused, not read as null, so a blank field cannot turn into a push to
    // everyone.
    if (const json::Value* channel = root.find("channel"); channel && !channel->isNull()) {
        if (!channel->isString() || !isChannelName(channel->asString()))
            bad("channel", "null (everyone) or a channel name of 1 to 100 characters");
        order.channel = channel->asString();
    }
    // The alert "Milk" becomes {"aps":{"alert":"Milk"}}. Building it from JSON values leaves the
    // escaping of quotes to dump().
    json::Value aps = json::Value::object();
    aps.set("alert", order.alert);
    json::Value payload = json::Value::object();
    payload.set("aps", std::move(aps));
    order.payloadJson = payload.dump();
    return order;
}

} // namespace backend

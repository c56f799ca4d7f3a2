#include "push/PushAddress.h"
#include "push/PushSender.h"
#include "push/WebPush.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

using backend::PushEndpointPolicy;

namespace {

struct PolicyCase {
    const char* endpoint;
    const char* refusal;  // a part of the reason; nullptr when allowed
};

// Every endpoint carries this in its path: no reason may repeat it.
constexpr const char* kToken = "SUBSCRIPTIONTOKEN";

void expectPolicy(const PushEndpointPolicy& policy, const std::vector<PolicyCase>& cases) {
    for (const PolicyCase& c : cases) {
        std::string endpoint = std::string(c.endpoint);
        std::optional<std::string> why = policy.refusal(endpoint);
        if (!c.refusal) {
            EXPECT_EQ(why, std::nullopt) << endpoint;
            continue;
        }
        if (!why) {
            ADD_FAILURE() << endpoint << " was allowed";
            continue;
        }
        EXPECT_NE(why->find(c.refusal), std::string::npos) << endpoint << ": " << *why;
        EXPECT_EQ(why->find(kToken), std::string::npos) << endpoint << ": " << *why;
    }
}

} // namespace

TEST(PushEndpointPolicy, BrowsersPushServicesByDefault) {
    const char* notOurs = "is not a push service this backend delivers to";
    expectPolicy(PushEndpointPolicy{}, {
        {"https://fcm.googleapis.com/fcm/send/SUBSCRIPTIONTOKEN", nullptr},
        {"https://android.googleapis.com/gcm/send/SUBSCRIPTIONTOKEN", nullptr},
        {"https://updates.push.services.mozilla.com/wpush/v2/SUBSCRIPTIONTOKEN", nullptr},
        {"https://web.push.apple.com/SUBSCRIPTIONTOKEN", nullptr},
        {"https://api.push.apple.com/SUBSCRIPTIONTOKEN", nullptr},
        {"https://wns2-par02p.notify.windows.com/w/?token=SUBSCRIPTIONTOKEN", nullptr},
        {"https://FCM.GoogleApis.COM/fcm/send/SUBSCRIPTIONTOKEN", nullptr},
        {"HTTPS://fcm.googleapis.com/fcm/send/SUBSCRIPTIONTOKEN", nullptr},
        {"https://fcm.googleapis.com:443/SUBSCRIPTIONTOKEN", nullptr},
        {"https://fcm.googleapis.com:8443/SUBSCRIPTIONTOKEN", nullptr},
        {"https://fcm.googleapis.com./SUBSCRIPTIONTOKEN", nullptr},
        {"https://fcm.googleapis.com?SUBSCRIPTIONTOKEN", nullptr},
        {"https://fcm.googleapis.com", nullptr},

        {"http://fcm.googleapis.com/SUBSCRIPTIONTOKEN", "must be https://"},
        {"ftp://fcm.googleapis.com/SUBSCRIPTIONTOKEN", "must be https://"},
        {"//fcm.googleapis.com/SUBSCRIPTIONTOKEN", "must be https://"},
        {"https:fcm.googleapis.com/SUBSCRIPTIONTOKEN", "must be https://"},
        {"", "must be https://"},
        {"https://fcm.googleapis.com.evil.example/SUBSCRIPTIONTOKEN", notOurs},
        {"https://evil-fcm.googleapis.com/SUBSCRIPTIONTOKEN", notOurs},
        {"https://googleapis.com/SUBSCRIPTIONTOKEN", notOurs},
        {"https://push.apple.com/SUBSCRIPTIONTOKEN", notOurs},
        {"https://evilpush.apple.com/SUBSCRIPTIONTOKEN", notOurs},
        {"https://notify.windows.com.evil.example/SUBSCRIPTIONTOKEN", notOurs},
        {"https://evil.example#@fcm.googleapis.com/SUBSCRIPTIONTOKEN", notOurs},
        {"https://evil.example?@fcm.googleapis.com/SUBSCRIPTIONTOKEN", notOurs},
        {"https://user@fcm.googleapis.com/SUBSCRIPTIONTOKEN", "user information"},
        {"https://user:pass@fcm.googleapis.com/SUBSCRIPTIONTOKEN", "user information"},
        {"https://fcm.googleapis.com@evil.example/SUBSCRIPTIONTOKEN", "user information"},
        {"https://evil.example\\@fcm.googleapis.com/SUBSCRIPTIONTOKEN", "user information"},
        {"https://fcm.googleapis%2ecom/SUBSCRIPTIONTOKEN", "percent"},
        {"https://%66cm.googleapis.com/SUBSCRIPTIONTOKEN", "percent"},
        {"https://fcm.googleapis.com\\.evil.example/SUBSCRIPTIONTOKEN", "characters"},
        {"https://fcm_googleapis.com/SUBSCRIPTIONTOKEN", "characters"},
        {"https://127.0.0.1/SUBSCRIPTIONTOKEN", "address"},
        {"https://127.1/SUBSCRIPTIONTOKEN", "address"},
        {"https://2130706433/SUBSCRIPTIONTOKEN", "address"},
        {"https://0x7f.0.0.1/SUBSCRIPTIONTOKEN", "address"},
        {"https://fcm.googleapis.com.0x7f/SUBSCRIPTIONTOKEN", "address"},
        {"https://[::1]/SUBSCRIPTIONTOKEN", "address"},
        {"https://[::ffff:127.0.0.1]:443/SUBSCRIPTIONTOKEN", "address"},
        {"https://[2607:f8b0:4005::200a]/SUBSCRIPTIONTOKEN", "address"},
        {"https://[fe80::1%25eth0]/SUBSCRIPTIONTOKEN", "percent"},
        {"https://[::1/SUBSCRIPTIONTOKEN", "IPv6"},
        {"https://[evil.example]/SUBSCRIPTIONTOKEN", "IPv6"},
        {"https://fcm.googleapis.com:0/SUBSCRIPTIONTOKEN", "port"},
        {"https://fcm.googleapis.com:65536/SUBSCRIPTIONTOKEN", "port"},
        {"https://fcm.googleapis.com:/SUBSCRIPTIONTOKEN", "port"},
        {"https://fcm.googleapis.com:44x/SUBSCRIPTIONTOKEN", "port"},
        {"https://fcm.googleapis.com:443:443/SUBSCRIPTIONTOKEN", "port"},
        {"https://fcm.googleapis.com../SUBSCRIPTIONTOKEN", "label"},
        {"https://.fcm.googleapis.com/SUBSCRIPTIONTOKEN", "label"},
        {"https:///SUBSCRIPTIONTOKEN", "no host"},
        {"https://./SUBSCRIPTIONTOKEN", "no host"},
        {"https://fcm.googleapis.com/SUBSCRIPTIONTOKEN x", "printable"},
        {"https://fcm.googleapis.com/SUBSCRIPTIONTOKEN\r\nX-Evil: 1", "printable"},
        {"https://fcm.googleapis.com/SUBSCRIPTIONTOKEN\xc3\xa9", "printable"},
        {"https://f\xd1\x81m.googleapis.com/SUBSCRIPTIONTOKEN", "printable"},
    });
}

TEST(PushEndpointPolicy, AGivenListReplacesTheDefaults) {
    PushEndpointPolicy policy;
    policy.pushServices = {"push.example.net", ".Push.Example.Org", "fqdn.example.com."};
    const char* notOurs = "not a push service";
    expectPolicy(policy, {
        {"https://push.example.net/SUBSCRIPTIONTOKEN", nullptr},
        {"https://eu.push.example.org/SUBSCRIPTIONTOKEN", nullptr},
        {"https://a.b.push.example.org/SUBSCRIPTIONTOKEN", nullptr},
        {"https://fqdn.example.com/SUBSCRIPTIONTOKEN", nullptr},
        {"https://fqdn.example.com./SUBSCRIPTIONTOKEN", nullptr},
        {"https://push.example.org/SUBSCRIPTIONTOKEN", notOurs},
        {"https://a.push.example.net/SUBSCRIPTIONTOKEN", notOurs},
        {"https://fcm.googleapis.com/SUBSCRIPTIONTOKEN", notOurs},
        {"http://push.example.net/SUBSCRIPTIONTOKEN", "must be https://"},
    });
}

TEST(PushEndpointPolicy, TheTestPushServiceIsMatchedByOriginExactly) {
    PushEndpointPolicy http;
    http.testPushService = "http://127.0.0.1:9000";
    expectPolicy(http, {
        {"http://127.0.0.1:9000/push/SUBSCRIPTIONTOKEN", nullptr},
        {"http://127.0.0.1:9000", nullptr},
        {"http://127.0.0.1:9001/push/SUBSCRIPTIONTOKEN", "must be https://"},
        {"https://127.0.0.1:9000/push/SUBSCRIPTIONTOKEN", "address"},
        {"http://localhost:9000/push/SUBSCRIPTIONTOKEN", "must be https://"},
        {"http://127.0.0.2:9000/push/SUBSCRIPTIONTOKEN", "must be https://"},
        {"http://user@127.0.0.1:9000/push/SUBSCRIPTIONTOKEN", "user information"},
        {"https://fcm.googleapis.com/SUBSCRIPTIONTOKEN", nullptr},
    });

    PushEndpointPolicy https;
    https.testPushService = "https://127.0.0.1:9443";
    expectPolicy(https, {
        {"https://127.0.0.1:9443/push/SUBSCRIPTIONTOKEN", nullptr},
        {"http://127.0.0.1:9443/push/SUBSCRIPTIONTOKEN", "must be https://"},
    });

    // Only a loopback origin can be the test push service.
    PushEndpointPolicy elsewhere;
    elsewhere.testPushService = "http://10.0.0.5";
    elsewhere.pushServices = {"fcm.googleapis.com"};
    expectPolicy(elsewhere, {{"http://10.0.0.5/push/SUBSCRIPTIONTOKEN", "must be https://"}});
}

TEST(AudienceOf, IsTheEndpointsOrigin) {
    using backend::webpush::audienceOf;
    EXPECT_EQ(audienceOf("https://fcm.example.com:8443/x/y"), "https://fcm.example.com:8443");
    EXPECT_EQ(audienceOf("https://fcm.googleapis.com/fcm/send/abc"), "https://fcm.googleapis.com");
    EXPECT_EQ(audienceOf("https://fcm.googleapis.com:443/fcm/send/abc"), "https://fcm.googleapis.com");
    EXPECT_EQ(audienceOf("https://Updates.Push.Services.Mozilla.COM/wpush/v2/x"),
              "https://updates.push.services.mozilla.com");
    EXPECT_EQ(audienceOf("https://web.push.apple.com?x#y"), "https://web.push.apple.com");
    EXPECT_EQ(audienceOf("http://127.0.0.1:8080/push/1"), "http://127.0.0.1:8080");
    EXPECT_EQ(audienceOf("http://127.0.0.1:80/push/1"), "http://127.0.0.1");
    EXPECT_EQ(audienceOf("http://[::1]:8080/push/1"), "http://[::1]:8080");
    EXPECT_EQ(audienceOf("http://fcm.googleapis.com/x"), std::nullopt);
    EXPECT_EQ(audienceOf("http://127.0.0.2:8080/x"), std::nullopt);
    EXPECT_EQ(audienceOf("ftp://fcm.googleapis.com/x"), std::nullopt);
    EXPECT_EQ(audienceOf("https://user@fcm.googleapis.com/x"), std::nullopt);
    EXPECT_EQ(audienceOf("not a url"), std::nullopt);
}

namespace {

std::optional<std::string_view> refusalOf(const char* text, uint16_t port = 443) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET, text, &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        std::memcpy(&storage, &v4, sizeof v4);
        length = sizeof v4;
    } else if (inet_pton(AF_INET6, text, &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        std::memcpy(&storage, &v6, sizeof v6);
        length = sizeof v6;
    } else {
        throw std::runtime_error(std::string("not an address in the test: ") + text);
    }
    return backend::addressRefusal(reinterpret_cast<const sockaddr*>(&storage), length);
}

} // namespace

TEST(PushAddress, RefusesEverythingButPublicUnicast) {
    struct Case {
        const char* address;
        const char* kind;  // nullptr: a public address
    };
    const Case cases[] = {
        {"8.8.8.8", nullptr},
        {"142.250.74.106", nullptr},
        {"172.15.255.255", nullptr},
        {"172.32.0.1", nullptr},
        {"100.63.255.255", nullptr},
        {"100.128.0.1", nullptr},
        {"169.253.255.255", nullptr},
        {"192.169.0.1", nullptr},
        {"11.0.0.1", nullptr},
        {"2607:f8b0:4005:80a::200a", nullptr},
        {"2a00:1450:4007:80e::200a", nullptr},
        {"::ffff:8.8.8.8", nullptr},

        {"127.0.0.1", "loopback"},
        {"127.255.255.254", "loopback"},
        {"10.1.2.3", "private"},
        {"172.16.0.1", "private"},
        {"172.31.255.255", "private"},
        {"192.168.1.1", "private"},
        {"169.254.169.254", "link-local"},
        {"100.64.0.1", "carrier-grade NAT"},
        {"100.127.255.255", "carrier-grade NAT"},
        {"0.0.0.0", "unspecified"},
        {"0.1.2.3", "unspecified"},
        {"224.0.0.1", "multicast"},
        {"239.255.255.250", "multicast"},
        {"255.255.255.255", "reserved"},
        {"::", "unspecified"},
        {"::1", "loopback"},
        {"fc00::1", "private"},
        {"fdff:ffff::1", "private"},
        {"fe80::1", "link-local"},
        {"febf::1", "link-local"},
        {"ff02::1", "multicast"},
        {"::ffff:127.0.0.1", "loopback"},
        {"::ffff:10.0.0.1", "private"},
        {"::ffff:169.254.169.254", "link-local"},
        {"::ffff:0.0.0.0", "unspecified"},
        {"::127.0.0.1", "loopback"},
        {"64:ff9b::a9fe:a9fe", "link-local"},
        {"2002:7f00:1::1", "loopback"},
    };
    for (const Case& c : cases) {
        std::optional<std::string_view> why = refusalOf(c.address);
        if (!c.kind) {
            EXPECT_EQ(why, std::nullopt) << c.address;
        } else {
            ASSERT_TRUE(why) << c.address << " was allowed";
            EXPECT_NE(why->find(c.kind), std::string_view::npos) << c.address << ": " << *why;
        }
    }
    sockaddr local{};
    local.sa_family = AF_UNIX;
    EXPECT_TRUE(backend::addressRefusal(&local, sizeof local));
}

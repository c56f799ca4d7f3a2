#include "backend/BackendClient.h"
#include "foundation/BackendUrl.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

const std::string kAppId = "AppId0123456789abcdefghijklmnopqrstuvwxy";
const std::string kKey = "SecretKeyZ9y8x7w6v5u4t3s2r1q0ponmlkjihgf";

struct UrlCase {
    const char* url;
    bool accepted;
    const char* base;  // for accepted ones
};

class BackendUrlRules : public testing::TestWithParam<UrlCase> {};

TEST_P(BackendUrlRules, AcceptsHttpsAnywhereAndPlainHttpOnlyOnLoopback)
{
    const UrlCase& c = GetParam();
    BackendUrlCheck check = checkBackendUrl(c.url);
    EXPECT_EQ(check.accepted, c.accepted) << c.url << ": " << check.reason;
    if (c.accepted)
        EXPECT_EQ(check.base, c.base);
    else
        EXPECT_FALSE(check.reason.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, BackendUrlRules,
    testing::Values(
        UrlCase{"https://backend.example", true, "https://backend.example"},
        UrlCase{"https://backend.example:8443/api/v1/", true, "https://backend.example:8443/api/v1"},
        UrlCase{"HTTPS://Backend.Example", true, "https://Backend.Example"},
        UrlCase{"https://10.1.2.3", true, "https://10.1.2.3"},
        UrlCase{"http://127.0.0.1:8080", true, "http://127.0.0.1:8080"},
        UrlCase{"http://127.200.3.4/", true, "http://127.200.3.4"},
        UrlCase{"http://localhost:9000/base", true, "http://localhost:9000/base"},
        UrlCase{"http://LOCALHOST", true, "http://LOCALHOST"},
        UrlCase{"http://[::1]:9000", true, "http://[::1]:9000"},
        UrlCase{"https://[2001:db8::1]", true, "https://[2001:db8::1]"},
        // plain http off this machine
        UrlCase{"http://backend.example", false, ""},
        UrlCase{"http://10.0.0.1", false, ""},
        UrlCase{"http://128.0.0.1", false, ""},
        UrlCase{"http://[::2]", false, ""},
        // look-alikes of loopback
        UrlCase{"http://127.0.0.1.evil.example", false, ""},
        UrlCase{"http://localhost.evil.example", false, ""},
        UrlCase{"http://127.0.0.1@evil.example", false, ""},
        UrlCase{"http://evil.example#@127.0.0.1", false, ""},
        UrlCase{"http://127.1", false, ""},
        UrlCase{"http://0177.0.0.1", false, ""},
        UrlCase{"http://127.0.0.256", false, ""},
        // junk
        UrlCase{"junk", false, ""},
        UrlCase{"backend.example/api", false, ""},
        UrlCase{"ftp://backend.example", false, ""},
        UrlCase{"://backend.example", false, ""},
        UrlCase{"https://", false, ""},
        UrlCase{"https:///path", false, ""},
        UrlCase{"https://backend.example:0", false, ""},
        UrlCase{"https://backend.example:65536", false, ""},
        UrlCase{"https://backend.example:", false, ""},
        UrlCase{"https://backend.example?x=1", false, ""},
        UrlCase{"https://back end.example", false, ""},
        UrlCase{"https://backend.example/\r\nX-Injected: 1", false, ""},
        UrlCase{"https://user:pass@backend.example", false, ""},
        UrlCase{"https://[::1", false, ""}));

TEST(BackendUrlConfiguration, RefusalThrowsAClearMessageWithoutTheKeyAndKeepsTheOldSettings)
{
    BackendClient client;
    client.setApplicationId(kAppId, kKey, "https://good.example/");
    EXPECT_EQ(client.backendUrl(), "https://good.example");

    for (std::string url : {"http://remote.example/" + kKey, "https://user:" + kKey + "@remote.example",
                            "http://remote.example/?key=" + kKey, kKey}) {
        try {
            client.setApplicationId(kAppId, kKey, url);
            ADD_FAILURE() << "accepted " << url;
        } catch (const std::invalid_argument& refusal) {
            std::string message = refusal.what();
            EXPECT_EQ(message.find(kKey), std::string::npos) << message;
            EXPECT_NE(message.find("backend URL"), std::string::npos) << message;
        }
    }
    EXPECT_EQ(client.backendUrl(), "https://good.example");
    EXPECT_EQ(client.applicationId(), kAppId);
}

TEST(BackendUrlConfiguration, EmptyAddressMeansOffline)
{
    BackendClient client;
    client.setApplicationId(kAppId, kKey, "");
    EXPECT_TRUE(client.isConfigured());
    EXPECT_EQ(client.backendUrl(), "");
}

TEST(BackendUrlConfiguration, KeysThatCannotTravelInAHeaderAreRefused)
{
    BackendClient client;
    EXPECT_THROW(client.setApplicationId(kAppId, "key\r\nX-Evil: 1"), std::invalid_argument);
    EXPECT_THROW(client.setApplicationId("id\n", kKey), std::invalid_argument);
    EXPECT_FALSE(client.isConfigured());
}

} // namespace

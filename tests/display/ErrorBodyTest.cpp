// The body of every refusal: one JSON object whose "error" reads back as the
// reason, whatever the reason holds.

#include "json/ErrorBody.h"

#include "json/JSON.h"

#include <gtest/gtest.h>

namespace {

TEST(ErrorBody, ReadsBackAsTheReasonWithQuotesBackslashesAndControlCharacters)
{
    const std::string why = "unknown target \"a\\b\"\n\tline\x01 \xE2\x80\x93 end";
    const std::string body = json::errorBody(why);
    EXPECT_EQ(body.find('\n'), std::string::npos) << body;
    EXPECT_EQ(json::Value::parse(body)["error"].asString(), why);
}

TEST(ErrorBody, StaysUTF8WhenTheReasonQuotesBytesThatAreNot)
{
    const std::string body = json::errorBody("refused \"x\xFF\xC3\"");
    ASSERT_TRUE(json::isValidUTF8(body)) << body;
    EXPECT_EQ(json::Value::parse(body)["error"].asString(), "refused \"x\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

} // namespace

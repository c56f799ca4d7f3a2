/*
 * Pins down text helpers: which strings form a URL and what scheme they report, literal
 * replacement, lowercasing and class names. The URL cases sit in a table that feeds one
 * parameterized test, while the rest are direct calls. No test depends on state left by another.
 */
#include "uikit/UIKit.h"

#include <gtest/gtest.h>

namespace {

// The scheme is compared only for rows marked valid; the others leave it empty.
struct URLCase {
    const char* text;
    bool valid;
    const char* scheme;
};

class NSURLParsing : public ::testing::TestWithParam<URLCase> {};

TEST_P(NSURLParsing, FormsAURLOnlyFromWellFormedText)
{
    const URLCase& c = GetParam();
    auto url = NSURL::URLWithString(c.text);
    ASSERT_EQ(url.has_value(), c.valid) << '"' << c.text << '"';
    if (url) {
        EXPECT_EQ(url->absoluteString(), c.text);
        EXPECT_EQ(url->scheme(), c.scheme);
    }
}

// A scheme starts with a letter and goes on with letters, digits, plus, dot or hyphen. A percent
// sign needs two hex digits after it, so "%2F" passes and "%2G" does not. Raw spaces, tabs,
// quotes, angle brackets and non-ASCII bytes are refused, not escaped.
INSTANTIATE_TEST_SUITE_P(
    Texts, NSURLParsing,
    ::testing::Values(
        URLCase{"https://www.example.com/menu?day=mon#top", true, "https"},
        URLCase{"http://127.0.0.1:8080/api/screen", true, "http"},
        URLCase{"tel://6505550123", true, "tel"},
        URLCase{"TEL://6505550123", true, "tel"},
        URLCase{"mailto:volunteer@example.org", true, "mailto"},
        URLCase{"comgooglemaps-x-callback://", true, "comgooglemaps-x-callback"},
        URLCase{"comgooglemaps-x-callback://?daddr=565+Bryant+St,+Palo+Alto,+CA+94301&x-success=sourceapp://?resume=true&x-source=VavUro",
                true, "comgooglemaps-x-callback"},
        URLCase{"sourceapp://?resume=true", true, "sourceapp"},
        URLCase{"https://example.com/a%20b%2Fc", true, "https"},
        URLCase{"x.y+z-w://ok", true, "x.y+z-w"},
        URLCase{"", false, ""},
        URLCase{"6505550123", false, ""},
        URLCase{"://host", false, ""},
        URLCase{"9ttp://host", false, ""},
        URLCase{"ht tp://host", false, ""},
        URLCase{"h_t://host", false, ""},
        URLCase{"https://example.com/a b", false, ""},
        URLCase{"comgooglemaps-x-callback://?daddr=565 Bryant St, Palo Alto", false, ""},
        URLCase{" https://example.com", false, ""},
        URLCase{"https://example.com/\t", false, ""},
        URLCase{"https://example.com/%", false, ""},
        URLCase{"https://example.com/%2", false, ""},
        URLCase{"https://example.com/%zz", false, ""},
        URLCase{"https://example.com/%2G", false, ""},
        URLCase{"https://example.com/<b>", false, ""},
        URLCase{"https://example.com/\"q\"", false, ""},
        URLCase{"https://example.com/caf\xC3\xA9", false, ""}));

TEST(Foundation, ReplacingOccurrencesIsLiteralAndCoversEveryOccurrence)
{
    EXPECT_EQ(stringByReplacingOccurrencesOfString("565 Bryant St, Palo Alto, CA 94301", " ", "+"),
              "565+Bryant+St,+Palo+Alto,+CA+94301");
    // Matches are taken left to right and the output is not scanned again: in "...", the first two
    // dots become one and the third stays, giving "..".
    EXPECT_EQ(stringByReplacingOccurrencesOfString("a..b...c", "..", "."), "a.b..c");
    EXPECT_EQ(stringByReplacingOccurrencesOfString("x.*y", ".*", "-"), "x-y");
    // An empty search text matches nothing, so the input comes back unchanged.
    EXPECT_EQ(stringByReplacingOccurrencesOfString("abc", "", "-"), "abc");
    EXPECT_EQ(stringByReplacingOccurrencesOfString("", "a", "b"), "");
    // Only ASCII letters change: the T between the two accented capitals becomes t, and their
    // bytes stay as they are.
    EXPECT_EQ(lowercaseString("Zola \xC3\x89T\xC3\x89"), "zola \xC3\x89t\xC3\x89");
}

TEST(Foundation, ClassNamesAreThePlainClassName)
{
    UIView view;
    UITableView table;
    UIAlertController alert("t", "m", UIAlertControllerStyle::Alert);
    EXPECT_EQ(view.className(), "UIView");
    EXPECT_EQ(table.className(), "UITableView");
    EXPECT_EQ(alert.className(), "UIAlertController");
    // The same plain name is available from the type alone, without an object.
    EXPECT_EQ(NSStringFromClass<UINavigationController>(), "UINavigationController");
}

} // namespace

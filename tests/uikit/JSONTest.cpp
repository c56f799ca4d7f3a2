#include "json/JSON.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {

struct RoundTrip {
    const char* text;
    const char* dumped;  // nullptr: the text itself
};

class JSONRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(JSONRoundTrip, DumpOfParseIsCanonicalAndStable)
{
    const RoundTrip& c = GetParam();
    std::string expected = c.dumped ? c.dumped : c.text;
    json::Value v = json::Value::parse(c.text);
    EXPECT_EQ(v.dump(), expected);
    // The dumped text reads back as the same value and dumps the same again.
    json::Value again = json::Value::parse(v.dump());
    EXPECT_TRUE(again == v);
    EXPECT_EQ(again.dump(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, JSONRoundTrip,
    ::testing::Values(
        RoundTrip{"null", nullptr}, RoundTrip{"true", nullptr}, RoundTrip{"false", nullptr},
        RoundTrip{"0", nullptr}, RoundTrip{"-0", nullptr}, RoundTrip{"42", nullptr}, RoundTrip{"-7.25", nullptr},
        RoundTrip{"1e3", "1000"}, RoundTrip{"1.5E-2", "0.015"}, RoundTrip{"1e300", "1e+300"},
        RoundTrip{"-99999", nullptr}, RoundTrip{"99999.5", nullptr},
        RoundTrip{"123456789", nullptr}, RoundTrip{"1e16", "1e+16"}, RoundTrip{"[0.25,0.25,0.5]", nullptr},
        RoundTrip{"\"\"", nullptr}, RoundTrip{"\"plain\"", nullptr},
        RoundTrip{R"("q\"b\\s/n\nr\rt\t")", nullptr},
        RoundTrip{R"("\/\b\f")", R"("/\u0008\u000c")"},
        RoundTrip{R"("\u0001\u001f")", nullptr},
        RoundTrip{R"("\u00e9\u2013")", "\"\xC3\xA9\xE2\x80\x93\""},  // é and the en dash stay raw UTF-8
        RoundTrip{R"("\ud83c\udf55")", "\"\xF0\x9F\x8D\x95\""},      // a pair becomes one 4-byte code point
        RoundTrip{"\"9:00am \xE2\x80\x93 5:00pm\"", nullptr},
        RoundTrip{"[]", nullptr}, RoundTrip{"{}", nullptr},
        RoundTrip{" [ 1 , [ ] , { } ] ", "[1,[],{}]"},
        RoundTrip{R"({"z":1,"a":[true,null,"x"],"m":{"k":-1.5}})", nullptr},  // member order is kept
        RoundTrip{"{\n\t\"lat\": 37.445605,\r\n \"lng\": -122.16048\n}", R"({"lat":37.445605,"lng":-122.16048})"}));

struct BadText {
    const char* name;
    std::string text;
    size_t offset;         // where the fault is
    const char* message;   // part of what()
};

class JSONErrors : public ::testing::TestWithParam<BadText> {};

TEST_P(JSONErrors, ParseErrorPointsAtTheFault)
{
    const BadText& c = GetParam();
    try {
        json::Value::parse(c.text);
        FAIL() << c.name << ": parsed";
    } catch (const json::ParseError& e) {
        EXPECT_EQ(e.offset(), c.offset) << c.name << ": " << e.what();
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
        EXPECT_NE(std::string(e.what()).find("at offset " + std::to_string(c.offset)), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, JSONErrors,
    ::testing::Values(
        // The offset is that of the character where the text stopped being JSON.
        BadText{"empty", "", 0, "end of input"},
        BadText{"trailingText", "{} x", 3, "expected end of input"},
        BadText{"twoValues", "1 2", 2, "expected end of input"},
        BadText{"trailingComma", "[1,]", 3, "unexpected ']'"},
        BadText{"missingColon", R"({"a" 1})", 5, "':'"},
        BadText{"unquotedKey", "{a:1}", 1, "expected string literal"},
        BadText{"duplicateKey", R"({"a":1,"a":2})", 7, "duplicate member \"a\""},
        BadText{"duplicateNestedKey", R"({"d":{"k":1,"x":2,"k":3}})", 18, "duplicate member \"k\""},
        BadText{"duplicateEscapedKey", R"({"a\"b":1,"a\"b":2})", 10, "duplicate member \"a\"b\""},
        BadText{"badEscape", R"(["ab\q"])", 5, "forbidden character after backslash"},
        BadText{"badHexEscape", R"("\u12G4")", 5, "'\\u' must be followed by 4 hex digits"},
        BadText{"truncatedHexEscape", R"("\u12)", 5, "'\\u' must be followed by 4 hex digits"},
        BadText{"loneHighSurrogate", R"("x\ud800y")", 8, "surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF"},
        BadText{"highSurrogateThenNonLow", R"("\ud800\u0041")", 12, "surrogate U+D800..U+DBFF must be followed"},
        BadText{"loneLowSurrogate", R"("ab\udc00")", 8, "surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF"},
        BadText{"invalidUTF8Byte", "\"ok\xFFno\"", 3, "UTF-8"},
        BadText{"truncatedUTF8", "[\"abc\xC3\"]", 6, "UTF-8"},
        BadText{"overlongUTF8", "\"\xC0\xAF\"", 1, "UTF-8"},
        BadText{"encodedSurrogateUTF8", "\"a\xED\xA0\x80\"", 3, "UTF-8"},
        BadText{"controlCharacter", "\"a\tb\"", 2, "control character"},
        BadText{"unterminatedString", "\"abc", 4, "missing closing quote"},
        BadText{"leadingZero", "01", 1, "expected end of input"},
        BadText{"bareMinus", "-", 1, "expected digit after '-'"},
        BadText{"fractionWithoutDigits", "1.", 2, "expected digit after '.'"},
        BadText{"numberOutOfRange", "[1e400]", 1, "number out of range"},
        BadText{"misspeltLiteral", "tru", 3, "invalid literal"},
        BadText{"trailingTextNamesWhatWasExpected", "{} x", 3, "invalid literal; expected end of input"},
        // The text is as long as it says: a NUL is a character like any other, never its end.
        BadText{"nulAfterTheValue", std::string("{\"a\":1}\0{\"b\":2}", 15), 7, "unexpected NUL character; expected end of input"},
        BadText{"nulAfterWhitespace", std::string("[1] \0", 5), 4, "unexpected NUL character; expected end of input"},
        BadText{"nulAtTheEnd", std::string("true\0", 5), 4, "unexpected NUL character"},
        BadText{"nulBetweenTokens", std::string("[1,\0 2]", 7), 3, "unexpected NUL character"},
        BadText{"nulAlone", std::string("\0", 1), 0, "unexpected NUL character"},
        BadText{"nulInAString", std::string("[\"a\0b\"]", 7), 3, "control character U+0000"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(JSONDepth, NestingUpToTheLimitParsesAndDeeperFailsWithoutExhaustingTheStack)
{
    std::string ok = std::string(64, '[') + std::string(64, ']');
    EXPECT_NO_THROW(json::Value::parse(ok));
    std::string mixed;
    for (int i = 0; i < 32; ++i)
        mixed += "{\"a\":[";
    mixed += "1";
    for (int i = 0; i < 32; ++i)
        mixed += "]}";
    EXPECT_NO_THROW(json::Value::parse(mixed));

    // Far deeper than any stack could take if the limit were not enforced.
    std::string deep(200000, '[');
    try {
        json::Value::parse(deep);
        FAIL() << "parsed";
    } catch (const json::ParseError& e) {
        EXPECT_NE(std::string(e.what()).find("nesting too deep"), std::string::npos);
        EXPECT_GE(e.offset(), 64u);
        EXPECT_LE(e.offset(), 66u);
    }
}

TEST(JSONNumbers, ShortestDecimalReadsBackAsTheSameDouble)
{
    const double values[] = {37.445605, -122.16048, 37.4419, -122.143, 37.444, -122.1625, 0.1, 0.2 + 0.1, 1.0 / 3.0, 2.0 / 3.0,
                             100, -1, 99999, 100000, -100000, 2147483648.0, -2147483649.0, 1e21, 1e-7, 123456789012345680.0, 9007199254740993.0,
                             std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::max(), std::nextafter(1.0, 2.0), -0.0};
    for (double d : values) {
        std::string text = json::shortestDecimal(d);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), d) << text;
        EXPECT_EQ(json::Value::parse(text).asNumber(), d) << text;
        EXPECT_EQ(std::signbit(json::Value::parse(text).asNumber()), std::signbit(d)) << text;
    }
    // The catalogue's coordinates keep the digits they were written with.
    EXPECT_EQ(json::shortestDecimal(37.445605), "37.445605");
    EXPECT_EQ(json::shortestDecimal(-122.16048), "-122.16048");
    EXPECT_EQ(json::shortestDecimal(0.1), "0.1");
    EXPECT_EQ(json::shortestDecimal(60), "60");
    EXPECT_EQ(json::shortestDecimal(0.2 + 0.1), "0.30000000000000004");
    // JSON has no infinities or NaN: they are written as null, never as text that does not parse.
    EXPECT_EQ(json::shortestDecimal(std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(json::shortestDecimal(std::nan("")), "null");
}

// The writer keeps the texts of numbers it wrote lately: thousands of
// numbers, far more than it keeps and written again in another order, each
// still read back as itself (a slot shared by two numbers never hands one
// the other's text), the two zeros included.
TEST(JSONNumbers, EveryNumberWrittenReadsBackAsItselfWhateverWasWrittenBefore)
{
    std::vector<double> values;
    for (int i = 1; i <= 3000; ++i)
        values.push_back(i / 7.0 - 200);
    values.push_back(0.0);
    values.push_back(-0.0);
    values.push_back(0.5);
    values.push_back(0.25);
    for (int pass = 0; pass < 2; ++pass) {
        std::string out;
        json::Writer w(out);
        w.beginArray();
        for (size_t i = 0; i < values.size(); ++i)
            w.value(values[pass == 0 ? i : (i * 7919) % values.size()]);
        w.endArray();
        w.finish();
        const json::Value parsed = json::Value::parse(out);
        const auto& read = parsed.asArray();
        ASSERT_EQ(read.size(), values.size());
        for (size_t i = 0; i < values.size(); ++i) {
            const double want = values[pass == 0 ? i : (i * 7919) % values.size()];
            EXPECT_EQ(read[i].asNumber(), want) << i;
            EXPECT_EQ(std::signbit(read[i].asNumber()), std::signbit(want)) << i;
        }
    }
}

TEST(JSONText, UTF8CheckAndCodePointCount)
{
    EXPECT_TRUE(json::isValidUTF8(""));
    EXPECT_TRUE(json::isValidUTF8("11:00am \xE2\x80\x93 10:00pm"));
    EXPECT_TRUE(json::isValidUTF8("\xF4\x8F\xBF\xBF"));    // U+10FFFF
    EXPECT_FALSE(json::isValidUTF8("\xF4\x90\x80\x80"));   // beyond U+10FFFF
    EXPECT_FALSE(json::isValidUTF8("\xE2\x80"));           // cut short at the end
    EXPECT_FALSE(json::isValidUTF8("\x80"));
    EXPECT_EQ(json::codePointCount("11:00am \xE2\x80\x93 10:00pm"), 17u);
    EXPECT_EQ(json::codePointCount("\xF0\x9F\x8D\x95"), 1u);
}

TEST(JSONWriter, StreamedDocumentParsesToTheSameTree)
{
    std::string clean;
    json::Writer c(clean);
    c.beginObject()
        .field("name", "Zola \"wine\"")
        .field("row", 3);
    c.key("frame").beginArray().value(0).value(64.5).value(375).endArray();
    c.key("empty").beginArray().endArray();
    c.key("nested").beginObject().field("ok", true).key("none").null().endObject();
    c.key("label").optional(nullptr);
    c.endObject();
    c.finish();
    json::Value v = json::Value::parse(clean);
    EXPECT_EQ(v.dump(), R"({"name":"Zola \"wine\"","row":3,"frame":[0,64.5,375],"empty":[],"nested":{"ok":true,"none":null},"label":null})");
}

// The writer works in the string's own storage: what was there stays, the
// storage moves as it grows, and text that needs escapes or a tree's dump
// goes through the string in the middle of a document.
TEST(JSONWriter, AppendsAfterWhatIsThereThroughGrowthEscapesAndDumps)
{
    std::string out = "prefix:";
    json::Value tree = json::Value::parse(R"({"a":[1,2.5,"x\ny"],"b":null})");
    json::Value expected = json::Value::array();
    {
        json::Writer w(out);
        w.beginArray();
        for (int i = 0; i < 2000; ++i) {
            const std::string text = i % 7 == 0 ? "line\n\"" + std::to_string(i) + "\"" : "row " + std::to_string(i);
            w.beginObject().field("i", i).field("text", text).field("half", i / 2.0).key("tree").value(tree).endObject();
            json::Value row = json::Value::object();
            row.set("i", i);
            row.set("text", text);
            row.set("half", i / 2.0);
            row.set("tree", tree);
            expected.push(row);
        }
        // Whole numbers written as int and as double read the same, at the edges of the short form too.
        for (int n : {0, -1, 99999, -99999, 100000, -100000, 2147483647}) {
            w.value(n).value(static_cast<double>(n));
            expected.push(n);
            expected.push(n);
        }
        w.endArray();
    }
    ASSERT_EQ(out.rfind("prefix:", 0), 0u);
    json::Value back = json::Value::parse(std::string_view(out).substr(7));
    EXPECT_EQ(back, expected);
    EXPECT_NE(out.find("99999,99999,-99999,-99999,1e+05,1e+05,-1e+05,-1e+05"), std::string::npos) << "an int and a double of one value are one text";

    // Finishing trims the spare bytes; writing may go on after it.
    std::string more;
    json::Writer w(more);
    w.beginArray().value(1);
    w.finish();
    EXPECT_EQ(more, "[1");
    w.value("two").endArray();
    w.finish();
    EXPECT_EQ(more, R"([1,"two"])");
}

// Written over, a buffer holds the new text alone, whether it is shorter
// than what was there or grows past it.
TEST(JSONWriter, WritingOverABufferLeavesOnlyTheNewText)
{
    std::string out = R"({"long":"what was written before, longer than what comes next"})";
    for (const std::string& text : {std::string("short"), std::string(5000, 'x'), std::string()}) {
        {
            json::Writer w(out, json::Writer::Overwrite{});
            w.beginObject().field("text", text).endObject();
        }
        EXPECT_EQ(out, R"({"text":")" + text + R"("})");
    }
}
TEST(JSONValue, AccessorsOfTheWrongTypeThrowAndObjectsCompareByMembers)
{
    json::Value v = json::Value::parse(R"({"a":1,"b":"x"})");
    EXPECT_THROW(v.find("a")->asString(), std::logic_error);
    EXPECT_THROW(v.asArray(), std::logic_error);
    EXPECT_EQ(v.find("missing"), nullptr);
    EXPECT_TRUE(v == json::Value::parse(R"({"b":"x","a":1})"));
    EXPECT_FALSE(v == json::Value::parse(R"({"a":1,"b":"x","c":null})"));
    v.set("a", json::Value("replaced"));
    EXPECT_EQ(v.dump(), R"({"a":"replaced","b":"x"})");
}

} // namespace

namespace {

// The writer quotes short clean texts in one step and everything else by
// scanning: both must read back as the texts they were given.
TEST(JSONWriter, KeysAndTextsOfEveryShapeReadBack)
{
    const std::vector<std::string> texts{
        "",
        "id",
        "needs \"quotes\" and \\ backslash",
        "line\nbreak\tand\x01control",
        std::string(61, 'a'),
        std::string(62, 'b'),
        std::string(200, 'c') + "\"" + std::string(10, 'd'),
        "Friday 5:00 \u2013 10:00 PM",
    };
    for (const auto& t : texts) {
        std::string out;
        json::Writer w(out);
        w.beginObject().field(t, t).endObject();
        w.finish();
        json::Value v = json::Value::parse(out);
        ASSERT_EQ(v.size(), 1u) << out;
        EXPECT_EQ(v.asObject()[0].first, t);
        EXPECT_EQ(v.asObject()[0].second.asString(), t);
    }
}

} // namespace

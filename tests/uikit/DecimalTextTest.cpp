#include "json/DecimalText.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

std::string standardText(double d)
{
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
    return std::string(buffer, end);
}

std::string portableText(double d)
{
    char buffer[64];
    char* end = decimal::portable::writeShortest(buffer, d);
    return std::string(buffer, end);
}

// The WebAssembly build writes and reads numbers with the portable forms: its
// snapshots must be the native build's to the character.
TEST(DecimalText, PortableWritingMatchesTheStandardLibrary)
{
    const double table[] = {
        0.0, -0.0, 1, -1, 0.1, 0.5, 0.25, 1.0 / 3, 2.0 / 3, 37.4419, -122.143, 99999.5, 1e5, 123456,
        1e15, 1e16, 1e17, 1e21, 1e22, 1e23, 1.2345678901234568e+20, 9007199254740993.0, 1e-5, 0.0001,
        0.001234, 1.5e-7, 5e-324, 2.2250738585072014e-308, std::numeric_limits<double>::max(),
        std::numeric_limits<double>::min(), std::numeric_limits<double>::lowest(), 4.35, 0.3, 100, 1234.5678,
        10000, 100000, -100000, 1e6, 120000, 9007199254740991.0, 9007199254740992.0, 4503599627370495.5,
        0.26, 0.65, 0.96, 93.6, 279.76, 0.8125, 37.445605, -122.16048, 1e-15, 1.5e-16, 123456789012345.6,
        0.125, 0.375, 0.0625, 3.75, 0.000244140625, 66.0 / 255, 1.0 / 1024,
    };
    for (double d : table)
        EXPECT_EQ(portableText(d), standardText(d)) << "for " << standardText(d);

    std::mt19937_64 random(14);
    std::uniform_real_distribution<double> everyday(-1000, 1000);
    for (int i = 0; i < 20000; ++i) {
        double any;
        uint64_t bits = random();
        std::memcpy(&any, &bits, sizeof any);
        if (std::isfinite(any)) {
            ASSERT_EQ(portableText(any), standardText(any)) << "bits " << bits;
        }
        double near = everyday(random);
        ASSERT_EQ(portableText(near), standardText(near));
        // Coordinates and prices are written with a few decimals.
        double rounded = std::round(near * 10000) / 10000;
        ASSERT_EQ(portableText(rounded), standardText(rounded));
        // Frames, colours and coordinates: up to fifteen decimals, whole
        // numbers on both sides of the plain and the exponent form, and
        // halves, whose digits sit at a tie at the decimals before.
        const int decimals = static_cast<int>(random() % 16);
        const double scaled = std::round(near * std::pow(10.0, decimals)) / std::pow(10.0, decimals);
        ASSERT_EQ(portableText(scaled), standardText(scaled)) << decimals;
        const double whole = std::round(near * std::pow(10.0, static_cast<double>(random() % 17)));
        ASSERT_EQ(portableText(whole), standardText(whole));
        ASSERT_EQ(portableText(whole + 0.5), standardText(whole + 0.5));
    }
}

TEST(DecimalText, PortableReadingMatchesTheStandardLibrary)
{
    const char* texts[] = {"0", "-0", "1", "0.1", "37.4419", "-122.143", "1e3", "1.5E-2", "1e300", "1e-400",
                           "4.9e-324", "123456789012345678901234567890", "0.30000000000000004"};
    for (const char* t : texts) {
        double expected = 0, got = 0;
        std::from_chars(t, t + std::strlen(t), expected);
        ASSERT_TRUE(decimal::portable::parse(t, t + std::strlen(t), got)) << t;
        EXPECT_EQ(std::memcmp(&expected, &got, sizeof got), 0) << t;
    }
    double out = 7;
    const char* huge = "1e400";
    EXPECT_FALSE(decimal::portable::parse(huge, huge + 5, out));
    // Only the given range is read, not what follows it.
    const char* partial = "12.5,3";
    ASSERT_TRUE(decimal::portable::parse(partial, partial + 4, out));
    EXPECT_EQ(out, 12.5);
}

} // namespace

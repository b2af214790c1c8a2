#include "platform/NumberText.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace velm;

TEST(NumberText, FixedMatchesPrintfInTheCLocale)
{
    const double values[] = {0.0, -0.0, 1.5, -1.5, 0.0000005, 0.0000015, 2.5e-7, 46.123456789,
                             -7.9999999, 123456789.123456789, 1e20, -1e-300, 4000.0};
    for (int decimals : {6, 9}) {
        for (double v : values) {
            char expected[512];
            std::snprintf(expected, sizeof expected, "%.*f", decimals, v);
            EXPECT_EQ(formatFixed(v, decimals), expected) << v;
        }
    }
}

TEST(NumberText, PrefixParsingFollowsScanfRules)
{
    struct Case {
        const char *text;
        bool ok;
        double value;
    };
    const Case cases[] = {
        {"12.5", true, 12.5},   {"  7", true, 7},      {"+3", true, 3},     {"-.5", true, -0.5},
        {"1e3", true, 1000},    {"12abc", true, 12},   {"", false, 0},      {"abc", false, 0},
        {"nan", false, 0},      {"inf", false, 0},     {"-inf", false, 0},  {"+-1", false, 0},
        {"1e999", false, 0},
    };
    for (const auto &c : cases) {
        auto v = parseDoublePrefix(c.text);
        EXPECT_EQ(v.has_value(), c.ok) << c.text;
        if (v && c.ok) {
            EXPECT_DOUBLE_EQ(*v, c.value) << c.text;
        }
    }
    EXPECT_EQ(parseIntPrefix("1.9"), 1);
    EXPECT_EQ(parseIntPrefix(" -42x"), -42);
    EXPECT_EQ(parseIntPrefix("+-4"), std::nullopt);
    EXPECT_EQ(parseIntPrefix("99999999999"), std::nullopt);
    EXPECT_EQ(parseDoubleExact(" 1.5 "), 1.5);
    EXPECT_EQ(parseDoubleExact("1.5x"), std::nullopt);
}

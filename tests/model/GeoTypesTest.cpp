#include "model/GeoTypes.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velm;

TEST(CoordinateText, AllFormatsTruncateEveryStep)
{
    using F = CoordinateFormat;
    struct Case {
        bool latitude;
        double value;
        F format;
        const char *text;
    };
    const Case cases[] = {
        {true, -0.5, F::DegreesMinutesSeconds, "00,30,00S"},
        {false, 12.999999999, F::DegreesMinutesSeconds, "12,59,59E"},
        {true, 45.5, F::DegreesDecimalMinutes, "45,30.000000000N"},
        {false, -7.25, F::DegreesDecimalMinutes, "7,15.000000000W"},
        {false, -122.0, F::DegreesMinutesSeconds, "122,00,00W"},
        {true, 0.0, F::DegreesMinutesSeconds, "00,00,00N"},
        {true, 46.123456, F::DecimalDegrees, "46.123456"},
        {false, -7.5, F::DecimalDegrees, "-7.500000"},
        {true, 1.0 / 60 / 60 * 5 + 3, F::DegreesMinutesSeconds, "03,00,05N"},
    };
    for (const auto &c : cases) {
        const std::string text = c.latitude ? FormatLatitude(c.value, c.format) : FormatLongitude(c.value, c.format);
        EXPECT_EQ(text, c.text) << c.value;
    }
    // Values other than 2 and 3 read as decimal degrees.
    EXPECT_EQ(coordinateFormatFromInt(0), F::DecimalDegrees);
    EXPECT_EQ(coordinateFormatFromInt(7), F::DecimalDegrees);
    EXPECT_EQ(coordinateFormatFromInt(3), F::DegreesDecimalMinutes);
}

TEST(GeoDistance, EquirectangularOnTheEarthSphere)
{
    EXPECT_DOUBLE_EQ(GeoDistanceMetres({10, 20}, {11, 20}), 6371000 * M_PI / 180);
    // One degree of longitude at 60 degrees north is half a degree of latitude.
    EXPECT_NEAR(GeoDistanceMetres({60, 0}, {60, 1}), 6371000 * M_PI / 180 / 2, 1e-6);
    EXPECT_EQ(GeoDistanceMetres({1, 2}, {1, 2}), 0);
}

#pragma once

#include <string>

namespace velm {

inline constexpr double kEarthRadiusMetres = 6371000.0;
inline constexpr double kDegToRad = 3.14159265358979323846 / 180.0;

// A geographic position in decimal degrees, north and east positive.
struct GeoPoint {
    double lat = 0;
    double lon = 0;
};

// A position on the picture in pixels, origin top-left, y growing downward.
struct PicturePoint {
    double x = 0;
    double y = 0;
};

// A geographic rectangle; `empty` stays set while it holds no area.
struct GeoBounds {
    double north = 0;
    double west = 0;
    double south = 0;
    double east = 0;
    int empty = 1;

    // Widens the rectangle to hold `p` (the first position sets all four edges).
    void extend(const GeoPoint &p);
};

// A rectangle (not empty) from its four edges.
inline GeoBounds MakeGeoBounds(double south, double west, double north, double east)
{
    return GeoBounds{.north = north, .west = west, .south = south, .east = east, .empty = 0};
}

enum class CoordinateFormat : int {
    DecimalDegrees = 1,
    DegreesMinutesSeconds = 2,
    DegreesDecimalMinutes = 3,
};

// Any value other than 2 and 3 is shown as decimal degrees.
CoordinateFormat coordinateFormatFromInt(int value);

std::string FormatLatitude(double value, CoordinateFormat format);
std::string FormatLongitude(double value, CoordinateFormat format);

// Equirectangular distance on a sphere of radius 6371000 m.
double GeoDistanceMetres(const GeoPoint &a, const GeoPoint &b);

} // namespace velm

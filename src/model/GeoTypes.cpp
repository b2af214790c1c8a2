/*
 * Geographic helpers: a bounding box that grows one point at a time, a mapping from a stored
 * integer to a coordinate text format, latitude and longitude formatting in those formats, and a
 * flat-earth distance estimate.
 */
#include "model/GeoTypes.h"

#include "platform/NumberText.h"

#include <cmath>
#include <cstdio>

namespace velm {

// The first point sets all four edges; later points only widen them.
void GeoBounds::extend(const GeoPoint &p)
{
    if (empty) {
        north = south = p.lat;
        east = west = p.lon;
        empty = 0;
        return;
    }
    if (p.lat > north)
        north = p.lat;
    if (p.lat < south)
        south = p.lat;
    if (p.lon > east)
        east = p.lon;
    if (p.lon < west)
        west = p.lon;
}

CoordinateFormat coordinateFormatFromInt(int value)
{
    // 2 selects degrees, minutes and seconds, and 3 selects decimal minutes. Any other value, 0
    // and 1 included, means decimal degrees.
    switch (value) {
    case 2:
        return CoordinateFormat::DegreesMinutesSeconds;
    case 3:
        return CoordinateFormat::DegreesDecimalMinutes;
    default:
        return CoordinateFormat::DecimalDegrees;
    }
}

namespace {

std::string formatCoordinate(double v, CoordinateFormat format, char positive, char negative)
{
    if (format != CoordinateFormat::DegreesMinutesSeconds &&
        format != CoordinateFormat::DegreesDecimalMinutes)
        return formatFixed(v, 6);
    // Degrees beyond any coordinate would not fit the integer fields.
    if (!std::isfinite(v) || std::fabs(v) > 1e15)
        return formatFixed(v, 6);

    // The sign becomes the suffix and the digits use the absolute value. Minus zero compares as >=
    // 0 and gets the positive letter.
    const char suffix = v >= 0 ? positive : negative;
    const double a = std::fabs(v);
    const double d = std::floor(a);
    const double minutes = (a - d) * 60.0;
    char buffer[64];
    if (format == CoordinateFormat::DegreesMinutesSeconds) {
        // Each part is floored, not rounded: 12.5083 gives minutes 30.498 and seconds 29.88, which
        // prints as "12,30,29N".
        const double m = std::floor(minutes);
        const double s = std::floor((minutes - m) * 60.0);
        std::snprintf(buffer, sizeof buffer, "%02ld,%02ld,%02ld%c", static_cast<long>(d),
                      static_cast<long>(m), static_cast<long>(s), suffix);
        return buffer;
    }
    // "%ld,%02.9f": the nine decimals make the text wider than the field width, so
    // the minutes are never padded.
    std::string text = std::to_string(static_cast<long>(d));
    text += ',';
    appendFixed(text, minutes, 9);
    text += suffix;
    return text;
}

} // namespace

std::string FormatLatitude(double value, CoordinateFormat format)
{
    return formatCoordinate(value, format, 'N', 'S');
}

std::string FormatLongitude(double value, CoordinateFormat format)
{
    return formatCoordinate(value, format, 'E', 'W');
}

// Scales the longitude difference by the cosine of the mean latitude, then takes the straight-line
// length.
double GeoDistanceMetres(const GeoPoint &a, const GeoPoint &b)
{
    const double phiMean = (a.lat + b.lat) / 2.0 * kDegToRad;
    const double dPhi = (b.lat - a.lat) * kDegToRad;
    const double dLambda = (b.lon - a.lon) * kDegToRad * std::cos(phiMean);
    return kEarthRadiusMetres * std::sqrt(dPhi * dPhi + dLambda * dLambda);
}

} // namespace velm

/*
 * Converts calendar fields to TrackTime day counts since 1899-12-30 and back to ISO text, and
 * measures distances between positions. fromFields checks the fields, turns the date into days
 * since 1970-01-01 with daysFromCivil, and shifts by kEpochOffset. isoText rounds to whole
 * seconds, splits off the time of day, and undoes the shift before civilFromDays.
 */
#include "overlays/tracks/TrackModel.h"

#include <cmath>
#include <cstdio>

namespace velm {

namespace {

// Days from 0000-03-01 of the proleptic Gregorian calendar to the given date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // January and February count as months of the year before, so the shifted year ends with
    // February and its leap day.
    y -= m <= 2;
    // Floors toward minus infinity for negative years: y = -1 gives era -1, not 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + std::int64_t(doe) - 719468; // days since 1970-01-01
}

void civilFromDays(std::int64_t z, int &y, int &m, int &d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(std::int64_t(yoe) + era * 400 + (m <= 2));
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// 1899-12-30 counted from 1970-01-01.
constexpr std::int64_t kEpochOffset = -25569;

} // namespace

TrackTime TrackTime::fromFields(int year, int month, int day, int hour, int minute, int second)
{
    // Outside these ranges, including a 30 February, the result is invalid with days 0.
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) ||
        hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return {0, false};
    // 1970-01-01 gives 0 - (-25569) = 25569 days.
    const std::int64_t days = daysFromCivil(year, unsigned(month), unsigned(day)) - kEpochOffset;
    // The time becomes a fraction of the day: 12:00:00 adds 0.5.
    return {double(days) + (hour * 3600 + minute * 60 + second) / 86400.0, true};
}

std::int64_t TrackTime::seconds() const
{
    return std::llround(days * 86400.0);
}

std::string TrackTime::isoText() const
{
    if (!valid)
        return {};
    const std::int64_t total = seconds();
    // Division truncates toward zero, so a negative total leaves a negative remainder: -1 second
    // becomes day -1, second 86399, which is 1899-12-29 23:59:59.
    std::int64_t day = total / 86400;
    std::int64_t second = total % 86400;
    if (second < 0) {
        second += 86400;
        --day;
    }
    int y, m, d;
    // Adding the offset turns days since 1899-12-30 back into days since 1970-01-01.
    civilFromDays(day + kEpochOffset, y, m, d);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", y, m, d, int(second / 3600),
                  int(second / 60 % 60), int(second % 60));
    return text;
}

double trackDistance(double lat1, double lon1, double lat2, double lon2)
{
    constexpr double kRadian = M_PI / 180.0;
    const double meanLat = (lat1 + lat2) / 2 * kRadian;
    // The longitude difference shrinks with the cosine of the mean latitude, and 6371000 is the
    // earth's mean radius: one degree of latitude gives about 111195 m.
    const double dx = std::cos(meanLat) * (lon2 - lon1) * kRadian;
    const double dy = (lat2 - lat1) * kRadian;
    return 6371000.0 * std::sqrt(dx * dx + dy * dy);
}

} // namespace velm

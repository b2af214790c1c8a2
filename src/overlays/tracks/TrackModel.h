#pragma once
// The loaded contents of GPS track files: files, their tracks with track points, and
// waypoints. Texts are UTF-8 as the XML parser delivers them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velm {

// Calendar date-times with one-second resolution, as days since 1899-12-30 (the
// common automation date). Spans are differences of two such values.
struct TrackTime {
    double days = 0;
    bool valid = true;

    // The value of a calendar date and time; invalid when the fields do not make
    // one (years 100 to 9999).
    static TrackTime fromFields(int year, int month, int day, int hour, int minute, int second);
    // Seconds of a span, rounded to whole seconds.
    std::int64_t seconds() const;
    // "2026-03-01T10:15:00" for a date-time; empty when invalid.
    std::string isoText() const;
};

struct TrackPoint {
    double longitude = 0;
    double latitude = 0;
    double time = 0; // days since 1899-12-30; 0 when the file gives none
    std::int32_t elevation = 0;
    // The picture position the picture view computed for the current calibration,
    // and whether it holds one that lies on the picture.
    double x = 0;
    double y = 0;
    bool positionValid = false;
};

struct Track {
    std::string name;
    std::string description;
    TrackTime startTime;       // time of the first kept point; 0 when none
    TrackTime duration;        // last time read minus startTime
    double length = 0;         // metres, GPX track points only
    std::vector<TrackPoint> points;
    std::int32_t use = 1;      // 1 while the track is shown
    std::int32_t selected = 0; // selection in the tracks list
};

struct Waypoint {
    double latitude = 0;
    double longitude = 0;
    std::string name;
    std::string description;
};

struct TrackFile {
    std::vector<std::unique_ptr<Track>> tracks;
    std::vector<std::unique_ptr<Waypoint>> waypoints;
    std::string name; // GPX: the "name" directly under the root
    std::string path; // as passed in; for a KMZ the archive's path
};

// The document's loaded track files, in the order added. Shared so that the picture
// view's position worker can keep a file alive while it reads the coordinates.
using TrackFileList = std::vector<std::shared_ptr<TrackFile>>;

// Equirectangular distance in metres between two positions in degrees.
double trackDistance(double lat1, double lon1, double lat2, double lon2);

// A span longer than this many days either way is not a valid duration.
inline constexpr double kMaxSpanDays = 3615897.0;

} // namespace velm

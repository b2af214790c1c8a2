#pragma once
// GPX 1.0 and 1.1: tracks ("trk") and routes ("rte") become tracks, "wpt" elements
// waypoints. Points whose latitude or longitude is not finite ("nan", "inf") have no
// position and are dropped.

#include "overlays/tracks/TrackReader.h"

#include <QStringView>

namespace velm {

class GpxReader : public TrackReader {
public:
    void read(QXmlStreamReader &xml, TrackFile &file) override;

private:
    void track(QXmlStreamReader &xml, Track &track);
    void trackSegment(QXmlStreamReader &xml, Track &track);
    // A "trkpt": appended when its time reads as a real date-time.
    void trackPoint(QXmlStreamReader &xml, Track &track);
    void routePoint(QXmlStreamReader &xml, Track &track);
    void waypoint(QXmlStreamReader &xml, TrackFile &file);

    TrackTime m_lastTime; // time of the last point kept in the current track
};

// The time text of a GPX point ("2026-03-01T10:15:00Z"): the date and time as
// written, whatever follows the seconds; invalid when it does not read as a real
// calendar date and time, or reads as 1970-01-01 00:00 (a receiver without a fix).
TrackTime readGpxTime(const char *text);
TrackTime readGpxTime(QStringView text);

} // namespace velm

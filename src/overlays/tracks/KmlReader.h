#pragma once
// KML: every Placemark's LineString becomes a track and its Point a waypoint;
// Placemarks are found at any depth (Document, Folder, ...).

#include "overlays/tracks/TrackReader.h"

#include <QString>

namespace velm {

class KmlReader : public TrackReader {
public:
    void read(QXmlStreamReader &xml, TrackFile &file) override;

private:
    void placemark(QXmlStreamReader &xml, TrackFile &file);
    // The text of the first "coordinates" child of a LineString or Point, and whether
    // there was one.
    bool coordinates(QXmlStreamReader &xml, QString &text);
    // The points of a line; pieces that are no position (also "nan" or "inf") are
    // skipped; false when a position lies outside the earth's range (the whole line
    // is dropped then).
    bool linePoints(const QString &text, Track &track);
    // A waypoint from a Point's text; null when a coordinate is 0 or not finite.
    std::unique_ptr<Waypoint> point(const QString &text);
};

} // namespace velm

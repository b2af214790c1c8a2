/*
 * Reads GPX from an XML stream into a TrackFile: "trk" and "rte" elements become Track objects,
 * "wpt" elements become waypoints, and the top-level "name" names the file, while other elements
 * are skipped whole. Each reader method consumes the children of its element through
 * readNextStartElement, which returns false at that element's end. GpxReader keeps m_lastTime
 * across the points of one track, so track() can take the duration from its first and last timed
 * points. Times are parsed with a scanf-like "%d-%d-%dT%d:%d:%d" match, and points without finite
 * coordinates are dropped.
 */
#include "overlays/tracks/GpxReader.h"

#include "overlays/tracks/TrackXml.h"

#include <QXmlStreamReader>

#include <cctype>
#include <climits>
#include <cmath>

namespace velm {

namespace {

// One "%d" of the C scanner: blanks, a sign, digits.
bool scanInt(const char *&p, int &value)
{
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return false;
    // Digits past INT_MAX stop accumulating, so the value is clamped: "99999999999" gives INT_MAX,
    // and "-99999999999" gives -INT_MAX.
    long long v = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
        if (v < INT_MAX)
            v = v * 10 + (*p - '0');
    value = int(negative ? -std::min<long long>(v, INT_MAX) : std::min<long long>(v, INT_MAX));
    return true;
}

double attribute(const QXmlStreamReader &xml, QLatin1StringView name)
{
    return trackxml::leadingDouble(xml.attributes().value(name));
}

// "nan" and "inf" read as numbers, but they are no place on the earth.
bool hasPosition(double latitude, double longitude)
{
    return std::isfinite(latitude) && std::isfinite(longitude);
}

} // namespace

TrackTime readGpxTime(const char *text)
{
    // The pattern "%d-%d-%dT%d:%d:%d": fields, and between them exactly these characters.
    if (!text)
        return {0, false};
    // For "2012-05-03T10:20:30Z" the fields are 2012, 5, 3, 10, 20 and 30; anything after the
    // sixth field, such as the "Z", is not checked.
    int f[6];
    const char separators[] = "--T::";
    const char *p = text;
    for (int i = 0; i < 6; ++i) {
        if (!scanInt(p, f[i]))
            return {0, false};
        // Blanks before a field are still accepted, because scanInt skips them, as "%d" does.
        if (i < 5 && *p++ != separators[i])
            return {0, false};
    }
    // A time on 1970-01-01 at 00:00 reads as no time, whatever its seconds.
    if (f[0] == 1970 && f[1] == 1 && f[2] == 1 && f[3] == 0 && f[4] == 0)
        return {0, false};
    return TrackTime::fromFields(f[0], f[1], f[2], f[3], f[4], f[5]);
}

TrackTime readGpxTime(QStringView text)
{
    // The text is parsed from a Latin-1 copy in this 64-byte buffer.
    char buffer[64];
    trackxml::latin1Prefix(text, buffer, sizeof buffer);
    return readGpxTime(buffer);
}

void GpxReader::read(QXmlStreamReader &xml, TrackFile &file)
{
    while (xml.readNextStartElement()) {
        const QStringView name = xml.name();
        if (name == u"trk" || name == u"rte") {
            auto t = std::make_unique<Track>();
            track(xml, *t);
            file.tracks.push_back(std::move(t));
        } else if (name == u"wpt") {
            waypoint(xml, file);
        } else if (name == u"name") {
            file.name = trackxml::utf8(xml.readElementText(QXmlStreamReader::SkipChildElements));
        } else {
            xml.skipCurrentElement();
        }
    }
}

void GpxReader::track(QXmlStreamReader &xml, Track &track)
{
    // Both times start as a valid zero, so a track without timed points gets a valid duration of
    // 0.
    m_lastTime = {0, true};
    track.startTime = {0, true};
    // Only the first "name" and "desc" are kept; later ones are skipped.
    bool named = false, described = false;
    while (xml.readNextStartElement()) {
        const QStringView name = xml.name();
        if (name == u"trkseg") {
            trackSegment(xml, track);
        } else if (name == u"rtept") {
            routePoint(xml, track);
        } else if (name == u"name" && !named) {
            track.name = trackxml::utf8(xml.readElementText(QXmlStreamReader::SkipChildElements));
            named = true;
        } else if (name == u"desc" && !described) {
            track.description = trackxml::utf8(xml.readElementText(QXmlStreamReader::SkipChildElements));
            described = true;
        } else {
            xml.skipCurrentElement();
        }
    }
    // Duration is the last timed point minus the first in days: a start of 1.25 and an end of 1.75
    // give 0.5. Spans beyond kMaxSpanDays are marked invalid.
    track.duration = {m_lastTime.days - track.startTime.days, true};
    if (std::fabs(track.duration.days) > kMaxSpanDays)
        track.duration.valid = false;
}

void GpxReader::trackSegment(QXmlStreamReader &xml, Track &track)
{
    while (xml.readNextStartElement()) {
        if (xml.name() == u"trkpt")
            trackPoint(xml, track);
        else
            xml.skipCurrentElement();
    }
}

void GpxReader::trackPoint(QXmlStreamReader &xml, Track &track)
{
    TrackPoint point;
    point.latitude = attribute(xml, QLatin1StringView("lat"));
    point.longitude = attribute(xml, QLatin1StringView("lon"));
    TrackTime time{0, false};
    bool timed = false, elevated = false;
    while (xml.readNextStartElement()) {
        const QStringView name = xml.name();
        // Only the first "time" and "ele" children count.
        if (name == u"time" && !timed) {
            time = readGpxTime(xml.readElementText(QXmlStreamReader::SkipChildElements));
            timed = true;
        } else if (name == u"ele" && !elevated) {
            // Elevation keeps only the leading integer of the text.
            point.elevation = std::int32_t(trackxml::leadingInteger(xml.readElementText(QXmlStreamReader::SkipChildElements)));
            elevated = true;
        } else {
            xml.skipCurrentElement();
        }
    }
    // A point without a position is dropped, and no way leads to it.
    if (!hasPosition(point.latitude, point.longitude))
        return;
    // The way from the last kept point counts even when this point is dropped for
    // its time.
    if (!track.points.empty()) {
        const TrackPoint &last = track.points.back();
        track.length += trackDistance(last.latitude, last.longitude, point.latitude, point.longitude);
    }
    if (!time.valid)
        return;
    point.time = time.days;
    // The start time comes from the first point that is kept, which is always a timed one.
    if (track.points.empty())
        track.startTime = time;
    m_lastTime = time;
    track.points.push_back(point);
}

void GpxReader::routePoint(QXmlStreamReader &xml, Track &track)
{
    TrackPoint point;
    point.latitude = attribute(xml, QLatin1StringView("lat"));
    point.longitude = attribute(xml, QLatin1StringView("lon"));
    // Route points keep only their coordinates; their children are skipped whole, so they never
    // move m_lastTime.
    xml.skipCurrentElement();
    if (hasPosition(point.latitude, point.longitude))
        track.points.push_back(point);
}

void GpxReader::waypoint(QXmlStreamReader &xml, TrackFile &file)
{
    auto w = std::make_unique<Waypoint>();
    w->latitude = attribute(xml, QLatin1StringView("lat"));
    w->longitude = attribute(xml, QLatin1StringView("lon"));
    bool named = false, described = false;
    while (xml.readNextStartElement()) {
        const QStringView name = xml.name();
        if (name == u"name" && !named) {
            w->name = trackxml::utf8(xml.readElementText(QXmlStreamReader::SkipChildElements));
            named = true;
        } else if (name == u"desc" && !described) {
            w->description = trackxml::utf8(xml.readElementText(QXmlStreamReader::SkipChildElements));
            described = true;
        } else {
            xml.skipCurrentElement();
        }
    }
    // A waypoint is also dropped when either coordinate is exactly 0, for example one lying on the
    // equator.
    if (w->latitude == 0 || w->longitude == 0 || !hasPosition(w->latitude, w->longitude))
        return;
    file.waypoints.push_back(std::move(w));
}

} // namespace velm

#include "overlays/tracks/KmlReader.h"

#include "overlays/tracks/TrackXml.h"

#include <QXmlStreamReader>

#include <cmath>

namespace velm {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

} // namespace

void KmlReader::read(QXmlStreamReader &xml, TrackFile &file)
{
    // Placemarks may sit at any depth. The elements around them are walked through by
    // counting their levels rather than by a call per level, so that a file nested a
    // hundred thousand levels deep costs no stack.
    int depth = 0; // open elements inside the root
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            if (xml.name() == u"Placemark")
                placemark(xml, file); // reads up to the Placemark's end element
            else
                ++depth;
            break;
        case QXmlStreamReader::EndElement:
            if (depth == 0)
                return; // the root's end element
            --depth;
            break;
        default:
            break;
        }
    }
}

void KmlReader::placemark(QXmlStreamReader &xml, TrackFile &file)
{
    // The name and the description may follow the geometry: they are given to its
    // tracks and waypoints at the end.
    std::string name, description;
    bool named = false, described = false;
    std::vector<std::unique_ptr<Track>> lines;
    std::vector<std::unique_ptr<Waypoint>> points;
    while (xml.readNextStartElement()) {
        const QStringView tag = xml.name();
        if (tag == u"name" && !named) {
            name = trackxml::utf8(xml.readElementText(QXmlStreamReader::SkipChildElements));
            named = true;
        } else if (tag == u"description" && !described) {
            description = trackxml::utf8(xml.readElementText(QXmlStreamReader::SkipChildElements));
            described = true;
        } else if (tag == u"LineString") {
            QString text;
            auto track = std::make_unique<Track>();
            if (coordinates(xml, text) && linePoints(text, *track))
                lines.push_back(std::move(track));
        } else if (tag == u"Point") {
            QString text;
            if (coordinates(xml, text))
                if (auto w = point(text))
                    points.push_back(std::move(w));
        } else {
            xml.skipCurrentElement(); // other children are not looked into
        }
    }
    for (auto &track : lines) {
        track->name = name;
        track->description = description;
        file.tracks.push_back(std::move(track));
    }
    for (auto &w : points) {
        w->name = name;
        w->description = description;
        file.waypoints.push_back(std::move(w));
    }
}

bool KmlReader::coordinates(QXmlStreamReader &xml, QString &text)
{
    bool found = false;
    while (xml.readNextStartElement()) {
        if (xml.name() == u"coordinates" && !found) {
            text = xml.readElementText(QXmlStreamReader::SkipChildElements);
            found = true;
        } else {
            xml.skipCurrentElement();
        }
    }
    return found;
}

bool KmlReader::linePoints(const QString &text, Track &track)
{
    const QByteArray bytes = text.toUtf8();
    const char *p = bytes.constData();
    // Pieces "longitude,latitude[,altitude]" separated by blanks and line breaks.
    while (*p) {
        while (*p && isBlank(*p))
            ++p;
        if (!*p)
            break;
        const char *pieceEnd = p;
        while (*pieceEnd && !isBlank(*pieceEnd))
            ++pieceEnd;
        const std::string piece(p, pieceEnd);
        p = pieceEnd;
        const char *at = nullptr;
        const double lon = trackxml::leadingDouble(piece.c_str(), &at);
        if (at == piece.c_str() || *at != ',')
            continue; // not a position: skipped
        const char *latText = at + 1;
        const double lat = trackxml::leadingDouble(latText, &at);
        if (at == latText)
            continue;
        // "nan" and "inf" read as numbers but are no position: the point is skipped
        // like any other piece that is not a position.
        if (!std::isfinite(lat) || !std::isfinite(lon))
            continue;
        if (!(lat >= -90 && lat <= 90) || !(lon >= -180 && lon <= 180))
            return false;
        TrackPoint point;
        point.longitude = lon;
        point.latitude = lat;
        track.points.push_back(point);
    }
    return true;
}

std::unique_ptr<Waypoint> KmlReader::point(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    // Pieces separated by commas and blanks: longitude, then latitude.
    double values[2] = {0, 0};
    int found = 0;
    const char *p = bytes.constData();
    while (*p && found < 2) {
        while (*p && (*p == ',' || isBlank(*p)))
            ++p;
        if (!*p)
            break;
        const char *end = p;
        while (*end && *end != ',' && !isBlank(*end))
            ++end;
        values[found++] = trackxml::leadingDouble(std::string(p, end).c_str());
        p = end;
    }
    if (values[0] == 0 || values[1] == 0 || !std::isfinite(values[0]) || !std::isfinite(values[1]))
        return nullptr;
    auto w = std::make_unique<Waypoint>();
    w->longitude = values[0];
    w->latitude = values[1];
    return w;
}

} // namespace velm

/*
 * Translates between the program and a web map page. Text coming from the page is split into a
 * message name and arguments, and numbers and marker ids are read back from it. The tie points go
 * out as XML marker and line lists wrapped into script calls. BuildMarkerList also fills the box
 * that FitCall turns into a call, and the icon URLs it writes are the form that MarkerIndexFromId
 * reads back.
 */
#include "tiles/WebMapProtocol.h"

#include "model/DelaunayMesh.h"
#include "model/TiePointSet.h"
#include "platform/NumberText.h"

#include <tinyxml.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace velm {

PageMessage ParsePageMessage(const std::string &text)
{
    PageMessage message;
    size_t start = 0;
    // The loop also runs when start equals the size, so the last piece is taken. Empty pieces are
    // dropped, so "a__b_" gives the name "a" and the one argument "b", and an empty text gives an
    // empty name.
    while (start <= text.size()) {
        size_t end = text.find('_', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start) {
            std::string piece = text.substr(start, end - start);
            if (message.name.empty())
                message.name = std::move(piece);
            else
                message.args.push_back(std::move(piece));
        }
        start = end + 1;
    }
    return message;
}

std::optional<double> PageNumber(const std::string &text)
{
    return parseDoubleExact(text);
}

namespace {

// Accepts only a non-negative decimal that fills the whole view; "12a", "-3", "" or a value that
// overflows long give nothing.
std::optional<long> wholeNumber(std::string_view digits)
{
    if (digits.empty())
        return std::nullopt;
    long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || value < 0)
        return std::nullopt;
    return value;
}

const char *colourWord(const TiePoint &point)
{
    // Selection wins over the enabled state: a selected disabled point is green.
    if (point.selected)
        return "green";
    return point.enabled() ? "red" : "gray";
}

std::string printed(const TiXmlDocument &doc)
{
    TiXmlPrinter printer; // four-space indentation, line feeds
    doc.Accept(&printer);
    return printer.CStr();
}

// Keeps the list on one line inside a single-quoted script string: line feeds become spaces and
// backslashes are doubled.
std::string quotedOneLine(const std::string &list)
{
    std::string out;
    out.reserve(list.size() + 8);
    for (const char c : list) {
        if (c == '\n')
            out += ' ';
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

} // namespace

std::optional<long> MarkerIndexFromId(const std::string &id, const std::string &iconBase)
{
    if (auto plain = wholeNumber(id))
        return plain;
    // Otherwise the id must start with iconBase; an empty base accepts only plain numbers.
    if (iconBase.empty() || id.compare(0, iconBase.size(), iconBase) != 0)
        return std::nullopt;
    const std::string_view rest = std::string_view(id).substr(iconBase.size());
    // After the first colour that prefixes the rest, the leading digits are the index and anything
    // after them is ignored: with base "m/", the id "m/red12.png" gives 12 and "m/red" gives
    // nothing.
    for (const std::string_view colour : {"red", "green", "blue", "gray"}) {
        if (rest.substr(0, colour.size()) != colour)
            continue;
        std::string_view digits = rest.substr(colour.size());
        size_t n = 0;
        while (n < digits.size() && digits[n] >= '0' && digits[n] <= '9')
            ++n;
        return wholeNumber(digits.substr(0, n));
    }
    return std::nullopt;
}

GeoBounds NormaliseVisibleArea(double south, double west, double north, double east)
{
    // Whole turns only; a wildly wrong value from the page must not loop for long.
    if (std::isfinite(west) && std::isfinite(east) && std::abs(east) < 1e6 && std::abs(west) < 1e6) {
        // East is first brought to west or beyond, then both are turned down until east is at most
        // 180: west 170, east -170 becomes east 190, then west -190, east -170.
        while (east < west)
            east += 360;
        while (east > 180) {
            east -= 360;
            west -= 360;
        }
    }
    GeoBounds area;
    area.south = std::clamp(south, -85.0, 85.0);
    area.north = std::clamp(north, -85.0, 85.0);
    area.west = west;
    area.east = east;
    area.empty = 0;
    return area;
}

std::string BuildMarkerList(const TiePointSet &points, int filter, const std::string &iconBase, GeoBounds &box)
{
    // The box covers the selected points when any is selected, otherwise all points, whatever the
    // filter; the filter only decides which points get a marker.
    box = GeoBounds();
    bool anySelected = false;
    for (size_t i = 0; i < points.size() && !anySelected; ++i)
        anySelected = points[i].selected != 0;
    TiXmlDocument doc;
    auto *root = static_cast<TiXmlElement *>(doc.LinkEndChild(new TiXmlElement("markers")));
    for (size_t i = 0; i < points.size(); ++i) {
        const TiePoint &point = points[i];
        if (!anySelected || point.selected)
            box.extend(point.geo());
        bool shown = true;
        // Any other filter value shows every point.
        if (filter == int(MarkerFilter::SelectedOnly))
            shown = point.selected != 0;
        else if (filter == int(MarkerFilter::ModifiedOnly))
            shown = !point.isUnchanged();
        if (!shown)
            continue;
        auto *marker = new TiXmlElement("marker");
        // The id is the point's index in the set, so the ids of a filtered list have gaps.
        marker->SetAttribute("id", std::to_string(int(i)));
        marker->SetAttribute("lat", formatFixed(point.lat));
        marker->SetAttribute("lng", formatFixed(point.lon));
        marker->SetAttribute("icon-url", iconBase + colourWord(point) + std::to_string(long(i)) + ".png");
        root->LinkEndChild(marker);
    }
    return printed(doc);
}

std::string BuildLineList(const TiePointSet &points, bool triangulation)
{
    TiXmlDocument doc;
    auto *root = static_cast<TiXmlElement *>(doc.LinkEndChild(new TiXmlElement("lines")));
    // Without triangulation the result is an empty lines element.
    if (triangulation) {
        for (const EdgeKey &edge : MeshEdges(points.mesh())) {
            auto *line = new TiXmlElement("line");
            line->SetAttribute("lat_from", formatFixed(edge.first->lat));
            line->SetAttribute("lng_from", formatFixed(edge.first->lon));
            line->SetAttribute("lat_to", formatFixed(edge.second->lat));
            line->SetAttribute("lng_to", formatFixed(edge.second->lon));
            root->LinkEndChild(line);
        }
    }
    return printed(doc);
}

std::string MarkersCall(const std::string &markerList)
{
    return "setMarkers('" + quotedOneLine(markerList) + "')";
}

std::string LinesCall(const std::string &lineList)
{
    return "setLines('" + quotedOneLine(lineList) + "')";
}

std::string FitCall(const char *function, const GeoBounds &box)
{
    // Arguments go in south, west, north, east order.
    return std::string(function) + "(" + formatFixed(box.south) + "," + formatFixed(box.west) + "," +
           formatFixed(box.north) + "," + formatFixed(box.east) + ")";
}

std::string SetTargetCall(double lat, double lon)
{
    return "setTarget(" + formatFixed(lat) + ", " + formatFixed(lon) + ")";
}

} // namespace velm

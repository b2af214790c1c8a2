#include "overlays/piste/PisteData.h"

#include "model/VelmDoc.h"
#include "platform/NumberText.h"

#include <QFile>
#include <QIODevice>
#include <QXmlStreamReader>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

namespace velm {

namespace {

// Nodes are densified so that no piece of a drawn way is much longer than this.
constexpr double kDensifyMetres = 10.0;

// An id the way atoi reads one (leading blanks, a sign, digits; 0 when there are
// none), but 64 bits wide; values beyond the range stop at its ends.
std::int64_t parseId(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    std::int64_t value = 0;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        const int digit = text[i].unicode() - u'0';
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return negative ? -value : value;
}

double parseCoordinate(QStringView text)
{
    return parseDoublePrefix(text.toString().toStdString()).value_or(0.0);
}

// A way as it stands in the file, before its node references are resolved.
struct WayRecord {
    PisteWay way;
    std::vector<std::int64_t> refs;
};

void readTag(const QXmlStreamAttributes &attributes, PisteWay &way)
{
    if (!attributes.hasAttribute(QLatin1String("k")) || !attributes.hasAttribute(QLatin1String("v")))
        return; // a tag lacking either is skipped
    const QStringView k = attributes.value(QLatin1String("k"));
    const QStringView v = attributes.value(QLatin1String("v"));
    if (k == u"name" || k == u"piste:name") {
        way.name = v.toString().toStdString();
    } else if (k == u"aerialway") {
        way.kind = PisteKindLift;
    } else if (k == u"piste:type") {
        way.kind = PisteKindPiste;
    } else if (k == u"piste:difficulty") {
        if (v == u"novice" || v == u"easy")
            way.difficulty = 0;
        else if (v == u"intermediate")
            way.difficulty = 1;
        else
            way.difficulty = 2;
    }
}

// The children of one "way" element: its tags and node references, in order.
void readWay(QXmlStreamReader &xml, WayRecord &record)
{
    record.way.id = parseId(xml.attributes().value(QLatin1String("id")));
    while (xml.readNextStartElement()) {
        if (xml.name() == u"tag")
            readTag(xml.attributes(), record.way);
        else if (xml.name() == u"nd")
            record.refs.push_back(parseId(xml.attributes().value(QLatin1String("ref"))));
        xml.skipCurrentElement();
    }
}

// Appends `node` to the way; a node far from the way's last one is reached through
// evenly spaced new nodes, the last of which stands for it. `drawn` counts the nodes
// of every way read so far. False, with the reason, when the way or the file would
// pass its limit of nodes; nothing is added then.
bool appendNode(PisteData &data, PisteWay &way, PisteNode *node, std::size_t &drawn, std::string &why)
{
    // How many nodes one more step adds, refused before any is made.
    const auto fits = [&](double added) {
        if (double(way.nodes.size()) + added > double(kMaxPisteWayNodes)) {
            why = "way " + std::to_string(way.id) + " (" + way.name + ") would be drawn with more than " +
                  std::to_string(kMaxPisteWayNodes) + " nodes";
            return false;
        }
        if (double(drawn) + added > double(kMaxPisteNodes)) {
            why = "the ways would be drawn with more than " + std::to_string(kMaxPisteNodes) + " nodes in all";
            return false;
        }
        return true;
    };
    double pieces = 0;
    if (!way.nodes.empty()) {
        const PisteNode *last = way.nodes.back();
        const double d = GeoDistanceMetres({last->lat, last->lon}, {node->lat, node->lon});
        pieces = std::trunc(d / kDensifyMetres);
        if (!(pieces > 1) || !std::isfinite(pieces))
            pieces = 0; // near, or a distance that is no number: the node itself follows
    }
    if (!fits(pieces > 0 ? pieces : 1))
        return false;
    if (std::find(node->ways.begin(), node->ways.end(), &way) == node->ways.end())
        node->ways.push_back(&way);
    if (pieces > 0) {
        const PisteNode *last = way.nodes.back();
        const double lat0 = last->lat, lon0 = last->lon;
        const std::size_t n = std::size_t(pieces);
        for (std::size_t i = 1; i <= n; ++i) {
            auto added = std::make_unique<PisteNode>();
            added->lat = lat0 + (node->lat - lat0) * double(i) / double(n);
            added->lon = lon0 + (node->lon - lon0) * double(i) / double(n);
            added->ways.push_back(&way);
            way.nodes.push_back(added.get());
            data.addedNodes.push_back(std::move(added));
        }
        drawn += n;
        return true;
    }
    way.nodes.push_back(node);
    ++drawn;
    return true;
}

} // namespace

void PisteData::clear()
{
    ways.clear();
    nodesById.clear();
    addedNodes.clear();
    m_positionsCurrent = false;
    m_positionsModel.reset();
    m_positionsGrid = nullptr;
}

void PisteData::UpdatePicturePositions(const CVelmDoc &doc)
{
    for (const auto &way : ways)
        for (PisteNode *node : way->nodes)
            node->picture = doc.GeoToPictureInside({node->lat, node->lon});
    m_positionsModel = doc.calibrationModel();
    m_positionsGrid = doc.geoLookupGrid();
    m_positionsCurrent = true;
}

void PisteData::RefreshPicturePositions(const CVelmDoc &doc)
{
    if (m_positionsCurrent && m_positionsModel == doc.calibrationModel() && m_positionsGrid == doc.geoLookupGrid())
        return;
    UpdatePicturePositions(doc);
}

bool PisteDrawnReversed(const PisteWay &way)
{
    return way.nodes.size() > 1 && way.nodes.front()->picture.x > way.nodes.back()->picture.x;
}

bool ReadPisteFile(const std::string &path, PisteData &data, std::string *error)
{
    data.clear();
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = "Cannot open " + path;
        return false;
    }
    return ReadPisteData(file, data, error);
}

bool ReadPisteData(QIODevice &device, PisteData &data, std::string *error)
{
    data.clear();
    const auto fail = [error](const std::string &why) {
        if (error)
            *error = why;
        return false;
    };
    const std::string notOsm = "not an OpenStreetMap document";
    QXmlStreamReader xml(&device);
    if (!xml.readNextStartElement() || xml.name() != u"osm")
        return fail(notOsm);

    PisteData fresh;
    std::vector<WayRecord> records;
    while (xml.readNextStartElement()) {
        if (xml.name() == u"node") {
            const QXmlStreamAttributes a = xml.attributes();
            auto node = std::make_unique<PisteNode>();
            node->lat = parseCoordinate(a.value(QLatin1String("lat")));
            node->lon = parseCoordinate(a.value(QLatin1String("lon")));
            // A repeated id replaces the earlier node.
            fresh.nodesById[parseId(a.value(QLatin1String("id")))] = std::move(node);
            xml.skipCurrentElement();
        } else if (xml.name() == u"way") {
            records.emplace_back();
            readWay(xml, records.back());
        } else {
            xml.skipCurrentElement();
        }
    }
    // The whole document must be well-formed, also after the root element.
    while (!xml.atEnd())
        xml.readNext();
    if (xml.hasError())
        return fail(notOsm);

    // Every node is known before the ways are resolved, wherever the file put them.
    // A way that bounces between far-apart nodes would be densified into more nodes
    // than memory holds: the limits refuse such a file before they are made.
    std::size_t drawn = 0;
    std::string why;
    for (WayRecord &record : records) {
        if (record.way.name.empty())
            continue; // an unnamed way is not shown
        auto way = std::make_unique<PisteWay>(std::move(record.way));
        for (std::int64_t ref : record.refs) {
            const auto found = fresh.nodesById.find(ref);
            if (found != fresh.nodesById.end() && !appendNode(fresh, *way, found->second.get(), drawn, why))
                return fail(why);
        }
        fresh.ways.push_back(std::move(way));
    }
    data = std::move(fresh);
    return true;
}

} // namespace velm

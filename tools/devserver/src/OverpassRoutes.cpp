/*
 * Fakes the Overpass API interpreter for piste and lift queries. The POST route accepts only the
 * script shape the client sends: parsePisteScript checks it and merges every query's bounding box
 * into one GeoBox. skiAreaReply then builds a fixed ski area scaled into that box, and
 * SkiArea::xml writes only the lifts or pistes that were asked for. Once a script passes, one
 * pending fault from service.faults may replace or damage the reply. registerFaultRoute sets that
 * fault from the test route.
 */
#include "OverpassRoutes.h"

#include "NumberText.h"
#include "QueryString.h"
#include "XmlWriter.h"
#include "platform/XmlLimits.h"

#include <httplib.h>
#include <tinyxml.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

namespace devserver {

namespace {

constexpr double kPi = 3.14159265358979323846;
// A degree of latitude in metres; path shrinks longitude distances by the cosine of the latitude.
constexpr double kMetresPerDegree = 111320.0;
// The ski area covers at most this much of the box about its middle (a resort of a
// few kilometres), so that a map's own area holds it after the client widened a small
// box to a quarter of a degree.
constexpr double kAreaHalfLat = 0.015;
constexpr double kAreaHalfLon = 0.025;
// Ids as OpenStreetMap gives them today: node ids beyond 32 bits.
constexpr std::int64_t kFirstNodeId = 10400000001;
// Way ids stay below 2^31 while node ids pass 2^32, so only node ids need more than 32 bits.
constexpr std::int64_t kFirstWayId = 1100000001;

// The names the fault route accepts. "none" matches no branch in the interpreter route, so it
// gives the normal reply.
const char *const kFaults[] = {"none", "http-error", "cut-off", "runtime-error", "bouncing-way", "deep-remark"};

// A small reply that a client densifying long segments would blow up: one named piste
// running back and forth between two nodes half the globe apart.
const char *const kBouncingWayReply =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<osm version=\"0.6\" generator=\"Overpass API "
    "(quenlar-devserver)\">\n<node id=\"10400000001\" lat=\"45.0000000\" lon=\"7.0000000\"/>\n"
    "<node id=\"10400000002\" lat=\"-45.0000000\" lon=\"7.0000000\"/>\n<way id=\"1100000001\">\n"
    "  <nd ref=\"10400000001\"/>\n  <nd ref=\"10400000002\"/>\n  <nd ref=\"10400000001\"/>\n"
    "  <nd ref=\"10400000002\"/>\n  <tag k=\"piste:type\" v=\"downhill\"/>\n"
    "  <tag k=\"name\" v=\"Endless\"/>\n</way>\n</osm>\n";

// SkiArea::node maps u to longitude and v to latitude: u = 1 is lon_ + halfLon_, and (0, 0) is the
// box's middle.
struct Spot {
    double u, v; // east and north, -1 … 1 across the ski area
};

// k is only a pointer, so it must outlive the tag; every use in this file passes a string literal.
struct Tag {
    const char *k;
    std::string v;
};

// Holds the nodes by id and the ways in order of creation. Coordinates are given in Spot units and
// scaled into the area, and xml writes a filtered subset.
class SkiArea {
public:
    explicit SkiArea(const GeoBox &box)
    {
        lat_ = (box.south + box.north) / 2;
        lon_ = (box.west + box.east) / 2;
        // A box from 45.9 to 46.1 gives lat_ 46.0 and halfLat_ min(0.1, 0.015) = 0.015, so the
        // area spans 45.985 to 46.015. A box smaller than the caps shrinks the area to fit it.
        halfLat_ = std::min((box.north - box.south) / 2, kAreaHalfLat);
        halfLon_ = std::min((box.east - box.west) / 2, kAreaHalfLon);
    }

    std::int64_t node(Spot s)
    {
        // Ids follow the number of nodes made so far, so the first node is 10400000001. As the map
        // is ordered, xml writes nodes in creation order.
        const std::int64_t id = kFirstNodeId + std::int64_t(nodes_.size());
        nodes_[id] = {lat_ + s.v * halfLat_, lon_ + s.u * halfLon_};
        return id;
    }

    // A path through the control spots, a node every `spacing` metres or so (varying
    // a little, as mapped ways do); `first` and `last` are existing nodes (stations)
    // to start or end at, or 0.
    std::vector<std::int64_t> path(const std::vector<Spot> &spots, double spacing, std::int64_t first = 0,
                                   std::int64_t last = 0)
    {
        std::vector<std::int64_t> ids;
        ids.push_back(first ? first : node(spots.front()));
        int step = 0;
        for (size_t i = 1; i < spots.size(); ++i) {
            const Spot a = spots[i - 1], b = spots[i];
            // Spot distances are scaled to degrees by the half extents, then to metres, with
            // longitude shrunk by cos(lat_).
            const double metres = std::hypot((b.u - a.u) * halfLon_ * kMetresPerDegree * std::cos(lat_ * kPi / 180),
                                             (b.v - a.v) * halfLat_ * kMetresPerDegree);
            // The factor cycles through ten values: (step * 37) % 10 runs 0, 7, 4, 1, 8 …, giving
            // 0.7, 1.12, 0.94, 0.76, 1.18 …. A 300 m segment at spacing 150 with step 0 wants 105
            // m, so lround(2.86) gives 3 pieces.
            const double wanted = spacing * (0.7 + 0.6 * ((step * 37) % 10) / 10.0);
            // At least one piece, so a segment shorter than half the spacing still reaches its end
            // spot.
            const int pieces = std::max(1, int(std::lround(metres / wanted)));
            for (int k = 1; k <= pieces; ++k, ++step) {
                const double t = double(k) / pieces;
                // Only the last piece of the last segment may end on `last`. Inner control spots
                // become fresh nodes at t = 1, where the bend is zero.
                if (i + 1 == spots.size() && k == pieces) {
                    ids.push_back(last ? last : node(b));
                    break;
                }
                // A gentle bend across the straight line between two control spots.
                const double bend = 0.04 * std::sin(kPi * t);
                // (-dv, du) / length is the unit normal of the segment, so the offset peaks at
                // 0.04 units at t = 0.5. The 1e-9 floor avoids dividing by zero when two spots
                // coincide.
                const double du = b.u - a.u, dv = b.v - a.v;
                const double length = std::max(1e-9, std::hypot(du, dv));
                ids.push_back(node({a.u + du * t - dv / length * bend, a.v + dv * t + du / length * bend}));
            }
        }
        return ids;
    }

    void way(std::vector<std::int64_t> nodes, std::vector<Tag> tags)
    {
        // Way ids count up from kFirstWayId in the order the ways are added.
        ways_.push_back({kFirstWayId + std::int64_t(ways_.size()), std::move(nodes), std::move(tags)});
    }

    // A way is a lift when it has an "aerialway" tag and a piste otherwise. Only nodes referenced
    // by shown ways are written, once each and in ascending order, even when stations are shared,
    // and all nodes come before the ways.
    std::string xml(bool lifts, bool pistes) const
    {
        std::set<std::int64_t> used;
        std::vector<const WayRecord *> shown;
        for (const WayRecord &w : ways_) {
            const bool isLift = std::any_of(w.tags.begin(), w.tags.end(),
                                            [](const Tag &t) { return std::string(t.k) == "aerialway"; });
            if (isLift ? !lifts : !pistes)
                continue;
            shown.push_back(&w);
            used.insert(w.nodes.begin(), w.nodes.end());
        }
        XmlWriter out;
        out.raw("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
        out.open("osm").attribute("version", "0.6").attribute("generator", "Overpass API (quenlar-devserver)");
        out.endAttributes().raw("\n<note>The data included in this document is from www.openstreetmap.org. The "
                                "data is made available under ODbL.</note>\n<meta osm_base=\"2026-12-13T06:00:00Z\"/>\n\n");
        for (std::int64_t id : used) {
            const auto &[lat, lon] = nodes_.at(id);
            // Room for a 19-digit id and two coordinates with seven decimals, such as
            // "45.0000000".
            char text[160];
            std::snprintf(text, sizeof text, "  <node id=\"%lld\" lat=\"%.7f\" lon=\"%.7f\"/>\n",
                          static_cast<long long>(id), lat, lon);
            out.raw(text);
        }
        for (const WayRecord *w : shown) {
            out.raw("  ").open("way").attribute("id", w->id).endAttributes().raw("\n");
            for (std::int64_t ref : w->nodes)
                out.raw("    ").open("nd").attribute("ref", ref).closeEmpty().raw("\n");
            for (const Tag &t : w->tags)
                out.raw("    ").open("tag").attribute("k", t.k).attribute("v", t.v).closeEmpty().raw("\n");
            out.raw("  ").close("way").raw("\n");
        }
        out.raw("\n").close("osm").raw("\n");
        return out.take();
    }

private:
    struct WayRecord {
        std::int64_t id;
        std::vector<std::int64_t> nodes;
        std::vector<Tag> tags;
    };
    double lat_ = 0, lon_ = 0, halfLat_ = 0, halfLon_ = 0;
    // Node id to (latitude, longitude) in degrees.
    std::map<std::int64_t, std::pair<double, double>> nodes_;
    std::vector<WayRecord> ways_;
};

// Tags in a fixed order: the downhill type, then the difficulty unless it is null, then `more` as
// given.
std::vector<Tag> piste(const char *difficulty, std::vector<Tag> more = {})
{
    std::vector<Tag> tags = {{"piste:type", "downhill"}};
    if (difficulty)
        tags.push_back({"piste:difficulty", difficulty});
    tags.insert(tags.end(), more.begin(), more.end());
    return tags;
}

// Lays out a fixed resort in Spot units, all within -1 … 1. The five stations are single nodes, so
// lifts and pistes meet on the same ids. The order of calls fixes every id: valleyWest is node
// 10400000001 and the gondola is way 1100000001.
void buildSkiArea(SkiArea &a)
{
    // Stations that lifts and pistes share.
    const std::int64_t valleyWest = a.node({-0.55, -0.80});
    const std::int64_t valleyEast = a.node({0.45, -0.85});
    const std::int64_t middle = a.node({-0.05, 0.0});
    const std::int64_t topWest = a.node({-0.60, 0.85});
    const std::int64_t topEast = a.node({0.55, 0.80});

    // Lifts: a gondola and a drag lift of two nodes, chair lifts with their pylons.
    a.way({valleyWest, middle}, {{"aerialway", "gondola"}, {"name", "Gondelbahn Mittelstation"},
                                 {"aerialway:occupancy", "8"}});
    a.way(a.path({{-0.05, 0.0}, {-0.60, 0.85}}, 150, middle, topWest),
          {{"aerialway", "chair_lift"}, {"name", "Sesselbahn Gipfelblick"}, {"aerialway:occupancy", "6"}});
    a.way({valleyEast, topEast}, {{"aerialway", "drag_lift"}, {"name", "Skilift Sonnenhang"}});
    a.way(a.path({{-0.05, 0.0}, {0.55, 0.80}}, 150, middle, topEast),
          {{"aerialway", "chair_lift"}, {"name", "Sessellift Ostgrat"}});
    // Without first or last, path makes its own end nodes, so this lift touches no station.
    a.way(a.path({{-0.72, -0.88}, {-0.66, -0.76}}, 40), {{"aerialway", "magic_carpet"}}); // no name

    // Pistes of every difficulty.
    a.way(a.path({{-0.60, 0.85}, {-0.90, 0.30}, {-0.80, -0.40}, {-0.55, -0.80}}, 80, topWest, valleyWest),
          piste("novice", {{"name", "Familienabfahrt"}}));
    a.way(a.path({{0.55, 0.80}, {0.30, 0.50}, {0.10, 0.20}, {-0.05, 0.0}}, 70, topEast, middle),
          piste("easy", {{"piste:name", "Panorama"}}));
    a.way(a.path({{-0.05, 0.0}, {0.20, -0.30}, {0.30, -0.60}, {0.45, -0.85}}, 90, middle, valleyEast),
          piste("intermediate", {{"name", "Talabfahrt"}, {"piste:grooming", "classic"}}));
    a.way(a.path({{-0.60, 0.85}, {-0.30, 0.50}, {-0.05, 0.0}}, 60, topWest, middle),
          piste("advanced", {{"name", "Schwarze Wand"}}));
    a.way(a.path({{0.55, 0.80}, {0.85, 0.20}, {0.70, -0.50}, {0.45, -0.85}}, 100, topEast, valleyEast),
          piste("expert", {{"name", "Nordwand"}}));
    a.way(a.path({{-0.60, 0.85}, {-0.95, 0.75}, {-0.98, 0.20}}, 120, topWest),
          piste("freeride", {{"name", "Couloir"}}));
    // A null difficulty leaves out the difficulty tag entirely.
    a.way(a.path({{-0.76, -0.66}, {-0.62, -0.78}}, 45), piste(nullptr, {{"name", "Übungshang"}}));
    a.way(a.path({{0.0, -0.5}, {-0.3, -0.7}}, 60), piste("easy")); // no name
    a.way(a.path({{-0.05, 0.0}, {-0.30, -0.30}, {-0.55, -0.80}}, 80, middle, valleyWest),
          piste("intermediate", {{"name", "Waldweg"}, {"piste:name", "Skiweg Wald"}}));
    // Written without piste(), but it has no aerialway tag, so xml still counts it as a piste.
    a.way(a.path({{-0.55, -0.80}, {0.0, -0.97}, {0.45, -0.85}}, 110, valleyWest, valleyEast),
          {{"piste:type", "nordic"}, {"piste:difficulty", "easy"}, {"name", "Loipe Talboden"}});
}

// Fails on the first child element whose name is not listed and names it in `why`. Text and
// comments are not elements, and an element without children passes.
bool hasOnlyChildren(const TiXmlElement &e, std::initializer_list<const char *> names, std::string &why)
{
    for (const TiXmlElement *c = e.FirstChildElement(); c; c = c->NextSiblingElement()) {
        if (std::none_of(names.begin(), names.end(), [c](const char *n) { return c->ValueStr() == n; })) {
            why = "Unknown tag \"" + c->ValueStr() + "\" in \"" + e.ValueStr() + "\"";
            return false;
        }
    }
    return true;
}

// The first query sets the box and each later one widens it: south 45.0 then 44.9 gives 44.9. Each
// key sets its own flag, so one query per key asks for both lifts and pistes.
bool readQuery(const TiXmlElement &query, GeoBox &box, bool &first, std::string &why)
{
    const char *type = query.Attribute("type");
    if (!type || std::string(type) != "way") {
        why = "For the attribute \"type\" of the element \"query\" the only allowed value here is \"way\"";
        return false;
    }
    if (!hasOnlyChildren(query, {"bbox-query", "has-kv"}, why))
        return false;
    const TiXmlElement *bbox = query.FirstChildElement("bbox-query");
    const TiXmlElement *kv = query.FirstChildElement("has-kv");
    if (!bbox || bbox->NextSiblingElement("bbox-query") || !kv || kv->NextSiblingElement("has-kv")) {
        why = "A \"query\" needs exactly one \"bbox-query\" and one \"has-kv\"";
        return false;
    }
    double edges[4];
    const char *names[4] = {"s", "n", "w", "e"};
    for (int i = 0; i < 4; ++i) {
        const char *text = bbox->Attribute(names[i]);
        const auto value = text ? parseFiniteDouble(text) : std::nullopt;
        if (!value) {
            why = std::string("For the attribute \"") + names[i] + "\" of the element \"bbox-query\" a number is required";
            return false;
        }
        edges[i] = *value;
    }
    const double s = edges[0], n = edges[1], w = edges[2], e = edges[3];
    // Equal edges are refused, so the box always has positive size and the area's half extents
    // stay above zero.
    if (s < -90 || n > 90 || s >= n || w < -180 || e > 180 || w >= e) {
        why = "The bounding box must have south < north within -90 … 90 and west < east within -180 … 180";
        return false;
    }
    const char *k = kv->Attribute("k");
    // A missing k becomes empty and falls into the refusal below.
    const std::string key = k ? k : "";
    if (key == "aerialway")
        box.lifts = true;
    else if (key == "piste:type")
        box.pistes = true;
    else {
        why = "This server answers has-kv only for k=\"aerialway\" and k=\"piste:type\"";
        return false;
    }
    box.south = first ? s : std::min(box.south, s);
    box.north = first ? n : std::max(box.north, n);
    box.west = first ? w : std::min(box.west, w);
    box.east = first ? e : std::max(box.east, e);
    first = false;
    return true;
}

// Sends a 400 page shaped like an Overpass static error. `why` can hold element names from the
// request, so it is escaped before going into the HTML.
void refuse(httplib::Response &res, const std::string &why)
{
    std::string text;
    appendEscaped(text, why);
    res.status = 400;
    res.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n<html><head><meta "
                    "http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"/><title>OSM3S "
                    "Response</title></head>\n<body>\n<p><strong style=\"color:#FF0000\">Error</strong>: line 1: "
                    "static error: " +
                        text + " </p>\n</body>\n</html>\n",
                    "text/html; charset=utf-8");
}

} // namespace

// Expects an osm-script root with exactly three child elements: a union of queries, a union of
// item and recurse, and print. On failure `box` may be partly written and `why` says what was
// wrong.
bool parsePisteScript(const std::string &body, GeoBox &box, std::string &why)
{
    TiXmlDocument doc;
    if (!velm::ParseXmlText(doc, body)) {
        why = std::string("parse error: ") + doc.ErrorDesc();
        return false;
    }
    const TiXmlElement *root = doc.RootElement();
    if (!root || root->ValueStr() != "osm-script") {
        why = "The root element must be \"osm-script\"";
        return false;
    }
    const TiXmlElement *queries = root->FirstChildElement();
    const TiXmlElement *recurse = queries ? queries->NextSiblingElement() : nullptr;
    const TiXmlElement *print = recurse ? recurse->NextSiblingElement() : nullptr;
    if (!print || queries->ValueStr() != "union" || recurse->ValueStr() != "union" || print->ValueStr() != "print" ||
        print->NextSiblingElement()) {
        why = "Expected a union of queries, a union of item and recurse, and print";
        return false;
    }
    // hasOnlyChildren sets `why` when it fails; an empty `why` therefore means the union simply
    // had no query, which relies on `why` being empty on entry.
    if (!hasOnlyChildren(*queries, {"query"}, why) || !queries->FirstChildElement("query")) {
        if (why.empty())
            why = "The first union holds no query";
        return false;
    }
    bool first = true;
    for (const TiXmlElement *q = queries->FirstChildElement("query"); q; q = q->NextSiblingElement("query"))
        if (!readQuery(*q, box, first, why))
            return false;
    if (!hasOnlyChildren(*recurse, {"item", "recurse"}, why))
        return false;
    // Only the first recurse's type is checked; the union must hold at least one item and one
    // recurse.
    const TiXmlElement *r = recurse->FirstChildElement("recurse");
    if (!recurse->FirstChildElement("item") || !r || !r->Attribute("type") ||
        std::string(r->Attribute("type")) != "way-node") {
        why = "The second union must hold <item/> and <recurse type=\"way-node\"/>";
        return false;
    }
    return true;
}

std::string skiAreaReply(const GeoBox &box)
{
    // A fresh area per request: the reply depends only on the box's middle, its size up to the
    // caps, and the two flags.
    SkiArea area(box);
    buildSkiArea(area);
    return area.xml(box.lifts, box.pistes);
}

void registerOverpassRoutes(httplib::Server &server, OverpassService &service)
{
    server.Post("/api/interpreter", [&service](const httplib::Request &req, httplib::Response &res) {
        // A form-encoded body "data=…" is percent-decoded; any other body is taken as the script
        // itself.
        std::string script = req.body;
        if (script.rfind("data=", 0) == 0)
            script = percentDecode(std::string_view(script).substr(5), true);
        GeoBox box;
        std::string why;
        if (!parsePisteScript(script, box, why)) {
            refuse(res, why);
            return;
        }
        // The fault is taken only after the script passed; a refused script returns before take is
        // called.
        const std::string fault = service.faults.take();
        if (fault == "http-error") {
            res.status = 504;
            res.set_content("<html><body><p><strong style=\"color:#FF0000\">Error</strong>: runtime error: open64: 0 "
                            "Success /osm3s_v0.7.61_osm_base Dispatcher_Client::request_read_and_idx::timeout. The "
                            "server is probably too busy to handle your request.</p></body></html>\n",
                            "text/html; charset=utf-8");
            return;
        }
        if (fault == "runtime-error") {
            // No status is set here, so the failure shows only in the remark inside an otherwise
            // normal document.
            res.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<osm version=\"0.6\" generator=\"Overpass "
                            "API (quenlar-devserver)\">\n<meta osm_base=\"2026-12-13T06:00:00Z\"/>\n<remark> runtime "
                            "error: Query timed out in \"query\" at line 1 after 26 seconds. </remark>\n</osm>\n",
                            "application/osm3s+xml");
            return;
        }
        if (fault == "deep-remark") {
            // A remark nested 300,000 elements deep: a reader that walks nesting by
            // calling itself runs out of stack long before the end.
            constexpr int kDepth = 300000;
            std::string deep = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<osm version=\"0.6\"><remark>";
            // Each level costs "<b>" plus "</b>", 7 bytes, so about 2.1 million bytes are reserved
            // up front.
            deep.reserve(size_t(kDepth) * 7 + 100);
            for (int i = 0; i < kDepth; ++i)
                deep += "<b>";
            deep += " runtime error: nested remark ";
            for (int i = 0; i < kDepth; ++i)
                deep += "</b>";
            deep += "</remark></osm>\n";
            res.set_content(deep, "application/osm3s+xml");
            return;
        }
        if (fault == "bouncing-way") {
            res.set_content(kBouncingWayReply, "application/osm3s+xml");
            return;
        }
        // The full reply is built even for "cut-off", which hands it to sendHalfThenClose; every
        // other value sends it whole.
        std::string reply = skiAreaReply(box);
        if (fault == "cut-off")
            sendHalfThenClose(res, std::move(reply), "application/osm3s+xml");
        else
            res.set_content(reply, "application/osm3s+xml");
    });

    // The route accepts only the names in kFaults.
    registerFaultRoute(server, "/test/overpass-fault", "overpass", service.faults, [](const std::string &kind) {
        return std::any_of(std::begin(kFaults), std::end(kFaults), [&kind](const char *f) { return kind == f; });
    });
}

} // namespace devserver

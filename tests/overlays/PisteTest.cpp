// The piste overlay: the query box and body, reading OpenStreetMap replies (names,
// kinds, difficulties, densifying, ids beyond 32 bits), loading against the
// development server's Overpass service with its reply file as the cache, failed
// exchanges that leave no file, and velm pistes as a process.

#include "model/VelmDoc.h"
#include "overlays/piste/PisteData.h"
#include "overlays/piste/PisteLoader.h"
#include "platform/Deployment.h"
#include "platform/HttpExchange.h"
#include "support/LoopbackDevServer.h"
#include "support/VelmProcess.h"
#include "support/TiePoints.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <vector>

using namespace velm;
using velm::testing::LoopbackDevServer;
using velm::testing::tiePointAt;

namespace {

// Degrees of arc per metre along a great circle of a sphere of radius 6,371 km: 180 / (R·π).
constexpr double kDegreesPerMetre = 180.0 / (6371000.0 * 3.14159265358979323846);

// True only when the file opens and every byte is written.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Gives an empty array when the file cannot be opened.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An OpenStreetMap document around `body`.
QByteArray osm(const std::string &body)
{
    // Wraps body in the XML declaration and an osm root of version 0.6.
    return QByteArray::fromStdString("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<osm version=\"0.6\">\n" + body +
                                     "</osm>\n");
}

std::string node(long long id, double lat, double lon)
{
    char text[128];
    // Coordinates are written with nine decimals, so values read back can differ slightly from the
    // doubles passed in.
    std::snprintf(text, sizeof text, "<node id=\"%lld\" lat=\"%.9f\" lon=\"%.9f\"/>\n", id, lat, lon);
    return text;
}

std::string way(long long id, const std::vector<long long> &refs, const std::string &tags)
{
    // A way lists its node references in order, then its tags.
    std::string out = "<way id=\"" + std::to_string(id) + "\">";
    for (long long r : refs)
        out += "<nd ref=\"" + std::to_string(r) + "\"/>";
    return out + tags + "</way>\n";
}

std::string tag(const std::string &k, const std::string &v)
{
    return "<tag k=\"" + k + "\" v=\"" + v + "\"/>";
}

// Reads `xml` from a file of its own.
bool readXml(const QByteArray &xml, PisteData &data)
{
    // The temporary folder and its file are deleted when the function returns, after the read.
    QTemporaryDir dir;
    const QString path = dir.filePath("reply.osm");
    return writeFile(path, xml) && ReadPisteFile(path.toStdString(), data);
}

// ---------------------------------------------------------------- the query

TEST(PisteQuery, SmallSidesWidenToAQuarterDegreeAboutTheirMiddle)
{
    struct Case {
        const char *what;
        GeoBounds points; // north, west, south, east
        GeoBounds box;
    };
    // Sides under a quarter degree widen to 0.25 about their middle. For example, 46.45 to 46.55
    // has middle 46.5 and becomes 46.375 to 46.625. Wider sides stay as they are, and a single
    // point becomes a 0.25 degree square around it.
    const Case cases[] = {
        {"0.1 degree around (46.5, 7.5)", {46.55, 7.45, 46.45, 7.55, 0}, {46.625, 7.375, 46.375, 7.625, 0}},
        {"both sides wide enough", {47.0, 7.0, 46.6, 7.3, 0}, {47.0, 7.0, 46.6, 7.3, 0}},
        {"only the longitudes widen", {46.8, 8.0, 46.5, 8.1, 0}, {46.8, 7.925, 46.5, 8.175, 0}},
        {"a single point", {45.0, -120.0, 45.0, -120.0, 0}, {45.125, -120.125, 44.875, -119.875, 0}},
    };
    for (const Case &c : cases) {
        const GeoBounds b = PisteQueryBox(c.points);
        EXPECT_NEAR(b.north, c.box.north, 1e-12) << c.what;
        EXPECT_NEAR(b.south, c.box.south, 1e-12) << c.what;
        EXPECT_NEAR(b.west, c.box.west, 1e-12) << c.what;
        EXPECT_NEAR(b.east, c.box.east, 1e-12) << c.what;
    }
}

TEST(PisteQuery, BodyAsksForLiftsAndPistesWithTheirNodes)
{
    // Arguments go south, north, west, east, and each bound is written with six decimals, once per
    // query.
    const GeoBounds b = PisteQueryBox({46.55, 7.45, 46.45, 7.55, 0});
    // One query for ways with an aerialway key and one for ways with a piste:type key, then the
    // nodes of those ways, then print.
    EXPECT_EQ(PisteQueryBody(b.south, b.north, b.west, b.east),
              "<osm-script><union><query type=\"way\"><bbox-query s=\"46.375000\" n=\"46.625000\" w=\"7.375000\" "
              "e=\"7.625000\"/><has-kv k=\"aerialway\"/></query><query type=\"way\"><bbox-query s=\"46.375000\" "
              "n=\"46.625000\" w=\"7.375000\" e=\"7.625000\"/><has-kv k=\"piste:type\"/></query></union><union><item "
              "/><recurse type=\"way-node\"/></union><print/></osm-script>");
}

// ---------------------------------------------------------------- reading

TEST(ReadPisteFile, KeepsNamedWaysWithTheirKindAndDifficulty)
{
    struct Case {
        const char *what;
        std::string tags;
        bool kept;
        std::string name;
        int kind;
        int difficulty;
    };
    // Kind 1 marks a piste:type way, 0 an aerialway and -1 neither; difficulty -1 means no
    // piste:difficulty tag. A way without name or piste:name is dropped, and ref does not count as
    // a name. Where tags repeat, the last one read sets the name or kind, and a tag without v is
    // ignored.
    const Case cases[] = {
        {"named piste", tag("piste:type", "downhill") + tag("name", "Blue"), true, "Blue", 1, -1},
        {"the same piste without a name", tag("piste:type", "downhill") + tag("piste:difficulty", "easy"), false, "", 0, 0},
        {"an unnamed lift", tag("aerialway", "chair_lift") + tag("ref", "7"), false, "", 0, 0},
        {"named lift", tag("aerialway", "gondola") + tag("name", "Gondola"), true, "Gondola", 0, -1},
        {"piste:name", tag("piste:type", "nordic") + tag("piste:name", "Loipe"), true, "Loipe", 1, -1},
        {"the later name tag wins", tag("name", "First") + tag("piste:name", "Second") + tag("piste:type", "downhill"),
         true, "Second", 1, -1},
        {"the later kind wins", tag("piste:type", "downhill") + tag("aerialway", "t-bar") + tag("name", "T"), true, "T",
         0, -1},
        {"a tag without v is skipped", tag("name", "Kept") + "<tag k=\"name\"/>" + tag("piste:type", "x"), true, "Kept",
         1, -1},
        {"keys are case-sensitive", tag("Piste:Type", "downhill") + tag("name", "Odd"), true, "Odd", -1, -1},
        {"UTF-8 names", tag("piste:type", "downhill") + tag("name", "\xC3\x9C" "bungshang"), true,
         "\xC3\x9C" "bungshang", 1, -1},
    };
    for (const Case &c : cases) {
        PisteData data;
        // Each case reads one node and way 9 through it.
        ASSERT_TRUE(readXml(osm(node(1, 46.5, 7.5) + way(9, {1}, c.tags)), data)) << c.what;
        ASSERT_EQ(data.ways.size(), c.kept ? 1u : 0u) << c.what;
        if (!c.kept)
            continue;
        const PisteWay &w = *data.ways[0];
        EXPECT_EQ(w.id, 9) << c.what;
        EXPECT_EQ(w.name, c.name) << c.what;
        EXPECT_EQ(w.kind, c.kind) << c.what;
        EXPECT_EQ(w.difficulty, c.difficulty) << c.what;
    }
}

TEST(ReadPisteFile, DifficultyValues)
{
    // novice and easy give 0, intermediate gives 1, and every other value gives 2, including Easy
    // with a capital and the empty value.
    const std::map<std::string, int> cases = {{"novice", 0},   {"easy", 0},   {"intermediate", 1}, {"advanced", 2},
                                              {"expert", 2},   {"freeride", 2}, {"extreme", 2},     {"Easy", 2},
                                              {"", 2}};
    for (const auto &[value, difficulty] : cases) {
        PisteData data;
        ASSERT_TRUE(readXml(osm(node(1, 46.5, 7.5) + way(3, {1}, tag("piste:type", "downhill") + tag("name", "P") +
                                                                   tag("piste:difficulty", value))),
                            data));
        ASSERT_EQ(data.ways.size(), 1u);
        EXPECT_EQ(data.ways[0]->difficulty, difficulty) << "'" << value << "'";
    }
}

TEST(ReadPisteFile, LongSegmentsAreDividedIntoPiecesOfAboutTenMetres)
{
    struct Case {
        double metres;
        size_t nodes; // of the way, the first node included
    };
    // 35 m: three new nodes at thirds, the last standing for the far node; 19 m and
    // anything below 20 m: none.
    const Case cases[] = {{35, 4}, {19, 2}, {9, 2}, {20.5, 3}, {104, 11}};
    for (const Case &c : cases) {
        // The far node lies c.metres north along the meridian.
        const double lat = 46.5, far = lat + c.metres * kDegreesPerMetre;
        PisteData data;
        ASSERT_TRUE(readXml(osm(node(1, lat, 7.5) + node(2, far, 7.5) +
                                way(5, {1, 2}, tag("piste:type", "downhill") + tag("name", "P"))),
                            data));
        ASSERT_EQ(data.ways.size(), 1u);
        const PisteWay &w = *data.ways[0];
        ASSERT_EQ(w.nodes.size(), c.nodes) << c.metres << " m";
        PisteNode *first = data.nodesById.at(1).get(), *last = data.nodesById.at(2).get();
        EXPECT_EQ(w.nodes.front(), first);
        // Both nodes know the way; the far one is represented by the last new node.
        EXPECT_EQ(last->ways, std::vector<PisteWay *>{data.ways[0].get()});
        EXPECT_EQ(first->ways, std::vector<PisteWay *>{data.ways[0].get()});
        // Every new node goes into addedNodes, including the one at the far end; with no division,
        // the way ends on the far node itself.
        const size_t added = c.nodes > 2 ? c.nodes - 1 : 0;
        EXPECT_EQ(data.addedNodes.size(), added) << c.metres << " m";
        EXPECT_EQ(w.nodes.back() == last, added == 0) << c.metres << " m";
        const double farRead = last->lat; // as written to the file
        for (size_t i = 1; i < w.nodes.size(); ++i) {
            // New nodes are evenly spaced between the first node and the far node as read.
            EXPECT_NEAR(w.nodes[i]->lat, lat + (farRead - lat) * double(i) / double(w.nodes.size() - 1), 1e-12);
            EXPECT_DOUBLE_EQ(w.nodes[i]->lon, 7.5);
        }
        if (added) {
            EXPECT_EQ(w.nodes.back()->ways, std::vector<PisteWay *>{data.ways[0].get()});
        }
    }
}

TEST(ReadPisteFile, WaysAndFilesBeyondTheirNodeLimitsAreRefused)
{
    // Two nodes `metres` apart along a meridian: a way between them is drawn with its
    // first node and trunc(metres / 10) more.
    const auto far = [](double metres) { return 46.0 + metres * kDegreesPerMetre; };
    const std::string piste = tag("piste:type", "downhill") + tag("name", "Long");
    // far(999995) adds trunc(99999.5) = 99999 nodes, so 100,000 in all; far(1000005) gives
    // 100,001.
    const std::string ends100000 = node(1, 46.0, 7.5) + node(2, far(999995), 7.5);
    const std::string ends100001 = node(1, 46.0, 7.5) + node(2, far(1000005), 7.5);
    std::string tenWays; // 1,000,000 nodes in all
    for (int i = 0; i < 10; ++i)
        tenWays += way(10 + i, {1, 2}, piste);
    // The message names the way's id and name.
    const std::string wayLimit = "way 5 (Long) would be drawn with more than 100000 nodes";
    // The bouncing way runs three legs of 90 degrees of latitude, about 10,000 km each, far over
    // the per-way limit. Ten ways reach exactly the total of 1,000,000, which is allowed, and one
    // more way of a single node exceeds it.
    const struct {
        const char *what;
        std::string body;
        std::string error; // empty: read
    } cases[] = {
        {"a way of 100,000 nodes", ends100000 + way(5, {1, 2}, piste), ""},
        {"a way of 100,001 nodes", ends100001 + way(5, {1, 2}, piste), wayLimit},
        {"a way bouncing between nodes 10,000 km apart",
         node(1, 45.0, 7.5) + node(2, -45.0, 7.5) + way(5, {1, 2, 1, 2}, piste), wayLimit},
        {"ten ways of 100,000 nodes", ends100000 + tenWays, ""},
        {"and one node more", ends100000 + tenWays + way(20, {1}, piste),
         "the ways would be drawn with more than 1000000 nodes in all"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath("reply.osm");
        ASSERT_TRUE(writeFile(path, osm(c.body)));
        PisteData data;
        std::string error;
        // ReadPisteFile returns true exactly when no error is reported, and a refused file leaves
        // the data empty.
        EXPECT_EQ(ReadPisteFile(path.toStdString(), data, &error), c.error.empty());
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(data.empty(), !c.error.empty());
    }
}

TEST(ReadPisteFile, NodesAreFoundByTheirWholeIdWhereverTheFilePutsThem)
{
    // 4294967297 is 1 in 32 bits: both nodes must stay apart. The way comes before
    // its nodes, one reference is unknown, and a repeated id replaces the earlier node.
    PisteData data;
    ASSERT_TRUE(readXml(osm(way(7, {1, 4294967297LL, 404, 12}, tag("piste:type", "downhill") + tag("name", "W")) +
                            node(1, 46.5, 7.5) + node(4294967297LL, 46.5001, 7.5) + node(12, 0, 0) +
                            node(12, 46.5001, 7.5001)),
                        data));
    ASSERT_EQ(data.ways.size(), 1u);
    const PisteWay &w = *data.ways[0];
    // Reference 404 has no node and is skipped, leaving three nodes.
    ASSERT_EQ(w.nodes.size(), 3u);
    EXPECT_DOUBLE_EQ(w.nodes[0]->lat, 46.5);
    EXPECT_DOUBLE_EQ(w.nodes[1]->lat, 46.5001);
    // The second node 12 replaced the first one at (0, 0).
    EXPECT_DOUBLE_EQ(w.nodes[2]->lon, 7.5001);
    EXPECT_EQ(data.nodesById.size(), 3u);
}

TEST(ReadPisteFile, RefusesWhatIsNotAnOsmDocument)
{
    struct Case {
        const char *what;
        QByteArray bytes;
    };
    // An empty file, another root element, a document cut off after 60 bytes and plain text.
    const Case cases[] = {
        {"empty file", ""},
        {"another root", "<html><node id=\"1\"/></html>"},
        {"cut off", osm(node(1, 46.5, 7.5) + way(2, {1}, tag("name", "N"))).left(60)},
        {"not XML", "Error: runtime error"},
    };
    for (const Case &c : cases) {
        PisteData data;
        data.ways.push_back(std::make_unique<PisteWay>()); // what was there goes
        EXPECT_FALSE(readXml(c.bytes, data)) << c.what;
        EXPECT_TRUE(data.empty()) << c.what;
    }
    PisteData data;
    // A path that cannot be opened fails as well.
    EXPECT_FALSE(ReadPisteFile("/nonexistent/folder/reply.osm", data));
}

TEST(PisteDrawing, WaysAreDrawnFromLeftToRight)
{
    PisteNode left, right;
    left.picture = {10, 50};
    right.picture = {90, 20};
    PisteWay way;
    way.nodes = {&right, &left};
    // A way is drawn reversed when its first node lies right of its last by picture x; a
    // single-node way never is.
    EXPECT_TRUE(PisteDrawnReversed(way));
    way.nodes = {&left, &right};
    EXPECT_FALSE(PisteDrawnReversed(way));
    way.nodes = {&right};
    EXPECT_FALSE(PisteDrawnReversed(way));
}

// ---------------------------------------------------------------- loading

// A saved map of six points around (46.5, 7.5) spanning 0.1 degree, beside nothing.
struct SavedMap {
    QTemporaryDir dir;
    CVelmDoc doc;
    QString path() const { return dir.filePath("resort.velm"); }
    // The reply file is the map's path with .osm appended.
    QString replyPath() const { return path() + ".osm"; }

    SavedMap()
    {
        doc.setPictureSize(2000, 2000);
        doc.setHasPicture(true);
        // Only the path is set and the map is never written, so otherFiles sees only what a load
        // writes.
        doc.setDocumentPath(path().toStdString());
        const double spots[][2] = {{0, 0}, {2000, 0}, {0, 2000}, {2000, 2000}, {1000, 1000}, {500, 1500}};
        for (const auto &s : spots)
            doc.points().add(tiePointAt(s[0], s[1], 46.55 - s[1] * 0.1 / 2000, 7.45 + s[0] * 0.1 / 2000));
        doc.SetModifiedFlag(true);
    }
    // Files in the map's folder other than the map itself.
    QStringList otherFiles() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }
};

class OverpassServer {
public:
    OverpassServer()
    {
        // If the server did not start, the deployment is left alone and the tests stop on
        // started().
        if (!m_server.started())
            return;
        // A fresh Deployment with only the Overpass host and port set sends every load to this
        // server.
        Deployment d;
        d.overpassHost = "127.0.0.1";
        d.overpassPort = m_server.port();
        setDeployment(d);
    }
    bool started() const { return m_server.started(); }
    std::string startError() const { return m_server.startError(); }
    int port() const { return m_server.port(); }
    // The fault applies to later interpreter requests until "none" is set. The body is a single
    // space so that the POST is not empty.
    bool setFault(const std::string &kind) const
    {
        HttpRequest r;
        r.host = "127.0.0.1";
        r.port = m_server.port();
        r.verb = "POST";
        r.target = "/test/overpass-fault?reply=" + kind;
        r.body = " ";
        return HttpExchange::perform(r).ok;
    }
    // Posts a script straight to the interpreter route, without the loader.
    HttpResult post(const std::string &body) const
    {
        HttpRequest r;
        r.host = "127.0.0.1";
        r.port = m_server.port();
        r.verb = "POST";
        r.target = "/api/interpreter";
        r.body = body;
        return HttpExchange::perform(r);
    }
    int interpreterRequests() const
    {
        // Waits for the interpreter-count marker in the server's log, then counts the interpreter
        // requests logged.
        m_server.waitForLogMarker("interpreter-count");
        return int(m_server.requestLog().count("/api/interpreter"));
    }

private:
    LoopbackDevServer m_server;
};

TEST(LoadPiste, FetchesOnceAndKeepsTheReplyBesideTheMap)
{
    OverpassServer server;
    ASSERT_TRUE(server.started()) << server.startError();
    SavedMap map;
    std::string error;
    // Loading writes exactly one file beside the map: its name with .osm.
    ASSERT_TRUE(LoadPiste(map.doc, &error)) << error;
    EXPECT_TRUE(QFileInfo::exists(map.replyPath()));
    EXPECT_EQ(map.otherFiles(), QStringList{"resort.velm.osm"});

    // The server's ski area: named lifts and pistes of every difficulty; its unnamed
    // lift and piste are not kept.
    const PisteData &data = map.doc.pistes();
    std::map<std::string, const PisteWay *> byName;
    for (const auto &w : data.ways)
        byName[w->name] = w.get();
    // Each name occurs once in this data, so the map holds one entry per way.
    EXPECT_EQ(byName.size(), data.ways.size());
    ASSERT_EQ(data.ways.size(), 13u);
    // Kind 0: a lift.
    EXPECT_EQ(byName.at("Gondelbahn Mittelstation")->kind, 0);
    EXPECT_EQ(byName.at("Familienabfahrt")->difficulty, 0);
    EXPECT_EQ(byName.at("Panorama")->difficulty, 0);
    EXPECT_EQ(byName.at("Talabfahrt")->difficulty, 1);
    EXPECT_EQ(byName.at("Nordwand")->difficulty, 2);
    // This piste has no difficulty tag.
    EXPECT_EQ(byName.at("\xC3\x9C" "bungshang")->difficulty, -1);
    EXPECT_EQ(byName.count("Waldweg"), 0u);
    EXPECT_EQ(byName.at("Skiweg Wald")->kind, 1);
    // Stations are shared: the middle station has three lifts and four pistes.
    size_t mostWays = 0;
    for (const auto &[id, n] : data.nodesById)
        mostWays = std::max(mostWays, n->ways.size());
    // The largest number of ways meeting at one node.
    EXPECT_EQ(mostWays, 7u);
    // Every node has its picture position by the calibration; the area lies about the
    // map's middle.
    for (const auto &w : data.ways)
        for (const PisteNode *n : w->nodes) {
            const PicturePoint p = map.doc.GeoToPictureInside({n->lat, n->lon});
            ASSERT_DOUBLE_EQ(n->picture.x, p.x);
            ASSERT_DOUBLE_EQ(n->picture.y, p.y);
            // Within 0.018 degrees of latitude and 0.03 of longitude.
            EXPECT_NEAR(n->lat, 46.5, 0.018);
            EXPECT_NEAR(n->lon, 7.5, 0.03);
        }

    // Off and on again: the reply file is read again, nothing is fetched and no way
    // is held twice.
    const size_t ways = data.ways.size(), added = data.addedNodes.size();
    ASSERT_TRUE(LoadPiste(map.doc, &error)) << error;
    EXPECT_EQ(map.doc.pistes().ways.size(), ways);
    EXPECT_EQ(map.doc.pistes().addedNodes.size(), added);
    // Only the first load reached the interpreter.
    EXPECT_EQ(server.interpreterRequests(), 1);

    // A reply file edited by hand is read like any other, still without fetching.
    ASSERT_TRUE(writeFile(map.replyPath(), osm(node(1, 46.5, 7.5) + node(2, 46.5, 7.5001) +
                                               way(3, {1, 2}, tag("aerialway", "t-bar") + tag("name", "Hand")))));
    ASSERT_TRUE(LoadPiste(map.doc, &error)) << error;
    // The hand-written file replaces the earlier ways.
    ASSERT_EQ(map.doc.pistes().ways.size(), 1u);
    EXPECT_EQ(map.doc.pistes().ways[0]->name, "Hand");
    EXPECT_EQ(server.interpreterRequests(), 1);
}

TEST(LoadPiste, PicturePositionsFollowTheCalibration)
{
    SavedMap map;
    // The reply file is there before the first load, so no server is needed.
    ASSERT_TRUE(writeFile(map.replyPath(), osm(node(1, 46.51, 7.49) + node(2, 46.51, 7.4901) +
                                               way(3, {1, 2}, tag("piste:type", "downhill") + tag("name", "P")))));
    ASSERT_TRUE(LoadPiste(map.doc));
    PisteNode &n = *map.doc.pistes().nodesById.at(1);
    const PicturePoint before = n.picture;
    // Every picture position moves by 100 pixels to the right.
    for (size_t i = 0; i < map.doc.points().size(); ++i)
        map.doc.points().edit(i).x += 100;
    // After the document is marked modified and positions are refreshed, each node moves the same
    // 100 pixels in x and stays in y.
    map.doc.SetModifiedFlag(true);
    map.doc.pistes().RefreshPicturePositions(map.doc);
    EXPECT_NEAR(n.picture.x, before.x + 100, 0.01);
    EXPECT_NEAR(n.picture.y, before.y, 0.01);
}

TEST(LoadPiste, AFailedExchangeLeavesNoFileAndALaterLoadFetchesAgain)
{
    OverpassServer server;
    ASSERT_TRUE(server.started()) << server.startError();
    // An empty expected text, as for cut-off, lets any nonempty error pass.
    const struct {
        std::string fault;
        std::string error;
    } faults[] = {
        {"http-error", "HTTP Error 504"},
        {"cut-off", ""},
        {"runtime-error", "The Overpass service did not finish the query: "},
        // Not kept either: every later load would read it instead of asking again.
        {"bouncing-way",
         "The Overpass reply is refused: way 1100000001 (Endless) would be drawn with more than 100000 nodes"},
        // Its remark is read level by level, not by a reader calling itself per level.
        {"deep-remark", "The Overpass service did not finish the query: runtime error: nested remark"},
    };
    // Each fault is followed by a successful load of the same map, so each fault accounts for two
    // interpreter requests.
    for (const auto &[fault, expected] : faults) {
        SavedMap map;
        ASSERT_TRUE(server.setFault(fault));
        std::string error;
        EXPECT_FALSE(LoadPiste(map.doc, &error)) << fault;
        EXPECT_FALSE(error.empty()) << fault;
        EXPECT_EQ(error.substr(0, expected.size()), expected) << fault;
        // A failed load writes nothing beside the map and leaves no pistes.
        EXPECT_TRUE(map.otherFiles().isEmpty()) << fault << ": " << map.otherFiles().join(' ').toStdString();
        EXPECT_TRUE(map.doc.pistes().empty());

        ASSERT_TRUE(server.setFault("none"));
        EXPECT_TRUE(LoadPiste(map.doc, &error)) << fault << ": " << error;
        EXPECT_FALSE(map.doc.pistes().empty()) << fault;
    }
    // Five faults at two requests each.
    EXPECT_EQ(server.interpreterRequests(), 10);

    // A failure never touches a reply file that is there already.
    SavedMap map;
    const QByteArray kept = osm(node(1, 46.5, 7.5));
    ASSERT_TRUE(writeFile(map.replyPath(), kept));
    ASSERT_TRUE(server.setFault("cut-off"));
    // FetchPisteFile takes south, north, west, east and the target path; on a cut-off reply it
    // returns false and the existing file stays byte for byte.
    EXPECT_FALSE(FetchPisteFile(46.4, 46.6, 7.4, 7.6, map.replyPath().toStdString(), HttpExchange::kUserAgent, 10000));
    EXPECT_EQ(readFile(map.replyPath()), kept);
    EXPECT_EQ(map.otherFiles(), QStringList{"resort.velm.osm"});

    // Nobody listening.
    Deployment d;
    // A default deployment with only the port set, to one where nobody listens.
    d.overpassPort = velm::testing::closedLoopbackPort();
    setDeployment(d);
    SavedMap unreachable;
    EXPECT_FALSE(LoadPiste(unreachable.doc));
    EXPECT_TRUE(unreachable.otherFiles().isEmpty());
}

TEST(LoadPiste, NeedsAFileAndEnabledPoints)
{
    SavedMap map;
    // Without a document path there is nowhere to keep the reply, so the load refuses.
    map.doc.setDocumentPath("");
    std::string error;
    EXPECT_FALSE(LoadPiste(map.doc, &error));
    EXPECT_EQ(error, "The map has no file yet: save it first");

    SavedMap disabled;
    for (size_t i = 0; i < disabled.doc.points().size(); ++i)
        disabled.doc.points().edit(i).use = 0;
    EXPECT_FALSE(LoadPiste(disabled.doc, &error));
    EXPECT_EQ(error, "The map has no enabled tie points");
    // Neither refusal writes a file.
    EXPECT_TRUE(disabled.otherFiles().isEmpty());
}

TEST(OverpassStandIn, RefusesScriptsOfAnotherShape)
{
    OverpassServer server;
    ASSERT_TRUE(server.started()) << server.startError();
    const std::string good = PisteQueryBody(46.4, 46.6, 7.4, 7.6);
    // Replaces the first occurrence of from in the good script.
    const auto replace = [&good](const std::string &from, const std::string &to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    struct Case {
        const char *what;
        std::string body;
        long status;
    };
    // A form-encoded body with the script under data is accepted too. A south bound above the
    // north one, a bound that is no number, and a missing has-kv, recurse or print each get 400.
    const Case cases[] = {
        {"the client's script", good, 200},
        {"form-encoded", "data=" + QUrl::toPercentEncoding(QString::fromStdString(good)).toStdString(), 200},
        {"not XML", "[out:xml];way[piste:type](46.4,7.4,46.6,7.6);out;", 400},
        {"another root",
         [&replace] {
             std::string s = replace("<osm-script>", "<osm-query>");
             // 13 is the length of "</osm-script>", so the last closing tag is renamed to match
             // the new root.
             return s.replace(s.rfind("</osm-script>"), 13, "</osm-query>");
         }(),
         400},
        {"south above north", replace("s=\"46.400000\"", "s=\"46.700000\""), 400},
        {"not a number", replace("w=\"7.400000\"", "w=\"west\""), 400},
        {"no has-kv", replace("<has-kv k=\"aerialway\"/>", ""), 400},
        {"no recurse", replace("<recurse type=\"way-node\"/>", ""), 400},
        {"no print", replace("<print/>", ""), 400},
    };
    for (const Case &c : cases) {
        const HttpResult r = server.post(c.body);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        // Every accepted script gets the same 13-way ski area.
        if (c.status == 200) {
            PisteData data;
            EXPECT_TRUE(readXml(QByteArray::fromStdString(r.body), data)) << c.what;
            EXPECT_EQ(data.ways.size(), 13u) << c.what;
        }
    }
}

// ---------------------------------------------------------------- velm pistes

TEST(VelmPistesCommand, ListsTheWaysAndReadsTheReplyFileAfterwards)
{
    OverpassServer server;
    ASSERT_TRUE(server.started()) << server.startError();
    QTemporaryDir dir;
    const QString map = dir.filePath("sample.velm");
    ASSERT_TRUE(QFile::copy(QString(VELM_SAMPLE_DIR) + "/sample.velm", map));
    // deployment.ini in the process's working folder points it at this server.
    ASSERT_TRUE(writeFile(dir.filePath("deployment.ini"),
                          QStringLiteral("[overpass]\nhost=127.0.0.1\nport=%1\n").arg(server.port()).toUtf8()));
    const auto run = [&](const QStringList &args) {
        const velm::testing::VelmRun r = velm::testing::runVelmIn(dir.path(), args);
        return std::make_tuple(r.status, r.out, r.err);
    };

    ASSERT_TRUE(server.setFault("http-error"));
    // A failed fetch exits with status 1, reports the HTTP error and leaves no reply file.
    auto [status, out, err] = run({"pistes", map});
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(err.contains("HTTP Error 504")) << err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(map + ".osm"));

    ASSERT_TRUE(server.setFault("none"));
    std::tie(status, out, err) = run({"pistes", map});
    ASSERT_EQ(status, 0) << err.toStdString();
    // One line per way: id, kind, difficulty, node count and name, separated by tabs.
    const QStringList lines = out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 13) << out.toStdString();
    const QStringList gondola = lines[0].split('\t');
    ASSERT_EQ(gondola.size(), 5);
    EXPECT_EQ(gondola[0], "1100000001");
    EXPECT_EQ(gondola[1], "0");
    EXPECT_EQ(gondola[2], "-1");
    EXPECT_GT(gondola[3].toInt(), 2); // a long two-node lift is divided
    EXPECT_EQ(gondola[4], "Gondelbahn Mittelstation");
    // Some line has kind 1 with difficulty 0, and some has kind 1 with no difficulty.
    EXPECT_TRUE(out.contains("\t1\t0\t")) << out.toStdString();
    EXPECT_TRUE(out.contains(QString::fromUtf8("\t1\t-1\t"))) << out.toStdString();
    // Names are printed in UTF-8.
    EXPECT_TRUE(out.contains(QString::fromUtf8("\tÜbungshang\n"))) << out.toStdString();
    EXPECT_TRUE(QFileInfo::exists(map + ".osm"));

    // Later runs read the file: the same lines with the service failing.
    ASSERT_TRUE(server.setFault("http-error"));
    const QString first = out;
    std::tie(status, out, err) = run({"pistes", map});
    EXPECT_EQ(status, 0) << err.toStdString();
    EXPECT_EQ(out, first);
    // Only the failed run and the successful one asked the interpreter; the third read the reply
    // file.
    EXPECT_EQ(server.interpreterRequests(), 2);

    std::tie(status, out, err) = run({"pistes"});
    // Without a map argument, the exit status is 2.
    EXPECT_EQ(status, 2);
}

} // namespace

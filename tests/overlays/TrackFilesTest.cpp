// Track files: the GPX and KML readers, KMZ archives, adding files to a map, the
// tracks settings file and the document's list of track files.
#include "model/VelmDoc.h"
#include "model/ZipArchive.h"
#include "overlays/tracks/GpxReader.h"
#include "overlays/tracks/TrackFiles.h"
#include "platform/AppPaths.h"
#include "platform/DisplaySettings.h"
#include "platform/UserPrompt.h"
#include "support/TiePoints.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace velm;

namespace {

// Stands in for the user's dialogs. Informational messages go into the same list as warnings, so a
// test that counts warnings counts both kinds. Each question is recorded and answered with the
// preset answer, which is No unless a test sets Yes.
class RecordingPrompt : public UserPrompt {
public:
    std::vector<std::string> warnings, questions;
    Answer answer = Answer::No;
    void warn(const std::string &t) override { warnings.push_back(t); }
    void inform(const std::string &t) override { warnings.push_back(t); }
    Answer ask(const std::string &q) override
    {
        questions.push_back(q);
        return answer;
    }
};

// Gives each test a temporary directory that is removed with the Folder. Both helpers return the
// full path inside it. Write and zip check their steps with EXPECT, so a failed step marks the
// test as failed but still returns the path.
struct Folder {
    QTemporaryDir dir;
    std::string write(const std::string &name, const std::string &text) const
    {
        const QString path = QDir(dir.path()).filePath(QString::fromStdString(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.data(), qint64(text.size()));
        return path.toStdString();
    }
    // Builds a real archive with ZipWriter, adding the entries in the given order. A test can
    // therefore control how many entries there are and what they contain, including empty ones.
    std::string zip(const std::string &name, const std::vector<std::pair<std::string, std::string>> &entries) const
    {
        const std::string path = QDir(dir.path()).filePath(QString::fromStdString(name)).toStdString();
        ZipWriter w;
        EXPECT_EQ(w.create(path), ZipResult::Ok);
        for (const auto &[entry, text] : entries)
            EXPECT_EQ(w.add(entry, text), ZipResult::Ok);
        EXPECT_EQ(w.close(), ZipResult::Ok);
        return path;
    }
};

// Wraps a body in a GPX 1.1 root with an XML declaration, so each case only spells out its tracks,
// routes and waypoints.
std::string gpx(const std::string &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx version=\"1.1\" creator=\"test\">" + body + "</gpx>\n";
}

// Wraps a body in a kml root and a Document element, which is where the KML cases place their
// Placemarks and Folders.
std::string kml(const std::string &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>" +
           body + "</Document></kml>\n";
}

// The extra text goes before the time, so an ele element can be added. An empty time leaves out
// the time element entirely, which the reader treats as a point without time. std::to_string
// writes six decimals, for example 46.091000.
std::string trkpt(double lat, double lon, const std::string &time, const std::string &extra = {})
{
    std::string s = "<trkpt lat=\"" + std::to_string(lat) + "\" lon=\"" + std::to_string(lon) + "\">" + extra;
    if (!time.empty())
        s += "<time>" + time + "</time>";
    return s + "</trkpt>";
}

// North-up picture 1000 x 800 covering longitudes 7 … 7.05 and latitudes 46.1 … 46.0733.
void fillAffine(CVelmDoc &doc)
{
    // Places five tie points: the four corners and the centre. Latitude falls by 1/30000 degree
    // per pixel downward and longitude rises by 1/20000 per pixel rightward. For example, 46.09,
    // 7.01 maps to x = 0.01 × 20000 = 200 and y = 0.01 × 30000 = 300, which is on the picture,
    // while 45.5, 8.0 is off it.
    doc.setPictureSize(1000, 800);
    doc.setHasPicture(true);
    for (auto [x, y] : {std::pair{0.0, 0.0}, {1000.0, 0.0}, {0.0, 800.0}, {1000.0, 800.0}, {500.0, 400.0}})
        doc.points().add(velm::testing::tiePointAt(x, y, 46.1 - y / 30000, 7 + x / 20000, 1));
}

} // namespace

// ---------------------------------------------------------------- reading

// One row per edge case: a small file, what loading it gives, and the message.
TEST(TrackFiles, EdgeCasesOfSmallFiles)
{
    Folder folder;
    // The cases use A = 46.09, 7.01, B = 46.091, 7.012 and C = 46.095, 7.02. dAB is A to B and dAC
    // is A to C. In the first case B has no time and is dropped, yet the expected length is dAB +
    // dAC. So the length adds each point's distance from the last kept point, including the
    // distance to a dropped point.
    const double dAB = trackDistance(46.09, 7.01, 46.091, 7.012);
    const double dAC = trackDistance(46.09, 7.01, 46.095, 7.02);
    // Each row lists the expected success flag, track count, points per track, waypoint count,
    // length of the first track and, for failures, a fragment of the warning. In the KML rows
    // coordinates are longitude first. In the nan row the route keeps one of its two points, which
    // gives the second track with one point.
    struct Case {
        const char *what;
        std::string name;
        std::string text;
        bool ok;
        size_t tracks;
        std::vector<size_t> points; // per track
        size_t waypoints;
        double length; // of the first track, metres
        std::string message;
    } cases[] = {
        {"a point without time is dropped; its way from the last kept point counts", "a.gpx",
         gpx("<trk><name>Run</name><trkseg>" + trkpt(46.09, 7.01, "2026-03-01T10:00:00Z") +
             trkpt(46.091, 7.012, "") + trkpt(46.095, 7.02, "2026-03-01T10:05:00Z") + "</trkseg></trk>"),
         true, 1, {2}, 0, dAB + dAC, ""},
        {"length counts only from the first kept point", "b.gpx",
         gpx("<trk><trkseg>" + trkpt(46.0, 7.5, "no time") + trkpt(46.09, 7.01, "2026-03-01T10:00:00") +
             trkpt(46.091, 7.012, "2026-03-01T10:00:10") + "</trkseg></trk>"),
         true, 1, {2}, 0, dAB, ""},
        {"all points without time: no points and no length", "c.gpx",
         gpx("<trk><trkseg>" + trkpt(46.09, 7.01, "") + trkpt(46.091, 7.012, "") + "</trkseg></trk>"), true, 1,
         {0}, 0, 0, ""},
        {"a waypoint at latitude 0 is dropped", "d.gpx",
         gpx("<wpt lat=\"0\" lon=\"7.01\"><name>Null</name></wpt><wpt lat=\"46.09\" lon=\"7.01\"><name>Hut</name></wpt>"),
         true, 0, {}, 1, 0, ""},
        {"routes give tracks without length", "e.gpx",
         gpx("<rte><name>R</name><rtept lat=\"46.09\" lon=\"7.01\"/><rtept lat=\"46.095\" lon=\"7.02\"/></rte>"), true,
         1, {2}, 0, 0, ""},
        {"a KML coordinate of longitude 200 drops the whole line", "f.kml",
         kml("<Placemark><name>L</name><LineString><coordinates>7.01,46.09,0 200,46.09,0 7.02,46.095</coordinates>"
             "</LineString></Placemark>"),
         true, 0, {}, 0, 0, ""},
        {"KML lines and points at any depth", "g.kml",
         kml("<Folder><Placemark><name>L</name><LineString><coordinates>\n 7.01,46.09,0\n\t7.02,46.095 "
             "</coordinates></LineString></Placemark><Placemark><name>P</name><Point><coordinates>7.01,46.09,0"
             "</coordinates></Point></Placemark><Placemark><Point><coordinates>0,46.09</coordinates></Point>"
             "</Placemark></Folder>"),
         true, 1, {2}, 1, 0, ""},
        {"a KML LineString without coordinates is dropped", "h.kml",
         kml("<Placemark><LineString></LineString></Placemark>"), true, 0, {}, 0, 0, ""},
        {"nan and inf positions are dropped and add nothing to the length", "k.gpx",
         gpx("<trk><trkseg>" + trkpt(46.09, 7.01, "2026-03-01T10:00:00Z") +
             "<trkpt lat=\"nan\" lon=\"7.01\"><time>2026-03-01T10:01:00Z</time></trkpt>"
             "<trkpt lat=\"46.091\" lon=\"-inf\"><time>2026-03-01T10:02:00Z</time></trkpt>" +
             trkpt(46.095, 7.02, "2026-03-01T10:05:00Z") +
             "</trkseg></trk><rte><rtept lat=\"46.09\" lon=\"NaN\"/><rtept lat=\"46.09\" lon=\"7.01\"/></rte>"
             "<wpt lat=\"inf\" lon=\"7.01\"/><wpt lat=\"46.09\" lon=\"7.01\"/>"),
         true, 2, {2, 1}, 1, dAC, ""},
        {"a track of nan positions only has no points", "l.gpx",
         gpx("<trk><trkseg><trkpt lat=\"nan\" lon=\"nan\"><time>2026-03-01T10:00:00Z</time></trkpt>"
             "<trkpt lat=\"inf\" lon=\"7\"><time>2026-03-01T10:01:00Z</time></trkpt></trkseg></trk>"),
         true, 1, {0}, 0, 0, ""},
        {"KML: nan and inf positions are skipped, the line stays", "m.kml",
         kml("<Placemark><LineString><coordinates>7.01,46.09 nan,46.09 7.015,inf 7.02,46.095</coordinates>"
             "</LineString></Placemark><Placemark><Point><coordinates>nan,46.09</coordinates></Point></Placemark>"
             "<Placemark><Point><coordinates>7.01,-inf</coordinates></Point></Placemark>"),
         true, 1, {2}, 0, 0, ""},
        {"a root neither gpx nor kml", "i.gpx", "<?xml version=\"1.0\"?><osm><node/></osm>", false, 0, {}, 0, 0,
         "' - file file format not supported"},
        {"not XML", "j.gpx", "<gpx><trk></gpx>", false, 0, {}, 0, 0, "Cannot load '"},
    };
    // Each case gets its own file, a fresh prompt and an empty TrackFile, so messages and tracks
    // from one row cannot leak into the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder.write(c.name, c.text);
        RecordingPrompt prompt;
        TrackFile file;
        EXPECT_EQ(LoadTrackFile(file, path, prompt), c.ok);
        // The path is recorded even when loading fails.
        EXPECT_EQ(file.path, path);
        if (!c.ok) {
            // A failure gives exactly one warning. It starts with "Cannot ", names the file's path
            // and contains the row's fragment.
            ASSERT_EQ(prompt.warnings.size(), 1u);
            EXPECT_NE(prompt.warnings[0].find(c.message), std::string::npos) << prompt.warnings[0];
            EXPECT_EQ(prompt.warnings[0].rfind("Cannot ", 0), 0u);
            EXPECT_NE(prompt.warnings[0].find(path), std::string::npos);
            continue;
        }
        // A successful load, even one that drops points or whole lines, warns about nothing.
        EXPECT_TRUE(prompt.warnings.empty());
        ASSERT_EQ(file.tracks.size(), c.tracks);
        // Only the tracks listed in points are checked. Rows without tracks have an empty list and
        // check none.
        for (size_t t = 0; t < c.points.size(); ++t)
            EXPECT_EQ(file.tracks[t]->points.size(), c.points[t]);
        EXPECT_EQ(file.waypoints.size(), c.waypoints);
        // Length is compared only when a first track exists. The tolerance of 1e-6 metres needs
        // the same trackDistance sums the reader makes.
        if (c.tracks) {
            EXPECT_NEAR(file.tracks[0]->length, c.length, 1e-6);
        }
        // Whatever was dropped, no kept track point or waypoint holds a nan or infinite
        // coordinate.
        for (const auto &track : file.tracks)
            for (const TrackPoint &p : track->points)
                EXPECT_TRUE(std::isfinite(p.latitude) && std::isfinite(p.longitude));
        for (const auto &w : file.waypoints)
            EXPECT_TRUE(std::isfinite(w->latitude) && std::isfinite(w->longitude));
    }
}

TEST(TrackFiles, ReadsNamesTimesAndElevations)
{
    Folder folder;
    // Four points are given. The second carries the epoch and the third a day that does not exist.
    // The first has a fractional second and the last has an offset, to test both in one file.
    const std::string path = folder.write(
        "run.gpx", gpx("<name>Day out</name><trk><name>Grünhorn ascent</name><desc>steep</desc><trkseg>" +
                       trkpt(46.09, 7.01, "2026-03-01T10:00:00.250Z", "<ele>1234.7</ele>") +
                       trkpt(46.091, 7.012, "1970-01-01T00:00:00Z") + trkpt(46.091, 7.012, "2026-02-30T10:00:00Z") +
                       trkpt(46.092, 7.013, "2026-03-01T11:30:05+02:00", "<ele>-12</ele>") +
                       "</trkseg></trk><wpt lat=\"46.09\" lon=\"7.01\"><name>Hut</name><desc>Food</desc></wpt>"));
    RecordingPrompt prompt;
    TrackFile file;
    ASSERT_TRUE(LoadTrackFile(file, path, prompt));
    EXPECT_EQ(file.name, "Day out");
    ASSERT_EQ(file.tracks.size(), 1u);
    const Track &t = *file.tracks[0];
    EXPECT_EQ(t.name, "Grünhorn ascent");
    EXPECT_EQ(t.description, "steep");
    // The epoch and a day that does not exist are dropped; the zone is ignored.
    ASSERT_EQ(t.points.size(), 2u);
    // Elevation 1234.7 reads as 1234, and -12 stays -12, so elevations are kept as whole metres.
    EXPECT_EQ(t.points[0].elevation, 1234);
    EXPECT_EQ(t.points[1].elevation, -12);
    // The fractional .250 is not shown in the start time.
    EXPECT_EQ(t.startTime.isoText(), "2026-03-01T10:00:00");
    // From 10:00:00 to 11:30:05, with the +02:00 offset ignored: 3600 + 1800 + 5 = 5405 seconds.
    EXPECT_EQ(t.duration.seconds(), 5405);
    // A newly read track has use 1 and selected 0.
    EXPECT_EQ(t.use, 1);
    EXPECT_EQ(t.selected, 0);
    ASSERT_EQ(file.waypoints.size(), 1u);
    EXPECT_EQ(file.waypoints[0]->name, "Hut");
    EXPECT_EQ(file.waypoints[0]->description, "Food");
}

TEST(TrackFiles, TimeTexts)
{
    struct Case {
        const char *text;
        bool valid;
        const char *iso;
    } cases[] = {
        {"2026-03-01T10:15:07Z", true, "2026-03-01T10:15:07"},
        {"2024-02-29T23:59:59.999", true, "2024-02-29T23:59:59"},
        {"1899-12-30T00:00:00", true, "1899-12-30T00:00:00"},
        {"1970-01-01T00:00:30Z", false, ""},
        {"1970-01-01T00:01:00Z", true, "1970-01-01T00:01:00"},
        {"2023-02-29T10:00:00", false, ""},
        {"2026-03-01T24:00:00", false, ""},
        {"2026-03-01 10:00:00", false, ""},
        {"", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const TrackTime t = readGpxTime(c.text);
        EXPECT_EQ(t.valid, c.valid);
        EXPECT_EQ(t.isoText(), c.iso);
    }
    // Days count from 1899-12-30 at midnight: one full day plus half a day gives 1.5.
    EXPECT_EQ(readGpxTime("1899-12-31T12:00:00").days, 1.5);
}

// A big generated track: every point kept, the length the sum of its steps.
TEST(TrackFiles, HundredThousandPointGpx)
{
    Folder folder;
    const int n = 100000;
    std::string text = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\"><trk><name>Long</name><trkseg>\n";
    // Each generated line is a little over 100 bytes, so reserving about 110 per point avoids
    // repeated regrowth of the text.
    text.reserve(size_t(n) * 110);
    double expected = 0;
    double lastLat = 0, lastLon = 0;
    char line[200];
    for (int i = 0; i < n; ++i) {
        // Written with seven decimals: the expected length from the written values.
        char number[32];
        // Printing with seven decimals and parsing back makes lat and lon exactly the values in
        // the file. The expected sum then matches what the reader computes from the same text.
        std::snprintf(number, sizeof number, "%.7f", 46.0 + 0.01 * std::sin(i * 0.001));
        const double lat = std::strtod(number, nullptr);
        std::snprintf(number, sizeof number, "%.7f", 7.0 + 0.00001 * i);
        const double lon = std::strtod(number, nullptr);
        if (i)
            expected += trackDistance(lastLat, lastLon, lat, lon);
        lastLat = lat;
        lastLon = lon;
        // Hour, minute and second come from i, with the hour wrapping every 86400 points. Every
        // point therefore has a valid time and none is dropped.
        std::snprintf(line, sizeof line, "<trkpt lat=\"%.7f\" lon=\"%.7f\"><ele>%d</ele><time>2026-03-01T%02d:%02d:%02dZ</time></trkpt>\n",
                      lat, lon, 1000 + i % 500, (i / 3600) % 24, (i / 60) % 60, i % 60);
        text += line;
    }
    text += "</trkseg></trk></gpx>\n";
    TrackFile file;
    RecordingPrompt prompt;
    ASSERT_TRUE(LoadTrackFile(file, folder.write("long.gpx", text), prompt));
    ASSERT_EQ(file.tracks.size(), 1u);
    const Track &t = *file.tracks[0];
    ASSERT_EQ(t.points.size(), size_t(n));
    // A relative tolerance of one millionth allows for a different order of summation over 99999
    // steps.
    EXPECT_NEAR(t.length, expected, expected * 1e-6);
    // The last point, i = 99999, has elevation 1000 + 99999 % 500 = 1499.
    EXPECT_EQ(t.points[n - 1].elevation, 1000 + (n - 1) % 500);
    // The hour wraps after 86400 points, so the last time lies 99999 − 86400 = 13599 seconds after
    // midnight. The duration is measured from the first point, which is at midnight.
    EXPECT_EQ(t.duration.seconds(), (n - 1) % 86400);
}

// ---------------------------------------------------------------- KMZ

TEST(TrackFiles, KmzArchives)
{
    Folder folder;
    const std::string line = kml("<Placemark><name>Z</name><LineString><coordinates>7.01,46.09 7.02,46.095"
                                 "</coordinates></LineString></Placemark>");
    // Lists the files in the application data folder before loading, so the test can check that
    // reading the archive leaves nothing behind there.
    const QDir data(appDataFolder("Velm"));
    const QStringList before = data.entryList(QDir::Files);
    {
        // One entry, whatever its name, is read in memory: nothing is left in the data folder.
        RecordingPrompt prompt;
        TrackFile file;
        // The uppercase .KMZ extension and an entry inside a subfolder are still read as a KMZ
        // archive.
        const std::string path = folder.zip("one.KMZ", {{"files/doc.kml", line}});
        ASSERT_TRUE(LoadTrackFile(file, path, prompt));
        EXPECT_EQ(file.path, path);
        ASSERT_EQ(file.tracks.size(), 1u);
        EXPECT_EQ(file.tracks[0]->name, "Z");
        EXPECT_EQ(data.entryList(QDir::Files), before);
    }
    // Each failure names the archive, then says what is wrong with it.
    struct Case {
        const char *what;
        std::string path;
        std::string message;
    } cases[] = {
        {"two entries", folder.zip("two.kmz", {{"a.kml", line}, {"b.kml", line}}), "Invalid data storage"},
        {"an empty entry", folder.zip("empty.kmz", {{"a.kml", ""}}), "Invalid data storage"},
        {"not an archive", folder.write("broken.kmz", "PK\x03\x04 this is not a zip archive at all"),
         "Error opening archive: "},
        {"missing", QDir(folder.dir.path()).filePath("none.kmz").toStdString(), "Error opening archive: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RecordingPrompt prompt;
        TrackFile file;
        EXPECT_FALSE(LoadTrackFile(file, c.path, prompt));
        ASSERT_EQ(prompt.warnings.size(), 1u);
        // rfind with position 0 tests for a prefix: the message starts with the quoted archive
        // path and a dash, then the reason. Any text after that, such as the zip library's detail,
        // is not checked.
        EXPECT_EQ(prompt.warnings[0].rfind("Cannot open '" + c.path + "' - " + c.message, 0), 0u)
            << prompt.warnings[0];
    }
    // A damaged entry: the archive opens, the extraction fails.
    {
        // Padding the entry with 4000 spaces makes the archive larger than the bytes that are then
        // altered.
        const std::string path = folder.zip("damaged.kmz", {{"a.kml", line + std::string(4000, ' ')}});
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray data = f.readAll();
        // XOR with a fixed byte changes every byte from 40 to 79. The test expects the archive
        // still to open but the entry to fail extraction.
        for (int i = 40; i < 80; ++i)
            data[i] = char(data[i] ^ 0x5A);
        f.seek(0);
        f.write(data);
        f.close();
        RecordingPrompt prompt;
        TrackFile file;
        EXPECT_FALSE(LoadTrackFile(file, path, prompt));
        ASSERT_EQ(prompt.warnings.size(), 1u);
        EXPECT_EQ(prompt.warnings[0].rfind("Cannot open '" + path + "' - Error extracting archive data: ", 0), 0u)
            << prompt.warnings[0];
    }
}

// Loads running at the same time, as the tracks task and velm may, each read their
// own archive.
TEST(TrackFiles, KmzArchivesLoadedAtOnceEachGiveTheirOwnTracks)
{
    Folder folder;
    constexpr int kFiles = 12;
    std::vector<std::string> paths;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "Track " + std::to_string(i);
        // The spaces after each Placemark make the archives grow by 20000 bytes apiece. Each
        // thread therefore spends a different time extracting while the others run.
        paths.push_back(folder.zip("t" + std::to_string(i) + ".kmz",
                                   {{"doc.kml", kml("<Placemark><name>" + name + "</name><LineString><coordinates>"
                                                    "7.01,46.09 7.02,46.095</coordinates></LineString></Placemark>" +
                                                    std::string(size_t(20000 * (i + 1)), ' '))}}));
    }
    std::vector<std::vector<std::string>> names(kFiles);
    std::vector<std::thread> threads;
    for (int i = 0; i < kFiles; ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 20; ++round) {
                RecordingPrompt prompt;
                TrackFile file;
                if (!LoadTrackFile(file, paths[size_t(i)], prompt) || file.tracks.size() != 1)
                    names[size_t(i)].push_back("(failed)");
                else
                    names[size_t(i)].push_back(file.tracks[0]->name);
            }
        });
    for (std::thread &t : threads)
        t.join();
    // Every round must give the track name of that thread's own archive. A name from another
    // archive would show that concurrent loads mixed their data.
    for (int i = 0; i < kFiles; ++i)
        EXPECT_EQ(names[size_t(i)], std::vector<std::string>(20, "Track " + std::to_string(i)));
}

// ---------------------------------------------------------------- adding to a map

TEST(TrackFiles, AddingToAMap)
{
    Folder folder;
    CVelmDoc doc;
    fillAffine(doc);
    // showTracks is a shared setting. Setting it to 0 first lets the test see that adding a file
    // switches tracks on.
    displaySettings().showTracks = 0;
    const std::string on = folder.write(
        "on.gpx", gpx("<trk><trkseg>" + trkpt(46.09, 7.01, "2026-03-01T10:00:00Z") + "</trkseg></trk>"));
    // Only a waypoint lies on the picture: waypoints do not count.
    const std::string off = folder.write(
        "off.gpx", gpx("<wpt lat=\"46.09\" lon=\"7.01\"/><trk><trkseg>" + trkpt(45.5, 8.0, "2026-03-01T10:00:00Z") +
                       "</trkseg></trk>"));
    int broadcasts = 0;
    const auto changed = [&] { ++broadcasts; };

    RecordingPrompt prompt;
    ASSERT_TRUE(AddTrackFile(doc, on, prompt, changed));
    EXPECT_TRUE(prompt.questions.empty());
    EXPECT_EQ(displaySettings().showTracks, 1);
    // The changed callback runs once for each file actually added.
    EXPECT_EQ(broadcasts, 1);

    // The same file again, named in other case: refused with its path, one copy kept.
    std::string upper = on;
    // Replaces the last six characters, "on.gpx", with "ON.GPX". The expected refusal shows that
    // paths are compared without regard to case.
    upper.replace(upper.size() - 6, 6, "ON.GPX");
    EXPECT_FALSE(AddTrackFile(doc, upper, prompt, changed));
    ASSERT_EQ(prompt.warnings.size(), 1u);
    EXPECT_EQ(prompt.warnings[0], "File " + upper + " already added");
    EXPECT_EQ(doc.trackFileList().size(), 1u);

    // No track on the picture: the user decides.
    prompt.answer = UserPrompt::Answer::No;
    // With the answer No the file is not added and no broadcast is made. The single question
    // quotes the file's path.
    EXPECT_FALSE(AddTrackFile(doc, off, prompt, changed));
    ASSERT_EQ(prompt.questions.size(), 1u);
    EXPECT_EQ(prompt.questions[0],
              "There are no tracks from file " + off + " on current map, would you like add this file anyway?");
    EXPECT_EQ(doc.trackFileList().size(), 1u);
    prompt.answer = UserPrompt::Answer::Yes;
    // Answering Yes adds the file after the first one, and the broadcast count rises to 2.
    EXPECT_TRUE(AddTrackFile(doc, off, prompt, changed));
    EXPECT_EQ(doc.trackFiles(), (std::vector<std::string>{on, off}));
    EXPECT_EQ(broadcasts, 2);

    // Positions that are no place at all count as none on the picture.
    const std::string nowhere = folder.write(
        "nowhere.gpx", gpx("<trk><trkseg><trkpt lat=\"nan\" lon=\"7.01\"><time>2026-03-01T10:00:00Z</time></trkpt>"
                           "<trkpt lat=\"46.09\" lon=\"inf\"><time>2026-03-01T10:01:00Z</time></trkpt>"
                           "</trkseg></trk>"));
    prompt.answer = UserPrompt::Answer::No;
    EXPECT_FALSE(AddTrackFile(doc, nowhere, prompt, changed));
    // off was asked about twice, once answered No and once Yes. This file adds the third question,
    // because positions that are nan or infinite count as no place on the picture.
    ASSERT_EQ(prompt.questions.size(), 3u);
    EXPECT_EQ(prompt.questions.back(),
              "There are no tracks from file " + nowhere + " on current map, would you like add this file anyway?");
    EXPECT_EQ(doc.trackFileList().size(), 2u);

    // A file that fails to load leaves the list as it was.
    EXPECT_FALSE(AddTrackFile(doc, folder.write("bad.gpx", "<gpx"), prompt, changed));
    EXPECT_EQ(doc.trackFileList().size(), 2u);
    // Restores the shared setting, so tests that run later do not see tracks switched on.
    displaySettings().showTracks = 0;
}

// The document lists its track files and loads them again; files that no longer
// load are left out.
TEST(TrackFiles, DocumentReloadsItsTrackFiles)
{
    Folder folder;
    const QString picture = QDir(folder.dir.path()).filePath("map.png");
    // A small white PNG is enough to open a document that has a picture.
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(Qt::white);
    ASSERT_TRUE(image.save(picture));
    RecordingPrompt prompt;
    CVelmDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(picture.toStdString(), prompt));
    const std::string a = folder.write("a.gpx", gpx("<trk><trkseg>" + trkpt(46.09, 7.01, "2026-03-01T10:00:00Z") +
                                                    "</trkseg></trk>"));
    const std::string b = folder.write("b.kml", kml("<Placemark><LineString><coordinates>7.01,46.09"
                                                    "</coordinates></LineString></Placemark>"));
    for (const std::string &p : {a, b}) {
        auto file = std::make_shared<TrackFile>();
        ASSERT_TRUE(LoadTrackFile(*file, p, prompt));
        // Appended in the order a, then b. The saved document is expected to list them in that
        // order.
        doc.AppendTrackFile(file);
    }
    const std::string velm = QDir(folder.dir.path()).filePath("map.velm").toStdString();
    ASSERT_TRUE(doc.OnSaveDocument(velm, prompt));

    CVelmDoc again;
    ASSERT_TRUE(again.OnOpenDocument(velm, prompt));
    EXPECT_EQ(again.trackFiles(), (std::vector<std::string>{a, b}));
    // The one-point KML line from b is read again as one track.
    ASSERT_EQ(again.trackFileList()[1]->tracks.size(), 1u);

    ASSERT_TRUE(QFile::remove(QString::fromStdString(a)));
    prompt.warnings.clear();
    CVelmDoc third;
    // Opening still succeeds when a listed file no longer exists. That file is left out, with
    // exactly one warning that names it.
    ASSERT_TRUE(third.OnOpenDocument(velm, prompt));
    EXPECT_EQ(third.trackFiles(), std::vector<std::string>{b});
    EXPECT_EQ(prompt.warnings, std::vector<std::string>{"Cannot open '" + a + "'"});
}

// ---------------------------------------------------------------- tracks settings

TEST(TrackFiles, SettingsOfTheServerTracksFolder)
{
    Folder folder;
    RecordingPrompt prompt;
    // TracksFolder returns a non-empty folder path, which must end with a fixed subpath. The map's
    // ID names a subfolder inside it.
    const std::string tracks = TracksFolder(prompt);
    ASSERT_FALSE(tracks.empty());
    EXPECT_TRUE(QString::fromStdString(tracks).endsWith("/Quenlar Maps/Tracks"));
    const QString mapFolder = QDir(QString::fromStdString(tracks)).filePath("m123");
    ASSERT_TRUE(QDir().mkpath(mapFolder));

    // Two tracks with empty segments give two settings entries per file without needing any
    // points.
    const std::string two = gpx("<trk><trkseg/></trk><trk><trkseg/></trk>");
    const auto writeIn = [&](const QString &dir, const char *name) {
        const QString path = QDir(dir).filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(two.data(), qint64(two.size()));
        return path.toStdString();
    };
    TrackFileList files;
    // One file lies inside the map's folder and one lies elsewhere. The expected settings text
    // lists only the first, by its file name alone.
    for (const std::string &p : {writeIn(mapFolder, "Piste tour.gpx"), writeIn(folder.dir.path(), "elsewhere.gpx")}) {
        auto f = std::make_shared<TrackFile>();
        ASSERT_TRUE(LoadTrackFile(*f, p, prompt));
        files.push_back(f);
    }
    // Turning off the second track of the first file shows that each track is written with its own
    // index and use flag.
    files[0]->tracks[1]->use = 0;
    ASSERT_TRUE(SaveTracksSettings(files, "m123", prompt));
    QFile written(QDir(mapFolder).filePath("settings.xml"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll().toStdString(),
              "<files>\n"
              "    <file name=\"Piste tour.gpx\" index=\"0\" use=\"1\" />\n"
              "    <file name=\"Piste tour.gpx\" index=\"1\" use=\"0\" />\n"
              "</files>\n");
    // An ID that would leave the tracks folder writes nothing.
    EXPECT_FALSE(SaveTracksSettings(files, "../x", prompt));
    EXPECT_FALSE(QFile::exists(QDir(QString::fromStdString(tracks)).filePath("../x/settings.xml")));
}

// velm tracks, run as a real process.
#include "model/ZipArchive.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

Result runVelm(const QStringList &args)
{
    QProcess p;
    p.start(VELM_EXE, QStringList{"tracks"} + args);
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput().toStdString(),
            p.readAllStandardError().toStdString()};
}

QString write(const QTemporaryDir &dir, const QString &name, const std::string &text)
{
    const QString path = QDir(dir.path()).filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.data(), qint64(text.size()));
    return path;
}

} // namespace

TEST(VelmTracks, ListsTracksThenWaypointsPerFile)
{
    QTemporaryDir dir;
    const QString a = write(dir, "a.gpx",
                            "<gpx><trk><name>Morning\trun</name><trkseg>"
                            "<trkpt lat=\"46.0\" lon=\"7.0\"><time>2026-03-01T10:00:00Z</time></trkpt>"
                            "<trkpt lat=\"46.01\" lon=\"7.0\"><time>2026-03-01T10:10:30Z</time></trkpt>"
                            "</trkseg></trk><rte><name>Plan</name><rtept lat=\"46.0\" lon=\"7.0\"/></rte>"
                            "<wpt lat=\"46.5\" lon=\"7.25\"><name>Hut</name></wpt></gpx>");
    const QString b = write(dir, "b.kml",
                            "<kml><Placemark><name>Line</name><LineString><coordinates>7.0,46.0 7.1,46.1"
                            "</coordinates></LineString></Placemark></kml>");
    const Result r = runVelm({a, b});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // 0.01° of latitude is 1111.949 m on the 6,371 km sphere.
    const std::string as = a.toStdString(), bs = b.toStdString();
    EXPECT_EQ(r.out, as + "\t0\tMorning run\t2\t1.112\t2026-03-01T10:00:00\t630\n" +
                         as + "\t1\tPlan\t1\t0.000\t\t0\n"
                              "Hut\t46.500000\t7.250000\n" +
                         bs + "\t0\tLine\t2\t0.000\t\t0\n");
}

TEST(VelmTracks, FailingFilesGoToStandardErrorAndExitOne)
{
    QTemporaryDir dir;
    const QString good = write(dir, "good.gpx", "<gpx><wpt lat=\"46.5\" lon=\"7.25\"><name>W</name></wpt></gpx>");
    const QString other = write(dir, "other.gpx", "<osm/>");
    const QString missing = QDir(dir.path()).filePath("missing.gpx");
    const QString broken = write(dir, "broken.kmz", "not a zip");
    const Result r = runVelm({other, good, missing, broken});
    EXPECT_EQ(r.status, 1);
    // The readable file is still listed.
    EXPECT_EQ(r.out, "W\t46.500000\t7.250000\n");
    EXPECT_NE(r.err.find("Cannot open '" + other.toStdString() + "' - file file format not supported\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Cannot open '" + missing.toStdString() + "'\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("velm tracks: Cannot open '" + broken.toStdString() + "' - Error opening archive: "),
              std::string::npos)
        << r.err;

    EXPECT_EQ(runVelm({}).status, 2);
}

namespace {

// An archive holding `entries` (name, text).
QString writeKmz(const QTemporaryDir &dir, const QString &name, const std::vector<std::pair<std::string, std::string>> &entries)
{
    const QString path = QDir(dir.path()).filePath(name);
    velm::ZipWriter zip;
    EXPECT_EQ(zip.create(path.toStdString()), velm::ZipResult::Ok);
    for (const auto &[entry, text] : entries)
        EXPECT_EQ(zip.add(entry, text), velm::ZipResult::Ok);
    EXPECT_EQ(zip.close(), velm::ZipResult::Ok);
    return path;
}

std::string waypointKml(const std::string &name)
{
    return "<kml><Placemark><name>" + name + "</name><Point><coordinates>7.25,46.5</coordinates></Point>"
           "</Placemark></kml>";
}

} // namespace

// With several files, each archive failure says which file it is about.
TEST(VelmTracks, ArchiveFailuresNameTheirFile)
{
    QTemporaryDir dir;
    const QString two = writeKmz(dir, "two.kmz", {{"a.kml", waypointKml("A")}, {"b.kml", waypointKml("B")}});
    const QString empty = writeKmz(dir, "empty.kmz", {{"a.kml", ""}});
    const QString good = writeKmz(dir, "good.kmz", {{"doc.kml", waypointKml("Good")}});
    const Result r = runVelm({two, good, empty});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Good\t46.500000\t7.250000\n");
    EXPECT_EQ(r.err, "velm tracks: Cannot open '" + two.toStdString() + "' - Invalid data storage\n" +
                         "velm tracks: Cannot open '" + empty.toStdString() + "' - Invalid data storage\n");
}

// Several velm tracks at once, each with archives of its own, as when the desktop
// program and scripts load tracks together: every run prints its own waypoints.
TEST(VelmTracks, RunsAtOnceEachReadTheirOwnArchives)
{
    QTemporaryDir dir;
    constexpr int kRuns = 8, kFilesPerRun = 100;
    std::vector<std::unique_ptr<QProcess>> runs;
    std::vector<std::string> expected;
    for (int i = 0; i < kRuns; ++i) {
        QStringList files;
        std::string out;
        for (int k = 0; k < kFilesPerRun; ++k) {
            const std::string name = "Waypoint " + std::to_string(i) + "." + std::to_string(k);
            // Small ones of different sizes: many loads, overlapping in every way.
            files << writeKmz(dir, QString("w%1-%2.kmz").arg(i).arg(k),
                              {{"doc.kml", waypointKml(name) + std::string(size_t(100 * ((i + k) % 7 + 1)), '\n')}});
            out += name + "\t46.500000\t7.250000\n";
        }
        expected.push_back(out);
        auto &p = runs.emplace_back(std::make_unique<QProcess>());
        p->start(VELM_EXE, QStringList{"tracks"} + files);
    }
    for (int i = 0; i < kRuns; ++i) {
        QProcess &p = *runs[size_t(i)];
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        EXPECT_EQ(p.readAllStandardOutput().toStdString(), expected[size_t(i)]) << "run " << i;
    }
}

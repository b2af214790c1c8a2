// velm geo-version as a real process against the development server: the map it
// makes opens again and converts its picture's corners back to the area exactly;
// bad input and areas that cannot be made are refused before anything is written;
// a run that fails changes nothing; missing tiles are refused unless accepted; a
// process killed while it makes a map again leaves the old map or the new one.

#include "support/LoopbackDevServer.h"
#include "support/VelmProcess.h"
#include "tiles/TileGeometry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QImageReader>
#include <QProcess>
#include <QThread>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>
#include <string>

using velm::testing::LoopbackDevServer;
using velm::testing::VelmRun;

namespace {

class GeoVersionCommand : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // The tile hosts of the following runs.
    void deploy(int port)
    {
        QFile ini(m_dir.filePath("deployment.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write("[tiles]\ndefault=http://127.0.0.1:" + QByteArray::number(port) + "\n");
    }

    VelmRun velm(const QStringList &arguments, const QByteArray &input = {})
    {
        return velm::testing::runVelmIn(m_dir.path(), arguments, input, 180000);
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
};

TEST_F(GeoVersionCommand, TheMapOpensAgainAndItsCornersGiveTheAreaBack)
{
    LoopbackDevServer server;
    ASSERT_TRUE(server.started()) << server.startError();
    deploy(server.port());
    const QString out = path("alps.geomap.velm");
    const VelmRun r = velm({"geo-version", "--provider", "ArcGIS.World", "--area", "46.0151", "7.74013", "46.02252",
                            "7.75091", "--zooms", "17", "18", out});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("alps.geomap.velm: ")) << r.out.toStdString();
    for (const char *name : {"alps.geomap.jpg", "alps.geomap.1.jpg", "alps.geomap.jpg.tiles", "alps.geomap.thumb.jpg"})
        EXPECT_TRUE(QFileInfo::exists(path(name))) << name;
    EXPECT_TRUE(QFileInfo(path("alps.geomap ArcGIS.World")).isDir());
    EXPECT_FALSE(QFileInfo::exists(path("alps.geomap files")));

    // The corners of the picture, converted by the saved map (which opening checks
    // against the archive's hash), are the area's corners.
    const QSize size = QImageReader(path("alps.geomap.jpg")).size();
    const QByteArray corners = "0 0\n" + QByteArray::number(size.width()) + " " + QByteArray::number(size.height()) +
                               "\n0 " + QByteArray::number(size.height()) + "\n";
    const VelmRun geo = velm({"to-geo", out}, corners);
    ASSERT_EQ(geo.status, 0) << geo.err.toStdString();
    EXPECT_EQ(geo.out, "46.022520000 7.740130000\n46.015100000 7.750910000\n46.015100000 7.740130000\n");

    // Made again for a smaller area: the cached tiles are used, the map still opens.
    const VelmRun again = velm({"geo-version", "--provider", "3", "--area", "46.0151", "7.74013", "46.018", "7.745",
                                "--zooms", "18", "18", "--keep-files", out});
    ASSERT_EQ(again.status, 0) << again.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(path("alps.geomap files/tiles_0.html")));
    EXPECT_TRUE(QFileInfo::exists(path("alps.geomap Petrose/tiles_18.html")));
    const VelmRun check = velm({"to-geo", out}, "0 0\n");
    EXPECT_EQ(check.status, 0) << check.err.toStdString();
    EXPECT_EQ(check.out, "46.018000000 7.740130000\n");
    // One zoom only: the reduced copy of the earlier, larger area is gone with it.
    EXPECT_FALSE(QFileInfo::exists(path("alps.geomap.1.jpg")));
    for (const QString &name : QDir(m_dir.path()).entryList(QDir::Files))
        EXPECT_FALSE(name.endsWith(".partial") || name.endsWith(".swap")) << name.toStdString();
}

TEST_F(GeoVersionCommand, BadInputIsRefusedBeforeAnythingIsWritten)
{
    deploy(velm::testing::closedLoopbackPort());
    QFile ownMap(path("own.velm"));
    ASSERT_TRUE(ownMap.open(QIODevice::WriteOnly));
    ownMap.write("<document name=\"Own\" />");
    ownMap.close();
    const struct {
        QStringList args;
        const char *message;
    } cases[] = {
        {{"geo-version", path("a.geomap.velm")}, "--area"},
        {{"geo-version", "--area", "46.1", "7", "46.0", "8", path("a.geomap.velm")}, "SOUTH < NORTH"},
        {{"geo-version", "--area", "46", "8", "46.1", "7", path("a.geomap.velm")}, "WEST < EAST"},
        {{"geo-version", "--area", "84", "7", "86", "8", path("a.geomap.velm")}, "-85"},
        {{"geo-version", "--area", "46", "7", "x", "8", path("a.geomap.velm")}, "four numbers"},
        {{"geo-version", "--provider", "Nowhere", "--area", "46", "7", "46.1", "8", path("a.geomap.velm")},
         "no tile provider"},
        {{"geo-version", "--area", "46", "7", "46.1", "8", "--zooms", "0", "18", path("a.geomap.velm")}, "LOWEST"},
        {{"geo-version", "--area", "46", "7", "46.1", "8", "--zooms", "1", "19", path("a.geomap.velm")}, "HIGHEST"},
        {{"geo-version", "--area", "46", "7", "46.1", "8", path("a.geomap.jpg")}, ".velm"},
        {{"geo-version", "--area", "46", "7", "46.1", "8", path("own.velm")}, "not a geo version"},
        // Zoom 12 would make this strip 582,000 pixels wide: more than a JPEG holds.
        {{"geo-version", "--area", "0", "-100", "0.5", "100", path("a.geomap.velm")},
         "pixels on a side. Choose zoom 8 or lower."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const VelmRun r = velm(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
    }
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList({"deployment.ini", "own.velm"}));
    QFile own(path("own.velm"));
    ASSERT_TRUE(own.open(QIODevice::ReadOnly));
    EXPECT_EQ(own.readAll(), QByteArray("<document name=\"Own\" />"));
}

TEST_F(GeoVersionCommand, AFailedRunChangesNothingAndPublishingRefusesTheMap)
{
    deploy(velm::testing::closedLoopbackPort());
    const QString out = path("down.geomap.velm");
    // Four tiles at zoom 18, none of which can be had.
    const QStringList make{"geo-version", "--provider", "OSM.Mapnik", "--area", "46.0151", "7.74013", "46.0160",
                           "7.7420", "--zooms", "18", "18", out};
    const VelmRun r = velm(make);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("could not be downloaded")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("was not made")) << r.err.toStdString();
    for (const char *name : {"down.geomap.jpg", "down.geomap.jpg.tiles"})
        EXPECT_FALSE(QFileInfo::exists(path(name))) << name;
    EXPECT_TRUE(QDir(path("down.geomap OSM.Mapnik")).isEmpty()) << "no placeholder in the cache";
    const VelmRun publish = velm({"publish", out});
    EXPECT_NE(publish.status, 0);
    EXPECT_TRUE(publish.err.contains("tiles are not made yet")) << publish.err.toStdString();

    // Gaps accepted: the map is made, and the warning names them.
    QStringList accepting = make;
    accepting.insert(accepting.size() - 1, "--allow-missing-tiles");
    const VelmRun gaps = velm(accepting);
    EXPECT_EQ(gaps.status, 0) << gaps.err.toStdString();
    EXPECT_TRUE(gaps.err.contains("No tile for you")) << gaps.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(path("down.geomap.jpg.tiles")));
    EXPECT_TRUE(QDir(path("down.geomap OSM.Mapnik")).isEmpty());
}

TEST_F(GeoVersionCommand, AProcessKilledWhileMakingAMapAgainLeavesTheOldMapOrTheNewOne)
{
    LoopbackDevServer server;
    ASSERT_TRUE(server.started()) << server.startError();
    deploy(server.port());
    const QString out = path("kill.geomap.velm");
    // Two areas whose tiles are cached after a first run each; the old one with a
    // reduced copy, the new one without.
    const QStringList oldArea{"geo-version", "--provider", "ArcGIS.World", "--area", "46.0151", "7.74013",
                              "46.02252", "7.75091", "--zooms", "17", "18", out};
    const QStringList newArea{"geo-version", "--provider", "ArcGIS.World", "--area", "46.0151", "7.74013",
                              "46.018", "7.745", "--zooms", "18", "18", out};
    ASSERT_EQ(velm(newArea).status, 0);
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(velm(oldArea).status, 0);
    const qint64 duration = clock.elapsed();

    std::mt19937 rng(26);
    std::uniform_int_distribution<qint64> delay(duration / 4, duration + duration / 4);
    int sawOld = 0, sawNew = 0;
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool makingNew = round % 2 == 0;
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VELM_DEPLOYMENT", path("deployment.ini"));
        env.insert("XDG_CONFIG_HOME", path("config"));
        env.insert("XDG_DATA_HOME", path("data"));
        process.setProcessEnvironment(env);
        process.start(VELM_EXE, makingNew ? newArea : oldArea);
        ASSERT_TRUE(process.waitForStarted());
        QThread::msleep(static_cast<unsigned long>(delay(rng)));
        process.kill();
        process.waitForFinished();

        // Whole: the map opens (its hash is the archive's), its picture has the size
        // the document says, and its corner is that of one of the two areas, with
        // the reduced copies of that area.
        const VelmRun corner = velm({"to-geo", out}, "0 0\n");
        ASSERT_EQ(corner.status, 0) << corner.err.toStdString();
        const VelmRun info = velm({"info", out});
        ASSERT_EQ(info.status, 0) << info.err.toStdString();
        const QSize picture = QImageReader(path("kill.geomap.jpg")).size();
        const QString size = QString::number(picture.width()) + "x" + QString::number(picture.height());
        EXPECT_TRUE(info.out.contains(size)) << info.out.toStdString() << " picture " << size.toStdString();
        const bool isOld = corner.out == "46.022520000 7.740130000\n";
        const bool isNew = corner.out == "46.018000000 7.740130000\n";
        ASSERT_TRUE(isOld || isNew) << corner.out.toStdString();
        EXPECT_EQ(QFileInfo::exists(path("kill.geomap.1.jpg")), isOld);
        sawOld += isOld;
        sawNew += isNew;
    }
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);
}

TEST_F(GeoVersionCommand, ASpoiledTileEndsWithStatusOneAndAMapThatOpens)
{
    LoopbackDevServer server({"--big-tile-layer", "OSM.Cycle:0"});
    ASSERT_TRUE(server.started()) << server.startError();
    deploy(server.port());
    const QString out = path("spoiled.geomap.velm");
    const VelmRun r = velm({"geo-version", "--provider", "OSM.Cycle", "--area", "46.0151", "7.74013", "46.02252",
                            "7.75091", out});
    EXPECT_EQ(r.status, 1);
    const velm::TileRange range = velm::ChooseZoomForArea({46.02252, 7.74013, 46.0151, 7.75091, 0});
    const QString first = QString("Tile corrupted 18_%1_%2").arg(range.westColumn).arg(range.northRow);
    EXPECT_TRUE(r.err.contains(first)) << r.err.toStdString();
    const VelmRun open = velm({"to-geo", out}, "0 0\n");
    EXPECT_EQ(open.status, 0) << open.err.toStdString();
    EXPECT_EQ(open.out, "46.022520000 7.740130000\n");
}

} // namespace

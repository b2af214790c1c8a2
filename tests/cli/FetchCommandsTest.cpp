// velm get-tile and velm location as real processes against the development server,
// each run with its own deployment file and settings folder.

#include "support/LoopbackDevServer.h"
#include "support/VelmProcess.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

using velm::testing::closedLoopbackPort;
using velm::testing::LoopbackDevServer;
using velm::testing::VelmRun;

namespace {

// Each test has its own temporary folder, and runVelmIn runs the program with that folder as its
// place.
class FetchCommands : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // The deployment of the following runs: tile server and web site on `port`.
    void deploy(int port)
    {
        // Truncate replaces the previous hosts. Later runs read the file as it is when they start,
        // so a test can switch servers between runs.
        QFile ini(m_dir.filePath("deployment.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The tile host has no trailing slash; the web site gets one.
        const QByteArray base = "http://127.0.0.1:" + QByteArray::number(port);
        ini.write("[tiles]\ndefault=" + base + "\n[web]\nsite=" + base +
                  "/\n[upload]\nuser=quenlar-dev\npassword=dev-upload-1\n");
    }

    VelmRun velm(const QStringList &arguments) { return velm::testing::runVelmIn(m_dir.path(), arguments); }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
};

TEST_F(FetchCommands, GetTileFetchesComposesOrFailsWithItsExitStatus)
{
    LoopbackDevServer server;
    ASSERT_TRUE(server.started()) << server.startError();
    deploy(server.port());

    // Default provider: OpenStreetMap, the server's PNG as it came.
    VelmRun r = velm({"get-tile", "10", "163", "395", path("osm.png")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // The format is read from the file's content, so this checks the PNG kept its type.
    EXPECT_EQ(QImageReader(path("osm.png")).format(), "png");
    EXPECT_EQ(QImage(path("osm.png")).size(), QSize(256, 256));

    // A layered provider by identifier and by index: composed, written by extension.
    r = velm({"get-tile", "--provider", "OSM.OPM", "10", "163", "395", path("opm")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(QImageReader(path("opm")).format(), "bmp");
    EXPECT_TRUE(QFile::exists(path("opm.3")));
    r = velm({"get-tile", "--provider=10", "10", "163", "395", path("toposm.jpg")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(QImageReader(path("toposm.jpg")).format(), "jpeg");
    EXPECT_TRUE(QFile::exists(path("toposm.jpg.2")));
    EXPECT_FALSE(QFile::exists(path("toposm.jpg.3")));

    // Network down: exit 1 and no file; back on line the tile arrives (exit 0).
    deploy(closedLoopbackPort());
    r = velm({"get-tile", "--provider", "2", "3", "1", "2", path("cycle")});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(QFile::exists(path("cycle")));
    deploy(server.port());
    r = velm({"get-tile", "--provider", "2", "3", "1", "2", path("cycle")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(QImage(path("cycle")).size(), QSize(256, 256));
}

TEST_F(FetchCommands, GetTileRefusesBadArguments)
{
    deploy(closedLoopbackPort());
    // Every case must end with status 2 and a message starting "velm get-tile:".
    const QStringList cases[] = {
        {"get-tile"},
        {"get-tile", "1", "0", "0"},
        {"get-tile", "--provider", "14", "1", "0", "0", "f"},
        {"get-tile", "--provider", "Nowhere", "1", "0", "0", "f"},
        {"get-tile", "1", "2", "0", "f"},   // column outside zoom 1
        {"get-tile", "31", "0", "0", "f"},  // zoom too high
        {"get-tile", "1", "x", "0", "f"},
        {"get-tile", "--colour", "1", "0", "0", "f"},
        {"get-tile", "1", "0", "0", "f", "g"},
    };
    for (const QStringList &arguments : cases) {
        const VelmRun r = velm(arguments);
        EXPECT_EQ(r.status, 2) << arguments.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("velm get-tile:")) << r.err.toStdString();
    }
    // No rejected run wrote an output file.
    EXPECT_TRUE(QDir(m_dir.path()).entryList({"f*"}, QDir::Files).isEmpty());
}

TEST_F(FetchCommands, LocationIsAskedOnceAnHourAndPrintedLongitudeFirst)
{
    {
        // The server answers 45.5,-73.25, which is printed longitude first with six decimals.
        LoopbackDevServer server({"--location", "45.5,-73.25"});
        ASSERT_TRUE(server.started()) << server.startError();
        deploy(server.port());
        const VelmRun r = velm({"location"});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, "-73.250000 45.500000\n");
    }
    // Within the hour the next run answers from the settings store, even with the
    // site gone.
    deploy(closedLoopbackPort());
    // With the site unreachable, the same answer and an empty error stream show it came from the
    // stored settings.
    const VelmRun again = velm({"location"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "-73.250000 45.500000\n");
    EXPECT_EQ(again.err, "");
}

// Without a network the location is 0 0 and the status is still 0. Only an extra argument gives
// status 2.
TEST_F(FetchCommands, LocationWithoutNetworkIsZeroAndSaysWhyOnTheErrorStream)
{
    deploy(closedLoopbackPort());
    const VelmRun r = velm({"location"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0.000000 0.000000\n");
    EXPECT_TRUE(r.err.startsWith("Internet exception - ")) << r.err.toStdString();
    EXPECT_EQ(velm({"location", "extra"}).status, 2);
}

} // namespace

TEST_F(FetchCommands, CheckUpdateTellsWhetherTheAnnouncedVersionIsNewer)
{
    // Each case gives the version the server announces, its message, and the expected standard
    // output.
    struct Case {
        const char *version;
        const char *message;
        const char *out;
    };
    const Case cases[] = {
        {"8.41", "Faster tiles", "8.41 newer\nFaster tiles\n"},
        {"8.4", "", "8.4 not newer\n"},
        {"8.10", "", "8.10 not newer\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        // Each case gets a fresh server announcing its version.
        LoopbackDevServer server({"--update-version", c.version, "--update-message", c.message});
        ASSERT_TRUE(server.started()) << server.startError();
        deploy(server.port());
        const VelmRun r = velm({"check-update"});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(r.out.toStdString(), c.out);
        // The fetched update file is kept in the settings folder.
        EXPECT_TRUE(QFile::exists(path("data/Velm/quenlar_update.xml")));
    }

    deploy(closedLoopbackPort());
    const VelmRun down = velm({"check-update"});
    // Without a server: status 1 and nothing on standard output.
    EXPECT_EQ(down.status, 1);
    EXPECT_EQ(down.out, "");
    // After the exchange's own description of the failure.
    EXPECT_TRUE(down.err.endsWith("Failed to check update info\n")) << down.err.toStdString();
    EXPECT_EQ(velm({"check-update", "extra"}).status, 2);
}

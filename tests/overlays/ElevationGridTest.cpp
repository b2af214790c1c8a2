// SRTM tiles, the elevation grid, its cache file and the height under a position.

#include "model/ZipArchive.h"
#include "overlays/elevation/ElevationData.h"
#include "overlays/elevation/ElevationGrid.h"
#include "overlays/elevation/SrtmTile.h"
#include "platform/Deployment.h"
#include "platform/UserPrompt.h"
#include "support/RecordingPrompt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <utility>

using namespace velm;
using velm::testing::RecordingPrompt;

namespace {

// Converts a standard string path to the QString that the Qt file classes take.
QString q(const std::string &s) { return QString::fromStdString(s); }

// A tile file: big-endian heights from `height(row, column)`.
QByteArray hgtBytes(const std::function<int(int, int)> &height)
{
    // The buffer starts zeroed at the exact tile size, so Read accepts its length; each sample
    // takes two bytes in row-major order, high byte first.
    QByteArray data(int(SrtmTile::kFileSize), '\0');
    for (int i = 0; i < SrtmTile::kSide; ++i)
        for (int j = 0; j < SrtmTile::kSide; ++j) {
            // Casting through int16_t keeps the two's complement bit pattern, so -32768 is written
            // as the top bit alone and reads back as the hole value.
            const auto v = std::uint16_t(std::int16_t(height(i, j)));
            const int at = 2 * (i * SrtmTile::kSide + j);
            data[at] = char(v >> 8);
            data[at + 1] = char(v & 0xff);
        }
    return data;
}

// An ASSERT here returns only from this helper, not from the calling test, though the failure
// still marks the test as failed.
void writeFile(const std::string &path, const QByteArray &data)
{
    QFile f(q(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(data), data.size());
}

// A 5 by 4 block of the 1200-per-degree lattice. Column 1200 × 188 lies 188 degrees east of -180,
// which is longitude 8. Row 1200 × 136 lies 136 degrees north of -90, which is latitude 46. The
// block is offset by 100 columns and 50 rows.
ElevationGrid smallGrid()
{
    ElevationGrid g;
    g.minCol = 1200 * 188 + 100;
    g.maxCol = g.minCol + 4;
    g.minRow = 1200 * 136 + 50;
    g.maxRow = g.minRow + 3;
    // Twenty samples, one per lattice point in row-major order with five per row. Sample 7 (column
    // 2, row 1) is the hole value -32768. The others vary, for example i = 1 gives 1000 + 13 - 400
    // = 613.
    for (int i = 0; i < 20; ++i)
        g.samples.push_back(std::int16_t(i == 7 ? -32768 : 1000 + 13 * i - (i % 3) * 400));
    return g;
}

} // namespace

TEST(SrtmTile, NamesPathsAndAddresses)
{
    struct Case {
        int lat, lon;
        const char *name;
    };
    // Latitude is padded to two digits and longitude to three, with N/S and E/W taken from the
    // sign; zero counts as north and east.
    const Case cases[] = {{37, -120, "N37W120"}, {46, 8, "N46E008"}, {-5, 0, "S05E000"}, {0, -1, "N00W001"},
                          {-90, 179, "S90E179"}};
    for (const Case &c : cases)
        EXPECT_EQ(SrtmTile(1200, c.lat, c.lon).Name(), c.name);

    // Port 9 on the loopback address, so nothing is fetched; only the way the URL is put together
    // is checked.
    Deployment d = deployment();
    d.srtmBase = "http://127.0.0.1:9";
    setDeployment(d);
    const SrtmTile tile(1200, 37, -120);
    EXPECT_EQ(tile.DownloadUrl(), "http://127.0.0.1:9/srtm//N37W120.SRTMGL3.hgt.zip");
    // The local path is a .hgt file in a Srtm3 folder under Velm, and asking for the path leaves
    // that folder in place.
    const QFileInfo local(q(tile.LocalPath()));
    EXPECT_EQ(local.fileName(), "N37W120.hgt");
    EXPECT_EQ(local.dir().dirName(), "Srtm3");
    EXPECT_TRUE(local.dir().exists());
    EXPECT_TRUE(local.absolutePath().endsWith("/Velm/Srtm3"));
}

TEST(SrtmTile, ReadChecksTheSizeAndConvertsBigEndianSamples)
{
    SrtmTile tile(1200, 12, 34);
    const std::string path = tile.LocalPath();
    // Ten bytes is far below the tile size, so Read refuses the file and its error names the size
    // and the path.
    writeFile(path, QByteArray(10, '\1'));
    EXPECT_FALSE(tile.Read());
    EXPECT_EQ(tile.error, "Incorrect file size 10 " + path + " \n");

    // Heights are i·2 - j + 300, with a hole at row 3, column 4.
    writeFile(path, hgtBytes([](int i, int j) { return i == 3 && j == 4 ? -32768 : i * 2 - j + 300; }));
    ASSERT_TRUE(tile.Read()) << tile.error;
    EXPECT_EQ(tile.samples[0], 300);
    EXPECT_EQ(tile.samples[1], 299);
    // Row 1200, column 1200: 300 + 2·1200 - 1200.
    EXPECT_EQ(tile.samples[std::size_t(SrtmTile::kSide) * 1200 + 1200], 300 + 2400 - 1200);
    EXPECT_EQ(tile.samples[std::size_t(SrtmTile::kSide) * 3 + 4], -32768);
    QFile::remove(q(path));
    // Once the file is gone, Read fails on opening and reports that instead.
    EXPECT_FALSE(tile.Read());
    EXPECT_EQ(tile.error, "Cannot open \n" + path);
}

TEST(ElevationGrid, BuildCopiesTilesWithTheLaterTileWritingSharedEdges)
{
    // Two tiles side by side, already in the tile folder: no download is needed.
    const SrtmTile west(1200, 20, 30), east(1200, 20, 31);
    // Both tiles use the height pattern i + 2j and differ only by their base, 1000 against 5000,
    // so each sample shows which tile it came from.
    writeFile(west.LocalPath(), hgtBytes([](int i, int j) { return 1000 + i + 2 * j; }));
    writeFile(east.LocalPath(), hgtBytes([](int i, int j) { return 5000 + i + 2 * j; }));
    Deployment d = deployment();
    d.srtmBase = "http://127.0.0.1:9"; // nothing listens: a download would fail
    setDeployment(d);

    ElevationGrid grid;
    // Arguments go north, east, south, west, since the bounds below take columns from 30.8 and
    // 31.3 and rows from 20.4 and 20.6. The east column is rounded up while the other three bounds
    // are rounded down.
    ASSERT_TRUE(grid.Build(20.6, 31.3, 20.4, 30.8)) << grid.error;
    EXPECT_EQ(grid.minCol, int(std::floor((30.8 + 180) * 1200)));
    EXPECT_EQ(grid.maxCol, int(std::ceil((31.3 + 180) * 1200)));
    EXPECT_EQ(grid.minRow, int(std::floor((20.4 + 90) * 1200)));
    EXPECT_EQ(grid.maxRow, int(std::floor((20.6 + 90) * 1200)));
    // Lattice (c, r) comes from tile row k(lat + 91) - r and column c - k(lon + 180).
    const int r = 1200 * (20 + 90) + 500; // tile row 700
    // The west tile starts at column 1200 × 210, so this is its column 1000 on row 700: 1000 + 700
    // + 2 × 1000.
    EXPECT_EQ(grid.z(1200 * 210 + 1000, r), 1000 + 700 + 2000);
    // Column 10 of the east tile, which starts at column 1200 × 211.
    EXPECT_EQ(grid.z(1200 * 211 + 10, r), 5000 + 700 + 20);
    EXPECT_EQ(grid.z(1200 * 211, r), 5000 + 700); // shared column: the east tile's

    ElevationGrid missing;
    // Tile N21E030 is not in the folder and the base URL answers nothing, so Build fails with the
    // download message.
    EXPECT_FALSE(missing.Build(21.5, 30.5, 21.4, 30.4));
    EXPECT_EQ(missing.error, "Failed to download srtm data");
}

TEST(SrtmTile, FromNameIsTheReverseOfNameAndRefusesOtherTexts)
{
    // Includes negative coordinates, zero and the extremes ±89 and ±179, where padding and signs
    // matter.
    const std::pair<int, int> places[] = {{46, 7}, {-1, -1}, {0, 0}, {89, 179}, {-89, -179}, {37, -120}};
    for (const auto &[lat, lon] : places) {
        const SrtmTile tile(1200, lat, lon);
        const std::optional<SrtmTile> back = SrtmTile::FromName(tile.Name());
        ASSERT_TRUE(back) << tile.Name();
        EXPECT_EQ(back->lat, lat);
        EXPECT_EQ(back->lon, lon);
        EXPECT_EQ(back->samplesPerDegree, 1200);
    }
    // Refused: empty text, a longitude of two or four digits, a wrong hemisphere letter, lower
    // case, latitude 90, longitude 180 and any suffix.
    for (const char *bad : {"", "N46E08", "N46E0080", "X46E008", "N46X008", "n46e008", "N90E000", "N46E180",
                            "N46E008.hgt"})
        EXPECT_FALSE(SrtmTile::FromName(bad)) << bad;
}

TEST(ElevationGrid, CacheFileRoundTripsZippedAndRaw)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("D.ele").toStdString();
    const ElevationGrid grid = smallGrid();
    RecordingPrompt prompt;
    // Saving posts no prompt message and leaves no file named with .unpacked beside the cache.
    ASSERT_TRUE(grid.SaveCache(path, prompt));
    EXPECT_TRUE(prompt.texts.empty());
    EXPECT_FALSE(QFile::exists(q(path + ".unpacked")));

    // The cache is a zip archive with a single entry, named like the file, that holds the raw
    // record.
    ZipReader zip;
    ASSERT_EQ(zip.open(path), ZipResult::Ok);
    ASSERT_EQ(zip.count(), 1);
    ZipEntryInfo entry;
    ASSERT_EQ(zip.getEntry(0, entry), ZipResult::Ok);
    EXPECT_EQ(entry.name, "D.ele");
    std::string record;
    ASSERT_EQ(zip.extract(0, record), ZipResult::Ok);
    zip.close();
    // A 48-byte header followed by the 20 samples at two bytes each.
    ASSERT_EQ(record.size(), 48u + 2 * 20);
    // Byte 0 is what the other-version case in the next test changes.
    EXPECT_EQ(record.substr(0, 2), std::string("\x01\x00", 2));
    EXPECT_EQ(record.substr(2, 4), std::string("\xb0\x04\x00\x00", 4)); // 1200
    EXPECT_EQ(record.substr(14, 8), std::string("\x04\x00\x00\x00\x03\x00\x00\x00", 8));
    // The header's last 26 bytes are all zero.
    EXPECT_EQ(record.substr(22, 26), std::string(26, '\0'));

    // Loading gives back the bounds and samples exactly and also leaves no .unpacked file.
    ElevationGrid loaded;
    ASSERT_TRUE(loaded.LoadCache(path, prompt));
    EXPECT_EQ(loaded.minCol, grid.minCol);
    EXPECT_EQ(loaded.maxCol, grid.maxCol);
    EXPECT_EQ(loaded.minRow, grid.minRow);
    EXPECT_EQ(loaded.maxRow, grid.maxRow);
    EXPECT_EQ(loaded.samples, grid.samples);
    EXPECT_FALSE(QFile::exists(q(path + ".unpacked")));

    // An old cache file: the bare record, without the archive around it.
    const std::string old = dir.filePath("old.ele").toStdString();
    // The same record written with no archive around it still loads, and without any prompt
    // message.
    writeFile(old, QByteArray::fromStdString(record));
    ElevationGrid fromOld;
    ASSERT_TRUE(fromOld.LoadCache(old, prompt));
    EXPECT_EQ(fromOld.samples, grid.samples);
    EXPECT_EQ(fromOld.maxRow, grid.maxRow);
    EXPECT_TRUE(prompt.texts.empty());
}

TEST(ElevationGrid, BrokenCacheFilesAreRefusedWithTheirMessage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    RecordingPrompt saver;
    const std::string good = dir.filePath("good.ele").toStdString();
    // The raw record is taken out of a good cache so each case below can spoil one part of it.
    ASSERT_TRUE(smallGrid().SaveCache(good, saver));
    ZipReader zip;
    ASSERT_EQ(zip.open(good), ZipResult::Ok);
    std::string record;
    ASSERT_EQ(zip.extract(0, record), ZipResult::Ok);
    zip.close();

    struct Case {
        const char *name;
        std::string bytes;
        const char *message; // null: no message
    };
    // Byte 0 becomes 2, and byte 2, the first byte of the field holding 1200, becomes 0x10.
    std::string version2 = record, badK = record;
    version2[0] = 2;
    badK[2] = 0x10;
    // Byte 17 lies inside the eight bytes checked at offset 14 in the round-trip test; setting it
    // to 0x7f must make the load refuse the file as corrupted.
    std::string hugeSpan = record;
    hugeSpan[17] = 0x7f;
    // The record is also cut by one byte, cut to 20 bytes (short of the 48-byte header), and
    // replaced by a text that begins like a zip but is none, which yields the archive error rather
    // than a corrupted-record message.
    const Case cases[] = {
        {"other version", version2, "version does not match"},
        {"other lattice", badK, "grid size invalid"},
        {"cut short", record.substr(0, record.size() - 1), "file corrupted"},
        {"header cut short", record.substr(0, 20), "file corrupted"},
        {"absurd size", hugeSpan, "file corrupted"},
        {"not an archive", std::string("PKxx"), "Error opening archive: "},
    };
    // Each broken file must produce exactly one prompt message.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.filePath(QString::fromUtf8(c.name) + ".ele").toStdString();
        writeFile(path, QByteArray::fromStdString(c.bytes));
        RecordingPrompt prompt;
        ElevationGrid grid;
        EXPECT_FALSE(grid.LoadCache(path, prompt));
        ASSERT_EQ(prompt.texts.size(), 1u);
        // rfind from position 0 can match only at the start, so this checks the beginning of the
        // message.
        EXPECT_EQ(prompt.texts[0].rfind(c.message, 0), 0u) << prompt.texts[0];
    }
    // A missing cache file fails quietly, with no prompt message at all.
    RecordingPrompt quiet;
    ElevationGrid none;
    EXPECT_FALSE(none.LoadCache(dir.filePath("absent.ele").toStdString(), quiet));
    EXPECT_TRUE(quiet.texts.empty());
}

TEST(ElevationGrid, CacheThatCannotBeWrittenIsReportedWithItsPathAndLeavesNoFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The folder "missing" does not exist, so the cache file cannot be opened.
    const std::string path = dir.filePath("missing/D.ele").toStdString();
    RecordingPrompt prompt;
    EXPECT_FALSE(smallGrid().SaveCache(path, prompt));
    EXPECT_EQ(prompt.texts, std::vector<std::string>{"cannot open " + path});
    // The temporary folder stays empty: neither the cache nor any partial file is left.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST(ElevationGrid, HeightIsBilinearInsideAndNoValueAtTheEdgesAndHoles)
{
    const ElevationGrid g = smallGrid(); // 5 columns, 4 rows, sample 7 (c 2, r 1) empty
    // Converts offsets from the grid's corner to latitude and longitude at 1200 lattice steps per
    // degree.
    const auto at = [&](double c, double r) {
        return ElevationAt(g, (g.minRow + r) / 1200.0 - 90, (g.minCol + c) / 1200.0 - 180);
    };
    const auto z = [&](int c, int r) { return double(g.z(g.minCol + c, g.minRow + r)); };
    // Goes a quarter of the way from column 0 to column 1 along row 2, and likewise along row 3.
    const double a = z(0, 2) + (z(1, 2) - z(0, 2)) * 0.25;
    const double b = z(0, 3) + (z(1, 3) - z(0, 3)) * 0.25;
    // Halfway between rows 2 and 3, the two row results are averaged.
    EXPECT_NEAR(at(0.25, 2.5), a + (b - a) * 0.5, 1e-3);
    // At a cell's centre, the result is the mean of its four corners.
    EXPECT_NEAR(at(3.5, 0.5), (z(3, 0) + z(4, 0) + z(3, 1) + z(4, 1)) / 4, 1e-3);
    struct Case {
        const char *name;
        double c, r;
    };
    // No value for a cell that runs past the last row or column, lies west of or below the grid,
    // or has the hole at column 2, row 1 as a corner.
    const Case nothing[] = {{"last row", 0.5, 3.3}, {"last column", 4.4, 0.5}, {"below", 1.5, -0.5},
                            {"west", -0.5, 1.5},   {"next to a hole", 1.5, 0.5}, {"hole corner", 2.2, 1.1}};
    for (const Case &c : nothing)
        EXPECT_EQ(at(c.c, c.r), -32768) << c.name;
}

TEST(ElevationGrid, MaskKeepsOnlyCellsInsideTheHull)
{
    // A ten by ten lattice at column 0 and row 0, with every sample 5.
    ElevationGrid g;
    g.minCol = 0;
    g.maxCol = 9;
    g.minRow = 0;
    g.maxRow = 9;
    g.samples.assign(100, 5);
    // Lattice (c, r) sits at (r / 1200 - 90, c / 1200 - 180).
    const auto geo = [](double c, double r) { return GeoPoint{r / 1200 - 90, c / 1200 - 180}; };
    ElevationGrid masked = g;
    // A rectangle whose corners fall midway between lattice points, so columns 3 to 7 and rows 2
    // to 6 lie inside it.
    masked.MaskToHull({geo(2.5, 1.5), geo(7.5, 1.5), geo(7.5, 6.5), geo(2.5, 6.5)});
    for (int r = 0; r <= 9; ++r)
        for (int c = 0; c <= 9; ++c) {
            // Points outside the hull become -32768, and those inside keep their value.
            const bool inside = c >= 3 && c <= 7 && r >= 2 && r <= 6;
            EXPECT_EQ(masked.z(c, r), inside ? 5 : -32768) << c << "," << r;
        }
    ElevationGrid all = g;
    // An empty hull has no inside, so all 100 samples become holes.
    all.MaskToHull({});
    EXPECT_EQ(std::count(all.samples.begin(), all.samples.end(), -32768), 100);
}

TEST(ElevationData, OneArcSecondCoverageTable)
{
    struct Case {
        int lat, lon;
        bool covered;
    };
    // Neighbouring tiles on either side of coverage edges, such as 49,-124 covered against 49,-125
    // not, plus places far outside such as 46,8.
    const Case cases[] = {
        {49, -124, true}, {49, -125, false}, {48, -126, true}, {38, -125, false}, {39, -125, true},
        {49, -109, false}, {49, -107, true}, {47, -87, false}, {47, -86, true},  {28, -103, false},
        {25, -98, true},  {18, -76, true},   {18, -75, false}, {52, 179, true},  {51, -180, true},
        {0, -177, true},  {-15, -170, true}, {-15, -168, false}, {46, 8, false}, {30, -82, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Srtm1Covers(c.lat, c.lon), c.covered) << c.lat << "," << c.lon;
}

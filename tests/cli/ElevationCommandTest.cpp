// velm contours and velm elevation run as processes: a whole tile against GDAL's
// contours of the same tile, and a map whose tiles come from the development server.

#include "model/VelmDoc.h"
#include "overlays/elevation/ElevationGrid.h"
#include "platform/UserPrompt.h"
#include "support/LoopbackDevServer.h"
#include "support/SyntheticMap.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <unordered_map>

using namespace velm;

namespace {

struct ProcessRun {
    int status = -1;
    QString out, err;
};

ProcessRun run(const QString &program, const QStringList &args, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    // Runs the program with the given environment (the system one unless a test passes its own)
    // and waits at most 600000 ms, ten minutes, for it to end.
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    ProcessRun r;
    // On timeout the result keeps status -1 and empty output, and the streams are never read.
    if (!p.waitForFinished(600000))
        return r;
    // A crash counts as -1 rather than its exit code, so a test's check for status 0 fails on it.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Lines of a GeoJSON file by level, in lattice units (1200 per degree).
struct Segment {
    double x0, y0, x1, y1;
};
using Lines = std::map<int, std::vector<std::vector<std::pair<double, double>>>>;

// Reads a GeoJSON file into lines grouped by level. A file that cannot be opened gives an empty
// map. Levels are rounded to the nearest integer, so 1339.9999 becomes 1340. Coordinates are
// scaled by 1200, so longitude 7.5 becomes 9000.
Lines readLines(const QString &path, const char *levelField)
{
    QFile f(path);
    Lines lines;
    if (!f.open(QIODevice::ReadOnly))
        return lines;
    const QJsonArray features = QJsonDocument::fromJson(f.readAll()).object()["features"].toArray();
    for (const QJsonValue &feature : features) {
        const QJsonObject o = feature.toObject();
        const int level = int(std::lround(o["properties"].toObject()[levelField].toDouble()));
        const QJsonObject geometry = o["geometry"].toObject();
        std::vector<QJsonArray> parts;
        // A MultiLineString adds each of its parts as a separate line. Any other geometry's
        // coordinates are read as a single line.
        if (geometry["type"].toString() == "MultiLineString")
            for (const QJsonValue &part : geometry["coordinates"].toArray())
                parts.push_back(part.toArray());
        else
            parts.push_back(geometry["coordinates"].toArray());
        for (const QJsonArray &part : parts) {
            std::vector<std::pair<double, double>> line;
            for (const QJsonValue &c : part)
                line.push_back({c.toArray()[0].toDouble() * 1200, c.toArray()[1].toDouble() * 1200});
            // Lines of the same level keep the order of their features.
            lines[level].push_back(std::move(line));
        }
    }
    return lines;
}

// Nearest distance from points to the segments of one level, through a bucket grid.
class SegmentIndex {
public:
    // Each pair of consecutive vertices becomes a segment, stored in every unit bucket its
    // bounding box touches. For example, (3.2, 5.9) to (4.1, 5.1) covers x buckets 3 to 4 in y
    // bucket 5, so it goes into two buckets. A line with a single vertex adds no segment.
    explicit SegmentIndex(const std::vector<std::vector<std::pair<double, double>>> &lines)
    {
        for (const auto &line : lines)
            for (std::size_t i = 1; i < line.size(); ++i) {
                const Segment s{line[i - 1].first, line[i - 1].second, line[i].first, line[i].second};
                const auto [bx0, by0] = bucket(std::min(s.x0, s.x1), std::min(s.y0, s.y1));
                const auto [bx1, by1] = bucket(std::max(s.x0, s.x1), std::max(s.y0, s.y1));
                for (long long bx = bx0; bx <= bx1; ++bx)
                    for (long long by = by0; by <= by1; ++by)
                        m_buckets[key(bx, by)].push_back(s);
            }
    }
    // Only the 3×3 buckets around the point are searched. A segment within one unit has its
    // nearest point in one of those buckets, so every distance up to one cell is exact. With no
    // segment nearby the result stays 1e9.
    double distance(double x, double y) const
    {
        double best = 1e9;
        const auto [bx, by] = bucket(x, y);
        for (long long dx = -1; dx <= 1; ++dx)
            for (long long dy = -1; dy <= 1; ++dy) {
                const auto it = m_buckets.find(key(bx + dx, by + dy));
                if (it == m_buckets.end())
                    continue;
                for (const Segment &s : it->second)
                    best = std::min(best, toSegment(s, x, y));
            }
        return best;
    }

private:
    // Uses floor, so negative coordinates round down: -0.5 falls in bucket -1.
    static std::pair<long long, long long> bucket(double x, double y)
    {
        return {(long long)std::floor(x), (long long)std::floor(y)};
    }
    // Over this tile's lattice (x at most 9600, y at most 56400) by stays below the multiplier, so
    // different buckets get different keys.
    static long long key(long long bx, long long by) { return bx * 1000003 + by; }
    // Projects the point onto the segment and clamps t to 0...1, so the nearest point stays
    // between the ends. A zero-length segment measures to its start. For example, segment
    // (0,0)-(2,0) and point (3,1) give t = 1.5, clamped to 1, and distance √2.
    static double toSegment(const Segment &s, double x, double y)
    {
        const double vx = s.x1 - s.x0, vy = s.y1 - s.y0;
        const double len = vx * vx + vy * vy;
        double t = len > 0 ? ((x - s.x0) * vx + (y - s.y0) * vy) / len : 0;
        t = std::clamp(t, 0.0, 1.0);
        return std::hypot(s.x0 + t * vx - x, s.y0 + t * vy - y);
    }
    std::unordered_map<long long, std::vector<Segment>> m_buckets;
};

// Share of the vertices of `from` within `tolerance` cells of a line of `to` of the
// same level. GDAL carries its lines on for half a cell beyond the outer samples, to
// the edge of the pixels' area; only vertices on the tile's lattice (lattice units,
// 7° to 8° east, 46° to 47° north) are compared.
double shareNear(const Lines &from, const Lines &to, double tolerance, int &vertices)
{
    // Keeps x within 8400...9600 and y within 55200...56400, with 1e-6 of slack. GDAL's vertices
    // half a cell outside, such as x = 8399.5, are skipped.
    const auto onTile = [](double x, double y) {
        return x >= 7 * 1200 - 1e-6 && x <= 8 * 1200 + 1e-6 && y >= 46 * 1200 - 1e-6 && y <= 47 * 1200 + 1e-6;
    };
    std::size_t near = 0, all = 0;
    for (const auto &[level, lines] : from) {
        const auto other = to.find(level);
        // A level missing from `to` gets an empty index. Its vertices still count in `all` but
        // never in `near`, which lowers the share.
        const SegmentIndex index(other == to.end() ? decltype(other->second){} : other->second);
        for (const auto &line : lines)
            for (const auto &[x, y] : line) {
                if (!onTile(x, y))
                    continue;
                ++all;
                if (index.distance(x, y) <= tolerance)
                    ++near;
            }
    }
    vertices = int(all);
    // Without any vertex on the tile the share is 0, not a division by zero, so the test's check
    // for 1.0 fails.
    return all ? double(near) / double(all) : 0;
}

// Each test gets a fresh temporary folder; QTemporaryDir removes it when the fixture is destroyed.
class ElevationCommandTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString file(const QString &name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

} // namespace

TEST_F(ElevationCommandTest, TileContoursLieOnGdalContoursOfTheSameTile)
{
    const QString gdalContour = QStandardPaths::findExecutable("gdal_contour");
    const QString ogrinfo = QStandardPaths::findExecutable("ogrinfo");
    ASSERT_FALSE(gdalContour.isEmpty()) << "gdal_contour is missing: run scripts/setup";
    ASSERT_FALSE(ogrinfo.isEmpty()) << "ogrinfo is missing: run scripts/setup";

    const QString made = file("N46E007.hgt");
    // The tile maker's returned text must be empty.
    ASSERT_EQ(velm::testing::runDevServerTool({"make-srtm", "--out", made, "N46E007"}), "");
    // Integer heights on gentle slopes sit exactly on a level over whole terraces,
    // where each program may run the line anywhere on the terrace (GDAL nudges such
    // samples up, we count them to the upper side of each edge). One metre more on
    // every sample that lies on a level leaves one place for every line.
    ASSERT_TRUE(QDir(dir.path()).mkdir("nudged"));
    const QString tile = file("nudged/N46E007.hgt");
    {
        QFile in(made), out(tile);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        QByteArray data = in.readAll();
        // Reads each sample as a big-endian 16-bit value and skips the void value -32768. A
        // multiple of 20 is even, so its low byte is never 0xFF and adding one cannot carry. For
        // example, 1340 (0x053C) becomes 1341, and -20 (0xFFEC) becomes -19.
        for (int i = 0; i + 1 < data.size(); i += 2) {
            const auto v = std::int16_t(std::uint16_t(std::uint8_t(data[i]) << 8 | std::uint8_t(data[i + 1])));
            if (v != -32768 && v % 20 == 0)
                data[i + 1] = char(std::uint8_t(data[i + 1]) + 1); // even low byte: no carry
        }
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(out.write(data), data.size());
    }
    const QString ours = file("ours.geojson");
    const ProcessRun velm = run(VELM_EXE, {"contours", "--hgt", tile, "--interval", "20", "--geojson", ours});
    ASSERT_EQ(velm.status, 0) << velm.err.toStdString();
    // Standard output holds a header followed by one line per contour: the level, an integer, then
    // a latitude of 46 or 47 and a longitude of 7 or 8, each with seven decimals.
    const QStringList lines = velm.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2);
    const QRegularExpressionMatch head =
        QRegularExpression("^interval 20 index 100 segments (\\d+)$").match(lines[0]);
    ASSERT_TRUE(head.hasMatch()) << lines[0].toStdString();
    EXPECT_GT(head.captured(1).toInt(), 1000);
    const QRegularExpression contourLine("^-?\\d+ \\d+ 4[67]\\.\\d{7} [78]\\.\\d{7}$");
    for (int i = 1; i < lines.size(); ++i)
        ASSERT_TRUE(contourLine.match(lines[i]).hasMatch()) << lines[i].toStdString();

    const ProcessRun info = run(ogrinfo, {"-ro", "-so", "-al", ours});
    ASSERT_EQ(info.status, 0) << info.err.toStdString();
    // ogrinfo must count one feature per printed contour line, which is every line but the header.
    EXPECT_TRUE(info.out.contains(QStringLiteral("Feature Count: %1").arg(lines.size() - 1))) << info.out.toStdString();
    EXPECT_TRUE(info.out.contains("Geometry: Line String")) << info.out.toStdString();

    const QString theirs = file("gdal.geojson");
    // The attribute is named "level", as in our file, so readLines can read both files with the
    // same field.
    const ProcessRun gdal = run(gdalContour, {"-q", "-i", "20", "-a", "level", "-f", "GeoJSON", tile, theirs});
    ASSERT_EQ(gdal.status, 0) << gdal.err.toStdString();

    const Lines a = readLines(ours, "level");
    const Lines b = readLines(theirs, "level");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    int ourVertices = 0, gdalVertices = 0;
    // Both interpolate linearly between the same samples: the lines are the same to
    // a hundredth of a cell.
    EXPECT_EQ(shareNear(a, b, 0.01, ourVertices), 1.0);
    EXPECT_EQ(shareNear(b, a, 0.01, gdalVertices), 1.0);
    // Over a thousand vertices on each side keeps the comparison from passing on a near-empty
    // result.
    EXPECT_GT(ourVertices, 1000);
    EXPECT_GT(gdalVertices, 1000);
}

TEST_F(ElevationCommandTest, MapContoursAndHeightFromTheServer)
{
    // The server makes the tile on request into its data folder; the integer argument is not used.
    velm::testing::LoopbackDevServer server([](const QString &data, int) {
        return velm::testing::runDevServerTool({"make-srtm", "--data", data, "N46E007"});
    });
    ASSERT_TRUE(server.started()) << server.startError();

    const QString ini = file("deployment.ini");
    {
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Points the SRTM base of the deployment file at the server, with a trailing "/".
        f.write(("[srtm]\nbase=" + server.base() + "/\n").c_str());
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only runs given `env` read this deployment file.
    env.insert("VELM_DEPLOYMENT", ini);

    const std::string mapPath = file("Resort.velm").toStdString();
    {
        // The document is saved and destroyed inside this scope, so the file is complete before
        // any process reads it.
        CVelmDoc doc;
        const velm::testing::SyntheticMap map;
        doc.setPictureSize(map.width, map.height);
        doc.setHasPicture(true);
        const TiePointSet points = map.points(10);
        for (std::size_t i = 0; i < points.size(); ++i)
            doc.points().add(points[i]);
        doc.SetModifiedFlag(true);
        SilentPrompt prompt;
        ASSERT_TRUE(doc.OnSaveDocument(mapPath, prompt));
    }

    const QString out = file("resort.geojson");
    // Without --interval, the header may show any interval.
    const ProcessRun contours = run(VELM_EXE, {"contours", QString::fromStdString(mapPath), "--geojson", out}, env);
    ASSERT_EQ(contours.status, 0) << contours.err.toStdString();
    const QStringList lines = contours.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_TRUE(QRegularExpression("^interval \\d+ index \\d+ segments \\d+$").match(lines.value(0)).hasMatch())
        << contours.out.toStdString();
    // Level -239 is printed last and forms exactly one level of the GeoJSON, among at least two
    // levels.
    EXPECT_TRUE(lines.last().startsWith("-239 ")) << lines.last().toStdString();
    const Lines features = readLines(out, "level");
    EXPECT_EQ(features.count(-239), 1u);
    EXPECT_GE(features.size(), 2u);

    // The height printed is the one of the grid the load cached beside the map.
    const QString cache = file("Resort.ele");
    // The contours run has written this cache beside the map, so the expected height comes from
    // the same grid the program reads.
    ASSERT_TRUE(QFile::exists(cache));
    ElevationGrid grid;
    SilentPrompt prompt;
    ASSERT_TRUE(grid.LoadCache(cache.toStdString(), prompt));
    const velm::testing::SyntheticMap map;
    const GeoPoint g = map.geoOf(1800, 1300);
    char expected[32];
    // Formats with "%.02f", as the program prints. The ASSERT_NE below makes sure the point falls
    // where the grid has data.
    std::snprintf(expected, sizeof expected, "%.02f", ElevationAt(grid, g.lat, g.lon));
    ASSERT_NE(ElevationAt(grid, g.lat, g.lon), -32768);
    const ProcessRun height = run(VELM_EXE,
                           {"elevation", QString::fromStdString(mapPath), QString::number(g.lat, 'f', 9),
                            QString::number(g.lon, 'f', 9)},
                           env);
    ASSERT_EQ(height.status, 0) << height.err.toStdString();
    EXPECT_EQ(height.out.trimmed().toStdString(), expected);

    // A point far outside the tiles prints the void value -32768.00 with status 0, not an error.
    const ProcessRun outside = run(VELM_EXE, {"elevation", QString::fromStdString(mapPath), "-45", "-70"}, env);
    ASSERT_EQ(outside.status, 0) << outside.err.toStdString();
    EXPECT_EQ(outside.out.trimmed(), "-32768.00");
}

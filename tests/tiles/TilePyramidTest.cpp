// The tile pyramid: which tiles each level has and how big they are, what the
// archive and the index pages hold, what the document records, and what a run
// that fails or is cancelled leaves behind.

#include "model/VelmDoc.h"
#include "model/ZipArchive.h"
#include "platform/PgTask.h"
#include "platform/UserPrompt.h"
#include "tiles/TilePyramid.h"
#include "tiles/VelmGenerateTilesTask.h"

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace velm;

namespace {

struct RecordingPrompt : UserPrompt {
    std::vector<std::string> warnings;
    void warn(const std::string &text) override { warnings.push_back(text); }
    void inform(const std::string &text) override { warnings.push_back(text); }
    Answer ask(const std::string &) override { return Answer::No; }
};

// A smooth picture whose colour says where a pixel is: red grows to the right,
// green downwards. Any tile pixel can be checked against the place it came from.
QColor gradientAt(double x, double y, int width, int height)
{
    return QColor(int(x * 255.0 / width), int(y * 255.0 / height), 128);
}

QImage gradient(int width, int height, QImage::Format format = QImage::Format_RGB32)
{
    QImage img(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = gradientAt(x + 0.5, y + 0.5, width, height).rgb();
    }
    return img.convertToFormat(format);
}

std::string readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll().toStdString();
}

struct ArchiveEntry {
    std::string name;
    QImage image;
    std::string bytes;
};

// Every entry of a tile archive, in archive order, decoded; fails the test when the
// archive is not readable.
std::vector<ArchiveEntry> readArchive(const std::string &path)
{
    std::vector<ArchiveEntry> entries;
    ZipReader zip;
    EXPECT_EQ(zip.open(path), ZipResult::Ok) << path;
    for (int i = 0; i < zip.count(); ++i) {
        ZipEntryInfo info;
        EXPECT_EQ(zip.getEntry(i, info), ZipResult::Ok);
        std::string bytes;
        EXPECT_EQ(zip.extract(i, bytes), ZipResult::Ok) << info.name;
        entries.push_back({info.name, QImage::fromData(QByteArray::fromStdString(bytes), "JPG"), bytes});
    }
    zip.close();
    return entries;
}

std::vector<std::string> namesOf(const std::vector<ArchiveEntry> &entries)
{
    std::vector<std::string> names;
    for (const auto &e : entries)
        names.push_back(e.name);
    return names;
}

// The tiles of the 1000 × 700 example, in generation order, with their sizes.
struct ExpectedTile {
    const char *name;
    int width, height;
};
const std::vector<ExpectedTile> kExampleTiles = {
    {"0_0_0.jpg", 256, 256}, {"0_1_0.jpg", 256, 256}, {"0_2_0.jpg", 256, 256}, {"0_3_0.jpg", 232, 256},
    {"0_0_1.jpg", 256, 256}, {"0_1_1.jpg", 256, 256}, {"0_2_1.jpg", 256, 256}, {"0_3_1.jpg", 232, 256},
    {"0_0_2.jpg", 256, 188}, {"0_1_2.jpg", 256, 188}, {"0_2_2.jpg", 256, 188}, {"0_3_2.jpg", 232, 188},
    {"1_0_0.jpg", 256, 256}, {"1_1_0.jpg", 244, 256}, {"1_0_1.jpg", 256, 94},  {"1_1_1.jpg", 244, 94},
};

std::vector<std::string> exampleNames()
{
    std::vector<std::string> names;
    for (const auto &t : kExampleTiles)
        names.push_back(t.name);
    return names;
}

const char *const kPageHead =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n"
    "<html xmlns='http://www.w3.org/1999/xhtml'>\r\n"
    "<head>\r\n"
    "    <meta http-equiv='Content-Type' content='text/html; CHARSET=UTF-8'/>\r\n"
    "    <title>resort.jpg.tiles Tiles</title>\r\n"
    "    <style type='text/css'>\r\n"
    "        table    { border:0px; border-spacing:0px 0px; margin:0px; padding:0px; }\r\n"
    "        td       { border:0px; margin:0px; padding:0px;}\r\n"
    "        img      { border:0px; margin:0px; padding:0px;}\r\n"
    "    </style>\r\n"
    "</head>\r\n"
    "<body><table>\r\n";

// A map document for a gradient picture saved as "resort.jpg" in a folder of its own.
class PyramidDoc : public ::testing::Test {
protected:
    void open(int width, int height)
    {
        ASSERT_TRUE(dir.isValid());
        picturePath = dir.filePath("resort.jpg").toStdString();
        ASSERT_TRUE(gradient(width, height).save(QString::fromStdString(picturePath), "JPG", 95));
        SilentPrompt quiet;
        ASSERT_TRUE(doc.OnOpenDocument(picturePath, quiet));
        ASSERT_NE(doc.picture(), nullptr);
        archive = picturePath + ".tiles";
        folder = QString::fromStdString(archive + " files");
    }

    QTemporaryDir dir;
    CVelmDoc doc;
    RecordingPrompt prompt;
    std::string picturePath;
    std::string archive;
    QString folder;
};

} // namespace

TEST(TilePyramidPlan, LevelsTilesAndProgressTotal)
{
    struct Case {
        int width, height;
        std::vector<int> madePerLevel;
        std::int64_t total;
    } cases[] = {
        {256, 256, {1}, 1},                // one tile: 0_0_0.jpg
        {1000, 700, {12, 4}, 16},          // the example
        {768, 768, {9, 4}, 13},            // nine tiles go on to the next level
        {1024, 512, {8}, 8},               // eight end the pyramid
        {1, 1, {1}, 1},
        {10000, 8000, {1280, 320, 80, 20, 6}, 1706},
        // The last column of level 1 rounds to nothing (513 >> 1 = 256): skipped,
        // so level 1 makes 5 tiles and ends the pyramid, while the progress total
        // counts its 10 places and goes on to level 2's 3.
        {513, 2304, {27, 5}, 40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const auto levels = planTilePyramid(c.width, c.height);
        std::vector<int> made;
        for (const auto &l : levels)
            made.push_back(l.made);
        EXPECT_EQ(made, c.madePerLevel);
        EXPECT_EQ(pyramidProgressTotal(c.width, c.height), c.total);
        for (const auto &l : levels)
            for (const auto &t : l.tiles) {
                // Never padded: a tile is its source reduced by 2^level, rounded down.
                if (!t.skipped()) {
                    EXPECT_EQ(t.size.width(), (t.source.x() + t.source.width()) / (1 << l.level) - 256 * t.column);
                    EXPECT_EQ(t.size.height(), (t.source.y() + t.source.height()) / (1 << l.level) - 256 * t.row);
                }
                EXPECT_EQ(t.source.x(), t.column * (256 << l.level));
                EXPECT_EQ(t.source.y(), t.row * (256 << l.level));
                EXPECT_LE(t.source.right(), c.width - 1);
                EXPECT_LE(t.source.bottom(), c.height - 1);
            }
    }

    const auto example = planTilePyramid(1000, 700);
    ASSERT_EQ(example.size(), 2u);
    std::vector<std::string> names;
    for (const auto &l : example)
        for (const auto &t : l.tiles) {
            names.push_back(pyramidTileName(t.level, t.column, t.row));
            const auto &e = kExampleTiles[names.size() - 1];
            EXPECT_EQ(t.size, QSize(e.width, e.height)) << e.name;
        }
    EXPECT_EQ(names, exampleNames());
    // Level 1 cuts 512-pixel squares: the last ones are what is left of the picture.
    EXPECT_EQ(example[1].tiles[3].source, QRect(512, 512, 488, 188));

    const auto skipping = planTilePyramid(513, 2304);
    ASSERT_EQ(skipping.size(), 2u);
    EXPECT_TRUE(skipping[1].tiles[1].skipped());
    const std::string page = tileIndexPageText(skipping[1], "x.tiles");
    EXPECT_NE(page.find("<tr><td><img src='1_0_4.jpg'></td></tr>\n</table></body></html>\n"), std::string::npos)
        << page;
    EXPECT_EQ(page.find("1_1_"), std::string::npos);
}

TEST(TilePyramidRender, TilesShowTheirPartOfThePicture)
{
    // Every tile of every level, checked at a few pixels against the colour of the
    // picture where that pixel comes from; a picture in a format the scaler cannot
    // read directly (grey, drawn in bands) must give the same tiles.
    const int width = 1300, height = 5000;
    struct Variant {
        const char *what;
        QImage::Format format;
    } variants[] = {{"colour", QImage::Format_RGB32}, {"grey", QImage::Format_Grayscale8}};
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.what);
        const QImage picture = gradient(width, height, v.format);
        for (const auto &level : planTilePyramid(width, height))
            for (const auto &t : level.tiles) {
                if (t.skipped())
                    continue;
                const QImage tile = renderPyramidTile(picture, t);
                ASSERT_EQ(tile.size(), t.size) << pyramidTileName(t.level, t.column, t.row);
                const double f = double(1 << t.level);
                for (QPoint p : {QPoint(0, 0), QPoint(t.size.width() / 2, t.size.height() / 3),
                                 QPoint(t.size.width() - 1, t.size.height() - 1)}) {
                    // The picture changes linearly, so an area's mean is the colour at its centre.
                    const QColor want = picture.pixelColor(int(t.source.x() + (p.x() + 0.5) * f),
                                                           int(t.source.y() + (p.y() + 0.5) * f));
                    const QColor got = tile.pixelColor(p);
                    ASSERT_NEAR(got.red(), want.red(), 3) << pyramidTileName(t.level, t.column, t.row);
                    ASSERT_NEAR(got.green(), want.green(), 3) << pyramidTileName(t.level, t.column, t.row);
                    ASSERT_NEAR(got.blue(), want.blue(), 3) << pyramidTileName(t.level, t.column, t.row);
                }
            }
    }
}

TEST_F(PyramidDoc, ExampleArchivePagesAndRecord)
{
    open(1000, 700);
    doc.info().tilesSize = 0;
    doc.info().tileSize = 0;
    ASSERT_TRUE(GenerateTiles(doc, "", true, nullptr, prompt));
    EXPECT_TRUE(prompt.warnings.empty());

    const auto entries = readArchive(archive);
    EXPECT_EQ(namesOf(entries), exampleNames());
    for (std::size_t i = 0; i < entries.size() && i < kExampleTiles.size(); ++i)
        EXPECT_EQ(entries[i].image.size(), QSize(kExampleTiles[i].width, kExampleTiles[i].height))
            << entries[i].name;
    // The loose tiles are the archived ones.
    for (const auto &e : entries)
        EXPECT_EQ(readAll(folder + '/' + QString::fromStdString(e.name)), e.bytes) << e.name;

    EXPECT_EQ(readAll(folder + "/tiles_1.html"),
              std::string(kPageHead) +
                  "<tr><td><img src='1_0_0.jpg'></td><td><img src='1_1_0.jpg'></td></tr>\r\n"
                  "<tr><td><img src='1_0_1.jpg'></td><td><img src='1_1_1.jpg'></td></tr>\r\n"
                  "</table></body></html>\r\n");
    const std::string page0 = readAll(folder + "/tiles_0.html");
    EXPECT_EQ(page0.rfind(kPageHead, 0), 0u);
    EXPECT_NE(page0.find("<tr><td><img src='0_0_2.jpg'></td><td><img src='0_1_2.jpg'></td><td><img "
                         "src='0_2_2.jpg'></td><td><img src='0_3_2.jpg'></td></tr>\r\n</table></body></html>\r\n"),
              std::string::npos);
    EXPECT_FALSE(QFileInfo::exists(folder + "/tiles_2.html"));

    EXPECT_EQ(doc.info().width, 1000);
    EXPECT_EQ(doc.info().height, 700);
    EXPECT_EQ(doc.info().orientation, 0);
    EXPECT_EQ(doc.info().tileSize, 256);
    EXPECT_EQ(doc.info().tilesSize, QFileInfo(QString::fromStdString(archive)).size());
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(unfinishedTileArchivePath(archive))));
}

TEST_F(PyramidDoc, WithoutKeepFilesNoWorkFolderRemains)
{
    open(256, 256);
    const std::string chosen = dir.filePath("chosen.tiles").toStdString();
    ASSERT_TRUE(GenerateTiles(doc, chosen, false, nullptr, prompt));
    EXPECT_EQ(namesOf(readArchive(chosen)), std::vector<std::string>{"0_0_0.jpg"});
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(chosen + " files")));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(archive)));
    // Only the archive and the picture's own files are in the folder.
    const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    EXPECT_EQ(left, QStringList({"chosen.tiles", "resort.jpg", "resort.thumb.jpg"}));
}

TEST_F(PyramidDoc, ProgressTextsAndPercentages)
{
    open(1000, 700);
    VelmGenerateTilesTask task(doc, "", false, prompt);
    EXPECT_EQ(task.title(), "Generating Tiles...");
    EXPECT_FALSE(task.hasLog());
    // A clock that jumps ahead lets every progress report through the throttle.
    std::int64_t now = 0;
    task.progress().setClock([&now] { return now += 1000; });
    const SynchronousTaskRun run = runTaskSynchronously(task);
    EXPECT_TRUE(task.succeeded());
    std::vector<std::pair<std::string, int>> seen;
    for (const TaskNotice &n : run.notices)
        if (n.code == TaskProgress)
            seen.emplace_back(n.state.status, n.state.position);
    std::vector<std::pair<std::string, int>> expected;
    for (int handled = 0; handled < 16; ++handled) {
        const std::string text = handled < 12 ? "Generating level 0 tiles ..." : "Generating level 1 tiles ...";
        if (handled == 0 || handled == 12)
            expected.emplace_back(text, handled == 0 ? 0 : 68); // the level's text, position kept
        expected.emplace_back(text, handled * 100 / 16);
    }
    EXPECT_EQ(seen, expected);
}

TEST_F(PyramidDoc, CancelLeavesTheTilesSoFarButNeverTheArchiveName)
{
    open(1000, 700);
    // A complete archive of an earlier run is what publishing would take: a cancelled
    // run must leave it as it was.
    ASSERT_TRUE(GenerateTiles(doc, "", true, nullptr, prompt));
    const std::string before = readAll(QString::fromStdString(archive));
    const int sizeBefore = doc.info().tilesSize;
    QFile::remove(folder + "/tiles_1.html");

    VelmGenerateTilesTask task(doc, "", true, prompt);
    std::int64_t now = 0;
    task.progress().setClock([&now] { return now += 1000; });
    const SynchronousTaskRun run = runTaskSynchronously(task, [&](const TaskNotice &n) {
        if (n.code == TaskProgress && n.state.status == "Generating level 1 tiles ...")
            task.progress().stop();
    });
    EXPECT_TRUE(run.stopped);
    EXPECT_FALSE(task.succeeded());
    EXPECT_TRUE(prompt.warnings.empty());

    EXPECT_EQ(readAll(QString::fromStdString(archive)), before);
    EXPECT_EQ(doc.info().tilesSize, sizeBefore);
    const std::string partial = unfinishedTileArchivePath(archive);
    const std::vector<std::string> all = exampleNames();
    const std::vector<std::string> level0(all.begin(), all.begin() + 12);
    EXPECT_EQ(namesOf(readArchive(partial)), level0);
    EXPECT_TRUE(QFileInfo::exists(folder + "/tiles_0.html"));
    EXPECT_FALSE(QFileInfo::exists(folder + "/tiles_1.html"));

    // Without keep files the work folder goes too; a new complete run takes the
    // archive's name and leaves no unfinished archive.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    VelmGenerateTilesTask again(doc, "", false, prompt);
    again.progress().setClock([&now] { return now += 1000; });
    runTaskSynchronously(again, [&](const TaskNotice &n) {
        if (n.code == TaskProgress && n.state.position >= 50)
            again.progress().stop();
    });
    EXPECT_FALSE(again.succeeded());
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(readArchive(partial).size(), 8u);
    ASSERT_TRUE(GenerateTiles(doc, "", false, nullptr, prompt));
    EXPECT_EQ(namesOf(readArchive(archive)), exampleNames());
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(partial)));
}

TEST_F(PyramidDoc, TileThatCannotBeSavedStopsWithItsName)
{
    open(1000, 700);
    // A folder where the second tile's file should go makes saving it fail.
    ASSERT_TRUE(QDir().mkpath(folder + "/0_1_0.jpg"));
    EXPECT_FALSE(GenerateTiles(doc, "", true, nullptr, prompt));
    EXPECT_EQ(prompt.warnings, std::vector<std::string>{"Failure adding to archive 0_1_0.jpg"});
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(archive)));
    EXPECT_EQ(namesOf(readArchive(unfinishedTileArchivePath(archive))), std::vector<std::string>{"0_0_0.jpg"});
    // Tiles drawn ahead of the failed one are not left as loose files either.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList({"0_0_0.jpg", "0_1_0.jpg"}));
    EXPECT_EQ(doc.info().tilesSize, 0);
    EXPECT_EQ(doc.info().width, 1000); // recorded before the tiles
}

TEST_F(PyramidDoc, FailuresBeforeTheFirstTile)
{
    RecordingPrompt p;
    CVelmDoc empty;
    EXPECT_FALSE(GenerateTiles(empty, dir.filePath("x.tiles").toStdString(), false, nullptr, p));
    EXPECT_EQ(p.warnings, std::vector<std::string>{"Image is not loaded"});

    open(300, 300);
    const std::string nowhere = dir.filePath("missing-folder/x.tiles").toStdString();
    EXPECT_FALSE(GenerateTiles(doc, nowhere, false, nullptr, prompt));
    EXPECT_EQ(prompt.warnings, std::vector<std::string>{"Failed to open archive"});
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("missing-folder")));
}

TEST(TilePyramidFromFile, UndecodedMapGivesTheSameTilesAsADecodedOne)
{
    // The command line opens a map without decoding its picture; the pyramid then
    // decodes the file itself (a JPEG row by row while tiles are made, anything
    // else whole). The tiles must be those of the picture the desktop decodes.
    for (const char *name : {"resort.jpg", "resort.png", "grey.jpg"}) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        const QString picture = dir.filePath(name);
        QImage img = gradient(1300, 900);
        if (QString(name).startsWith("grey"))
            img = img.convertToFormat(QImage::Format_Grayscale8);
        ASSERT_TRUE(img.save(picture, nullptr, 92));
        RecordingPrompt prompt;

        CVelmDoc decoded;
        ASSERT_TRUE(decoded.OnOpenDocument(picture.toStdString(), prompt));
        ASSERT_TRUE(decoded.OnSaveDocument(decoded.documentPath(), prompt));
        const std::string first = dir.filePath("decoded.tiles").toStdString();
        ASSERT_TRUE(GenerateTiles(decoded, first, false, nullptr, prompt));

        CVelmDoc undecoded;
        CVelmDoc::OpenOptions options;
        options.decodePicture = false;
        ASSERT_TRUE(undecoded.OnOpenDocument(decoded.documentPath(), prompt, options));
        ASSERT_EQ(undecoded.picture(), nullptr);
        const std::string second = dir.filePath("streamed.tiles").toStdString();
        ASSERT_TRUE(GenerateTiles(undecoded, second, false, nullptr, prompt));
        EXPECT_TRUE(prompt.warnings.empty());

        const auto a = readArchive(first), b = readArchive(second);
        ASSERT_EQ(namesOf(a), namesOf(b));
        EXPECT_EQ(a.size(), 30u); // 6 x 4 = 24 tiles go on, then 3 x 2 = 6
        for (std::size_t i = 0; i < a.size(); ++i)
            EXPECT_TRUE(a[i].bytes == b[i].bytes) << a[i].name;
        EXPECT_EQ(undecoded.info().width, 1300);
        EXPECT_EQ(undecoded.info().height, 900);
        EXPECT_EQ(undecoded.info().tilesSize, QFileInfo(QString::fromStdString(second)).size());
    }
}

// velm tiles, run as a user runs it: the archive it writes is read back by unzip
// and by Python's zipfile; failures and Ctrl+C end with status 1 and a message, and
// never leave an archive under the archive's name; an archive over one of the map's
// own files is refused with status 2 before anything is written.

#include "support/BrokenPictures.h"

#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct Result {
    int status = -1;
    std::string out;
};

// Runs a shell command line and returns its exit status and standard output
// (standard error goes along with it when `withErrors` is set).
Result shell(const std::string &command, bool withErrors = true)
{
    Result r;
    FILE *p = popen((command + (withErrors ? " 2>&1" : "")).c_str(), "r");
    if (!p)
        return r;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
        r.out.append(buffer, n);
    const int raw = pclose(p);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

// A picture with something to see in every tile: blocks of changing colour.
bool writePicture(const QString &path, int width, int height)
{
    QImage img(width, height, QImage::Format_RGB32);
    QPainter painter(&img);
    for (int y = 0; y < height; y += 50)
        for (int x = 0; x < width; x += 50)
            painter.fillRect(x, y, 50, 50, QColor((x * 7) % 256, (y * 3) % 256, ((x + y) * 5) % 256));
    painter.end();
    return img.save(path, "JPG", 90);
}

class TilesCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        picture = dir.filePath("resort.jpg").toStdString();
    }

    Result velm(const std::string &args) { return shell(quote(VELM_EXE) + " tiles " + args); }

    // Every file under the folder with its contents.
    std::map<std::string, std::string> folderContents() const
    {
        std::map<std::string, std::string> files;
        QDirIterator it(dir.path(), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            files[path.toStdString()] = file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : "(folder)";
        }
        return files;
    }

    QTemporaryDir dir;
    std::string picture;
};

} // namespace

TEST_F(TilesCommand, ArchiveReadsBackInGenerationOrder)
{
    ASSERT_TRUE(writePicture(QString::fromStdString(picture), 1000, 700));
    const Result run = velm("--keep-files " + quote(picture));
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string archive = picture + ".tiles";

    const Result test = shell("unzip -t " + quote(archive));
    EXPECT_EQ(test.status, 0) << test.out;
    EXPECT_NE(test.out.find("No errors detected"), std::string::npos) << test.out;

    const Result names = shell("python3 -c 'import sys, zipfile\n"
                               "z = zipfile.ZipFile(sys.argv[1])\n"
                               "assert z.testzip() is None\n"
                               "print(\" \".join(z.namelist()))' " +
                               quote(archive));
    EXPECT_EQ(names.status, 0) << names.out;
    EXPECT_EQ(names.out, "0_0_0.jpg 0_1_0.jpg 0_2_0.jpg 0_3_0.jpg 0_0_1.jpg 0_1_1.jpg 0_2_1.jpg 0_3_1.jpg "
                         "0_0_2.jpg 0_1_2.jpg 0_2_2.jpg 0_3_2.jpg 1_0_0.jpg 1_1_0.jpg 1_0_1.jpg 1_1_1.jpg\n");

    const QDir kept(QString::fromStdString(archive + " files"));
    EXPECT_EQ(kept.entryList({"*.html"}), QStringList({"tiles_0.html", "tiles_1.html"}));
    EXPECT_EQ(kept.entryList({"*.jpg"}).size(), 16);

    // -o names the archive; without --keep-files no folder stays.
    const std::string chosen = dir.filePath("out.tiles").toStdString();
    const Result second = velm("-o " + quote(chosen) + " " + quote(picture));
    ASSERT_EQ(second.status, 0) << second.out;
    EXPECT_EQ(shell("unzip -t " + quote(chosen)).status, 0);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(chosen + " files")));
}

TEST_F(TilesCommand, FailureEndsWithStatusOneAndTheMessage)
{
    ASSERT_TRUE(writePicture(QString::fromStdString(picture), 600, 300));
    const std::string archive = picture + ".tiles";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(archive + " files/0_1_0.jpg")));
    const Result run = velm("--keep-files " + quote(picture));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("Failure adding to archive 0_1_0.jpg"), std::string::npos) << run.out;
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(archive)));
    EXPECT_EQ(shell("unzip -t " + quote(archive + ".partial")).status, 0);

    const Result missing = velm(quote(dir.filePath("no-such-picture.jpg").toStdString()));
    EXPECT_EQ(missing.status, 2) << missing.out;
    const Result usage = velm("--bogus " + quote(picture));
    EXPECT_EQ(usage.status, 2) << usage.out;
}

TEST_F(TilesCommand, InterruptStopsWithStatusOneAndAValidPartialArchive)
{
    // Big enough that the run is still cutting level 0 when the interrupt arrives.
    ASSERT_TRUE(writePicture(QString::fromStdString(picture), 6000, 6000));
    const std::string archive = picture + ".tiles";

    int errPipe[2];
    ASSERT_EQ(pipe(errPipe), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(errPipe[1], STDERR_FILENO);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        close(errPipe[0]);
        execl(VELM_EXE, VELM_EXE, "tiles", picture.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(errPipe[1]);
    // Standard error is a pipe, so every new status text comes as a line of its own:
    // the first one says the tiles have begun.
    std::string err;
    char c;
    bool interrupted = false;
    while (read(errPipe[0], &c, 1) == 1) {
        err += c;
        if (!interrupted && err.find("Generating level 0 tiles") != std::string::npos) {
            kill(pid, SIGINT);
            interrupted = true;
        }
    }
    close(errPipe[0]);
    int raw = 0;
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);
    ASSERT_TRUE(interrupted) << err;
    ASSERT_TRUE(WIFEXITED(raw)) << err;
    EXPECT_EQ(WEXITSTATUS(raw), 1) << err;
    EXPECT_NE(err.find("stopped"), std::string::npos) << err;
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(archive)));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(archive + " files")));
    // Python's reader, which also takes an archive that holds no tile yet.
    const Result test = shell("python3 -c 'import sys, zipfile\n"
                              "assert zipfile.ZipFile(sys.argv[1]).testzip() is None' " +
                              quote(archive + ".partial"));
    EXPECT_EQ(test.status, 0) << test.out;
}

TEST_F(TilesCommand, PicturesThatCannotBeDecodedAreRefused)
{
    using namespace velm::testing;
    const QImage source = patchwork(1000, 700);
    const QByteArray baseline = encoded(source, "jpeg");
    const QByteArray progressive = encoded(source, "jpeg", true);
    const std::string endsEarly = "' - the picture data ends early (premature end of JPEG file)";
    struct Case {
        const char *name;
        QByteArray bytes;
        std::string message; // after "Cannot load '<picture>"
        bool nothingWritten;  // refused before the first tile
    };
    const Case cases[] = {
        {"cut.jpg", baseline.left(baseline.size() * 2 / 3), endsEarly, false},
        {"cut-progressive.jpg", progressive.left(progressive.size() / 2), endsEarly, false},
        // A few kilobytes that declare 20000 x 20000 pixels: on a computer with less
        // than 3 GB refused as too large, else as ending early.
        {"declared.jpg", jpegDeclaring20000Square(), "' - the picture ", false},
        {"huge.png", pngDeclaring300000Square(),
         "' - the picture is too large to open: 300000 x 300000 pixels need 343323 MB of memory", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(c.name);
        ASSERT_TRUE(writeBytes(path, c.bytes));
        const std::string archive = path.toStdString() + ".tiles";
        const Result run = velm(quote(path.toStdString()));
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.out.find("velm tiles: Cannot load '" + path.toStdString() + c.message), std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find("Failure adding to archive"), std::string::npos) << run.out;
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(archive)));
        if (c.nothingWritten)
            EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(archive + ".partial")));
    }
}

TEST_F(TilesCommand, OutputOverTheMapsOwnFilesIsRefused)
{
    ASSERT_TRUE(writePicture(QString::fromStdString(picture), 600, 400));
    const std::string map = dir.filePath("resort.velm").toStdString();
    {
        QFile doc(QString::fromStdString(map));
        ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
        doc.write("<document image-file=\"resort.jpg\"/>");
    }
    ASSERT_TRUE(writePicture(dir.filePath("resort.1.jpg"), 300, 200));
    ASSERT_TRUE(QFile::link(QString::fromStdString(picture), dir.filePath("link.tiles")));
    ASSERT_EQ(::link(map.c_str(), dir.filePath("other-name.velm").toLocal8Bit().constData()), 0);
    ASSERT_TRUE(QDir().mkpath(dir.filePath("sub")));
    const std::string d = dir.path().toStdString() + "/";

    struct Case {
        std::string output;
        std::string target; // the map's own file named in the message
        std::string map = "resort.velm";
        std::string options;
    };
    const Case cases[] = {
        {d + "resort.velm", d + "resort.velm"},
        {d + "resort.jpg", d + "resort.jpg"},
        {d + "sub/../resort.jpg", d + "resort.jpg"},
        {d + "./resort.1.jpg", d + "resort.1.jpg"},
        {d + "resort.2.jpg", d + "resort.2.jpg"},   // a reduced copy the map would take up
        {d + "resort.thumb.jpg", d + "resort.thumb.jpg"},
        {d + "link.tiles", d + "resort.jpg"},        // a symbolic link to the picture
        {d + "other-name.velm", d + "resort.velm"},  // the document under a second name
        {d + "resort.emap", d + "resort.emap"},      // the packed points
        // A picture alone is a new map: its document is still to be written.
        {d + "x files/0_0_0.velm", d + "x files/0_0_0.velm", "x files/0_0_0.jpg"},
        // Kept tiles go into "ARCHIVE files": there the picture's name is a tile's.
        {d + "x", d + "x files/0_0_0.jpg", "x files/0_0_0.jpg", "--keep-files "},
    };
    ASSERT_TRUE(QDir().mkpath(dir.filePath("x files")));
    ASSERT_TRUE(writePicture(dir.filePath("x files/0_0_0.jpg"), 300, 200));
    const auto before = folderContents();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output + " for " + c.map);
        const Result run = velm(c.options + "-o " + quote(c.output) + " " + quote(d + c.map));
        EXPECT_EQ(run.status, 2) << run.out;
        EXPECT_EQ(run.out, "velm tiles: the output would overwrite the map's own file " + c.target + "\n");
        EXPECT_TRUE(folderContents() == before);
    }
    // Elsewhere in the same folder is fine.
    const Result fine = velm("-o " + quote(d + "resort.out") + " " + quote(map));
    EXPECT_EQ(fine.status, 0) << fine.out;
}

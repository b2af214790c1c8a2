// Batch publishing: the skip rule, the file list, the task's run over a folder of
// maps against the development server on loopback, cancelling between maps, and
// velm batch as a real process.

#include "model/VelmDoc.h"
#include "platform/DisplaySettings.h"
#include "platform/Identity.h"
#include "platform/PgTask.h"
#include "platform/UserPrompt.h"
#include "server/BatchUpdate.h"
#include "server/MapCatalogCache.h"
#include "server/ServerCatalog.h"
#include "platform/Deployment.h"
#include "server/LocalMapIndex.h"
#include "server/ServerSettings.h"
#include "support/LoopbackDevServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>

using namespace velm;

namespace {

// Keeps what reaches the prompt outside the task's log.
class RecordingPrompt : public UserPrompt {
public:
    // Warnings and messages are only recorded, so a run that wrongly reaches this prompt leaves
    // text for the tests to report instead of showing anything.
    void warn(const std::string &t) override { add(t); }
    void inform(const std::string &t) override { add(t); }
    // Each question is recorded and answered Yes, so a question that does get through never holds
    // up the run.
    Answer ask(const std::string &q) override
    {
        add(q);
        return Answer::Yes;
    }
    // Returns a copy taken under the lock, so the caller never reads the vector while add is
    // pushing to it.
    std::vector<std::string> texts()
    {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }

private:
    void add(const std::string &t)
    {
        std::lock_guard lock(m_mutex);
        m_texts.push_back(t);
    }
    // Guards m_texts; add and texts both take it before touching the vector.
    std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

// A map document `base`.velm with a drawn picture and `count` tie points on a plain
// linear relation; `offset` moves every other point's picture position that many
// pixels to the right, so that the fit cannot follow it exactly.
bool writeMap(const QString &folder, const QString &base, const QString &name, const QString &description,
              int count = 6, double offset = 0)
{
    // The picture sits next to the map document under the same base name, so each map in a folder
    // gets its own picture file.
    const QString picture = QDir(folder).filePath(base + ".png");
    QImage image(800, 600, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        p.setPen(QPen(Qt::darkGreen, 5));
        p.drawLine(0, 0, 800, 600);
        // Each map a picture of its own: the server finds maps by their picture's hash.
        p.drawEllipse(QPoint(400, 300), 100 + int(qHash(base) % 200), 80);
    }
    // If the picture cannot be written, no document is made.
    if (!image.save(picture))
        return false;
    SilentPrompt prompt;
    CVelmDoc doc;
    // The new document is opened from the picture, so the saved .velm refers to the picture
    // written above.
    if (!doc.OnOpenDocument(picture.toStdString(), prompt))
        return false;
    // Points fill a grid of three columns: i % 3 picks the column and i / 3 the row, with i % 5
    // adding a small vertical step. For i = 1 with offset 20: t.x = 100 + 300 + 20 = 420 and t.y =
    // 100 + 0 + 20 = 120, while lat and lon come from the unshifted x = 400.
    for (int i = 0; i < count; ++i) {
        TiePoint t;
        t.x = 100 + (i % 3) * 300 + (i % 2 ? offset : 0);
        t.y = 100 + (i / 3) * 350 + (i % 5) * 20;
        // x is the picture position without the offset, so lat and lon always lie on the same
        // linear relation and only odd-numbered points are moved away from it.
        const double x = 100 + (i % 3) * 300, y = t.y;
        // Worked example for i = 0: y = 100 gives lat 46.5 - 0.001 = 46.499, and x = 100 gives lon
        // 7.2 + 0.0014 = 7.2014.
        t.lat = 46.5 - y * 1e-5;
        t.lon = 7.2 + x * 1.4e-5;
        doc.points().add(t);
    }
    doc.info().name = name;
    doc.info().description = description;
    doc.info().keywords = "batch test";
    doc.SetModifiedFlag(true);
    // The result is the save's result, so a caller's true means the .velm file was written.
    return doc.OnSaveDocument(QDir(folder).filePath(base + ".velm").toStdString(), prompt);
}

// The log split by map: the file name of each "Processing" line and the lines that
// follow it, up to the next map or the summary.
std::map<std::string, std::vector<std::string>> logByMap(const std::string &log)
{
    std::map<std::string, std::vector<std::string>> maps;
    std::vector<std::string> *current = nullptr;
    // start is the index of the next line's first character; it moves past each newline in turn.
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        // A last line with no trailing newline runs to the end of the text.
        if (end == std::string::npos)
            end = log.size();
        const std::string line = log.substr(start, end - start);
        // After the last line start passes the end of the text, which ends the loop.
        start = end + 1;
        // rfind with position 0 only matches at the start, so this is a starts-with test.
        if (line.rfind("Processing '", 0) == 0) {
            // "Processing '" is 12 characters, so the name starts at 12 and the closing quote is
            // dropped: "Processing 'one.velm'" has 21 characters and gives substr(12, 8) =
            // "one.velm". operator[] makes the entry at once, so a map with no lines after it
            // still appears. A repeated name adds to the same entry.
            current = &maps[line.substr(12, line.size() - 13)];
        } else if (line.rfind("-----", 0) == 0) {
            current = nullptr;
        } else if (current) {
            current->push_back(line);
        }
    }
    return maps;
}

// Only whole lines match; a line that merely contains the text does not count.
bool contains(const std::vector<std::string> &lines, const std::string &line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

} // namespace

// The table checks one rule: a map is due if any item is forced, or if an item is on auto and its
// flag is set. Information and points both follow the server flag, the picture follows the picture
// flag and the thumbnail the thumbnail flag; skip never makes an item due.
TEST(BatchSkipRule, AMapIsPublishedWhenOneOfItsItemsIsDue)
{
    const int A = PublishAuto, F = PublishForce, S = PublishSkip;
    struct Case {
        // The modes are in the order information, points, picture, thumbnail, as the failure
        // message prints them.
        BatchModes modes;
        bool server, picture, thumb;
        bool publish;
    } cases[] = {
        {{A, A, A, A}, false, false, false, false}, // nothing changed: skipped
        {{A, A, F, A}, false, false, false, true},  // the picture is forced
        {{F, S, S, S}, false, false, false, true},  // the information is forced
        {{S, F, S, S}, false, false, false, true},  // the points are forced
        {{S, S, S, F}, false, false, false, true},  // the thumbnail is forced
        {{A, A, A, A}, true, false, false, true},   // edited map
        {{S, A, S, S}, true, false, false, true},   // points follow the same flag
        {{S, S, A, S}, true, false, false, false},  // an edit does not make the picture due
        {{A, A, A, A}, false, true, false, true},    // replaced picture
        {{A, A, S, A}, false, true, false, false},  // ... whose upload is turned off
        {{A, A, A, A}, false, false, true, true},   // edited thumbnail
        {{A, A, A, S}, false, false, true, false},
        {{S, S, S, S}, true, true, true, false},    // nothing may be sent
    };
    for (const Case &c : cases) {
        EXPECT_EQ(batchHasWork(c.modes, c.server, c.picture, c.thumb), c.publish)
            << "modes " << c.modes.info << c.modes.points << c.modes.image << c.modes.thumb << " flags " << c.server
            << c.picture << c.thumb;
    }
}

// Only regular files directly in the folder whose suffix is .velm in any case are listed. Backups,
// files in sub-folders and a folder named like a map are left out.
TEST(BatchFiles, OnlyMapDocumentsDirectlyInTheFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir d(dir.path());
    ASSERT_TRUE(d.mkpath("sub"));
    // Opening for writing creates each file empty, so the listing goes by name alone, not by
    // content.
    for (const char *name : {"a.velm", "B.VELM", "notes.txt", "a.velm.bak", "sub/c.velm"}) {
        QFile f(d.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(d.mkpath("folder.velm")); // a folder is not a map
    std::vector<std::string> files = listBatchFiles(dir.path());
    // The listing's order is not part of what is checked, so both sides are sorted; "B.VELM" comes
    // first because upper-case letters sort before lower-case ones.
    std::sort(files.begin(), files.end());
    const std::vector<std::string> expected = {d.filePath("B.VELM").toStdString(), d.filePath("a.velm").toStdString()};
    EXPECT_EQ(files, expected);

    // Maps only in a sub-folder: none to publish.
    QTemporaryDir nested;
    ASSERT_TRUE(QDir(nested.path()).mkpath("inner"));
    QFile inner(QDir(nested.path()).filePath("inner/m.velm"));
    ASSERT_TRUE(inner.open(QIODevice::WriteOnly));
    EXPECT_TRUE(listBatchFiles(nested.path()).empty());
}

TEST(BatchFiles, FolderChoiceStartsAtTheFirstIndexEntryInIdOrder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    LocalMapIndex index = LocalMapIndex::inFolder(dir.path());
    // An empty index gives an empty start.
    EXPECT_TRUE(defaultBatchStart(index).isEmpty());
    index.set("20", "/maps/twenty.velm");
    index.set("100", "/maps/hundred.velm");
    index.set("3", "/maps/three.velm");
    // IDs compare as text: "100" < "20" < "3".
    EXPECT_EQ(defaultBatchStart(index), "/maps/hundred.velm");
}

// The counts are, in order, files processed, maps added, updated, skipped and failed. The returned
// text has no final newline; the log searches below expect one after it, so the log adds it.
TEST(BatchSummary, TextAsWrittenToTheLog)
{
    EXPECT_EQ(VelmsServerUpdateTask::summaryText(7, 1, 2, 3, 1),
              "-------------------------\n7 files processed\n1 maps added\n2 maps updated\n3 maps skipped\n"
              "1 maps failed");
}

// Runs without a reachable server: every map opens, fails to reach its server and
// is skipped because nothing may be sent.
class BatchOffline : public ::testing::Test {
protected:
    // The port is closed on loopback, so every connection fails at once; the five-second timeout
    // bounds any wait. Three maps are written before each test.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ServerSettings &s = serverSettings();
        s.serverHost = "127.0.0.1";
        s.port = velm::testing::closedLoopbackPort();
        s.timeoutSeconds = 5;
        for (const char *base : {"one", "two", "three"})
            ASSERT_TRUE(writeMap(m_dir.path(), base, base, "d"));
    }
    // serverSettings() is a shared global, so its defaults are restored for the tests that follow.
    void TearDown() override { serverSettings() = ServerSettings::defaults(); }

    QTemporaryDir m_dir;
    RecordingPrompt m_normal;
    // While a run is under way, messages sent to m_prompt go to the task's log instead of
    // m_normal; m_normal shows whether any got through.
    LogRedirectPrompt m_prompt{m_normal};
    // All four items are skipped, so by the skip rule no map is ever due, whatever its flags.
    const BatchModes m_nothing{PublishSkip, PublishSkip, PublishSkip, PublishSkip};
};

TEST_F(BatchOffline, CancelBetweenMapsEndsTheRunAndStillWritesTheSummary)
{
    // autoWeights is set to 1 so the run can be seen turning it off and putting it back.
    displaySettings().autoWeights = 1;
    VelmsServerUpdateTask task(listBatchFiles(m_dir.path()), m_nothing, m_prompt);
    ASSERT_EQ(task.files().size(), 3u);
    // The redirection is already on once the task is built, before the run starts.
    EXPECT_TRUE(m_prompt.redirecting());
    int processing = 0;
    bool autoWeightsOff = true, running = false;
    const SynchronousTaskRun run = runTaskSynchronously(task, [&](const TaskNotice &notice) {
        // Between TaskStarted and TaskFinished the run is under way.
        running = notice.code == TaskStarted || (running && notice.code != TaskFinished);
        // Each notice after the start, up to and including TaskFinished, must see autoWeights at
        // 0.
        if (running && notice.code != TaskStarted)
            autoWeightsOff = autoWeightsOff && displaySettings().autoWeights == 0;
        // The stop is asked for at the second map's Processing notice; the checks below show that
        // only the first map reached the log.
        if (notice.code == TaskProgress && notice.state.status.rfind("Processing '", 0) == 0 && ++processing == 2)
            task.progress().stop();
    });
    EXPECT_TRUE(run.stopped);
    EXPECT_TRUE(autoWeightsOff);
    EXPECT_EQ(displaySettings().autoWeights, 1) << "the setting is restored";
    // The global setting is left at 0 for the tests that follow.
    displaySettings().autoWeights = 0;

    // Only the first map was handled, yet the summary below reports 3 files processed: that count
    // is the size of the file list, not the number of maps reached.
    EXPECT_EQ(task.mapsSkipped(), 1);
    EXPECT_EQ(task.mapsAdded() + task.mapsUpdated() + task.mapsFailed(), 0);
    const std::string log = task.progress().logText();
    const auto maps = logByMap(log);
    ASSERT_EQ(maps.size(), 1u) << log;
    EXPECT_EQ(maps.begin()->second.back(), "  Skipped");
    EXPECT_NE(log.find("\n-------------------------\n3 files processed\n0 maps added\n0 maps updated\n"
                       "1 maps skipped\n0 maps failed\n"),
              std::string::npos)
        << log;
    // The redirection ended with the run: messages reach the prompt again.
    EXPECT_FALSE(m_prompt.redirecting());
    // gtest only builds the failure message when the check fails, so front() is only called on a
    // non-empty vector.
    EXPECT_TRUE(m_normal.texts().empty()) << m_normal.texts().front();
    // After the run, a warning goes straight to the normal prompt.
    m_prompt.warn("after");
    EXPECT_EQ(m_normal.texts(), std::vector<std::string>{"after"});
}

TEST_F(BatchOffline, EveryMapIsOpenedAndAMapThatCannotBeOpenedIsNotCounted)
{
    // A document cut off after its first tag, so opening it fails.
    QFile broken(QDir(m_dir.path()).filePath("broken.velm"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("<document");
    broken.close();
    VelmsServerUpdateTask task(listBatchFiles(m_dir.path()), m_nothing, m_prompt);
    const SynchronousTaskRun run = runTaskSynchronously(task);
    EXPECT_FALSE(run.stopped);
    EXPECT_EQ(task.mapsSkipped(), 3);
    const std::string log = task.progress().logText();
    const auto maps = logByMap(log);
    // All four files appear in the log, the broken one included.
    ASSERT_EQ(maps.size(), 4u) << log;
    for (const char *name : {"one.velm", "two.velm", "three.velm"})
        EXPECT_EQ(maps.at(name).back(), "  Skipped") << name << "\n" << log;
    // The failed open is in the log as its message, not counted.
    ASSERT_EQ(maps.at("broken.velm").size(), 1u) << log;
    // Its only line is the load error; no Skipped or Failed follows, and no counter moves.
    EXPECT_EQ(maps.at("broken.velm")[0].rfind("  Cannot load '", 0), 0u) << log;
    EXPECT_NE(log.find("4 files processed\n0 maps added\n0 maps updated\n3 maps skipped\n0 maps failed\n"),
              std::string::npos)
        << log;
    // Even the load error went to the log, not to the prompt.
    EXPECT_TRUE(m_normal.texts().empty());
}

namespace {

struct VelmRun {
    // -1 remains when the deployment file cannot be written or the process does not end normally.
    int status = -1;
    std::string out, err;
};

// velm with a deployment file that names the map server on `port`.
VelmRun runVelm(const QStringList &arguments, const QString &deploymentFolder, int port)
{
    // The file is truncated on each call, so every run sees only the settings written here.
    QFile ini(QDir(deploymentFolder).filePath("deployment.ini"));
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    ini.write("[server]\nhost=127.0.0.1\nport=" + QByteArray::number(port) + "\ndomain=127.0.0.1\n");
    ini.close();
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child process reads its deployment file from this variable; the rest of the environment
    // is inherited.
    env.insert("VELM_DEPLOYMENT", ini.fileName());
    process.setProcessEnvironment(env);
    // VELM_EXE is given at build time; "batch" picks the subcommand and the test's arguments
    // follow it.
    process.start(VELM_EXE, QStringList{"batch"} + arguments);
    // Closing standard input means a read from it gets end of file instead of blocking.
    process.closeWriteChannel();
    VelmRun run;
    // Two minutes at most; a timeout or crash returns status -1 with empty output.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.status = process.exitCode();
    // QProcess has buffered all output by the time the process ends, so both streams are read
    // whole.
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

} // namespace

TEST_F(BatchOffline, VelmBatchWritesTheLogToStandardOutput)
{
    QTemporaryDir config;
    const int port = velm::testing::closedLoopbackPort();
    // The spaced form and the --name=value form are both given, so both must be accepted.
    const VelmRun run = runVelm({"--info", "skip", "--points=skip", "--image", "skip", "--thumb", "skip", m_dir.path()},
                                config.path(), port);
    // Skipped maps are not failures, so the exit status is 0.
    EXPECT_EQ(run.status, 0) << run.err;
    const auto maps = logByMap(run.out);
    ASSERT_EQ(maps.size(), 3u) << run.out;
    for (const auto &[name, lines] : maps)
        EXPECT_EQ(lines.back(), "  Skipped") << name;
    EXPECT_NE(run.out.find("-------------------------\n3 files processed\n0 maps added\n0 maps updated\n"
                           "3 maps skipped\n0 maps failed\n"),
              std::string::npos)
        << run.out;

    // Bad input: exit status 2 and a message.
    QTemporaryDir nested;
    ASSERT_TRUE(QDir(nested.path()).mkpath("inner"));
    ASSERT_TRUE(writeMap(QDir(nested.path()).filePath("inner"), "m", "m", "d"));
    // The only map is in a sub-folder, so the list is empty: status 2, a message on standard error
    // and nothing on standard output.
    VelmRun none = runVelm({nested.path()}, config.path(), port);
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("No map files in " + nested.path().toStdString()), std::string::npos) << none.err;
    EXPECT_TRUE(none.out.empty());
    // A mode outside auto, force and skip is rejected before any map is processed.
    VelmRun badMode = runVelm({"--image", "sometimes", m_dir.path()}, config.path(), port);
    EXPECT_EQ(badMode.status, 2);
    EXPECT_NE(badMode.err.find("auto, force or skip"), std::string::npos) << badMode.err;
}

// A folder published in two runs against the development server: the second run
// finds a map with nothing to send, an edited map, a new map and a map that cannot be
// published.
class BatchOnServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The users and maps, and the elevation tile under the test maps.
        s_server = std::make_unique<velm::testing::LoopbackDevServer>([](const QString &data, int port) {
            // The setup step stops at the first error text it gets; an empty string means success.
            if (std::string e = velm::testing::twoUsersWithMaps(0, false)(data, port); !e.empty())
                return e;
            // SRTM tile N46E007 spans latitude 46 to 47 and longitude 7 to 8, which holds every
            // point writeMap makes.
            return velm::testing::runDevServerTool({"make-srtm", "--data", data, "N46E007"});
        });
    }
    // One server serves every test of the suite and is stopped after the last one.
    static void TearDownTestSuite() { s_server.reset(); }

    void SetUp() override
    {
        // Each test ends early with the server's own error if it did not start.
        ASSERT_TRUE(s_server->started()) << s_server->startError();
        ASSERT_TRUE(m_dir.isValid());
        ServerSettings &s = serverSettings();
        s.serverHost = "127.0.0.1";
        s.port = s_server->port();
        s.timeoutSeconds = 20;
        currentIdentity().userId = velm::testing::kFirstUserId;
        // The deployment in use is kept so TearDown can put it back; the copy sends map, elevation
        // and upload traffic to the loopback server.
        m_deployment = deployment();
        Deployment d = m_deployment;
        d.mapServerHost = "127.0.0.1";
        d.mapServerPort = s_server->port();
        d.mapServerDomain = "127.0.0.1";
        d.srtmBase = s_server->base();
        d.uploadHost = "127.0.0.1";
        d.uploadPort = s_server->port();
        d.uploadUser = kUploadUser;
        d.uploadPassword = kUploadPassword;
        setDeployment(d);
    }
    // Deployment, server settings and identity are all globals, so each one is reset in turn.
    void TearDown() override
    {
        setDeployment(m_deployment);
        serverSettings() = ServerSettings::defaults();
        currentIdentity() = Identity{};
    }

    // Runs a batch over the folder with `modes`; the task is kept for its counters.
    std::unique_ptr<VelmsServerUpdateTask> runBatch(const BatchModes &modes = {})
    {
        // The task is returned after its run so its counters and log can still be read; the run's
        // result is not checked.
        auto task = std::make_unique<VelmsServerUpdateTask>(listBatchFiles(m_dir.path()), modes, m_prompt);
        runTaskSynchronously(*task);
        return task;
    }

    // The server's record of map `id` (maps just added are not in the public catalogue yet).
    static MapInfo serverRecord(const QString &id)
    {
        CVelmDoc probe;
        probe.info().id = id;
        MapInfo record;
        SilentPrompt prompt;
        // The return value of downloadMapInfo is not checked, so the record holds only what that
        // call filled in.
        downloadMapInfo(probe, record, prompt);
        return record;
    }

    // Empty both when the document cannot be opened and when it has no ID yet; publishing gives a
    // map its ID.
    static QString idOf(const QString &path)
    {
        SilentPrompt prompt;
        CVelmDoc doc;
        return doc.OnOpenDocument(path.toStdString(), prompt) ? doc.info().id : QString();
    }

    // The development server's placeholder credentials of its upload host.
    static constexpr const char *kUploadUser = "quenlar-dev";
    static constexpr const char *kUploadPassword = "dev-upload-1";
    // Shared by all tests of the suite and defined after the class.
    static std::unique_ptr<velm::testing::LoopbackDevServer> s_server;
    QTemporaryDir m_dir;
    RecordingPrompt m_normal;
    LogRedirectPrompt m_prompt{m_normal};
    Deployment m_deployment;
};

std::unique_ptr<velm::testing::LoopbackDevServer> BatchOnServer::s_server;

TEST_F(BatchOnServer, SkippedAddedUpdatedAndFailedMapsAreCountedAndLogged)
{
    const QDir dir(m_dir.path());
    // Both maps are added in a first run, so the second run can find one with nothing to send and
    // one that was edited.
    ASSERT_TRUE(writeMap(dir.path(), "kept", "Kept Valley", "Unchanged since its first run"));
    // Every other point off by 20 pixels: publishable, with a warning to confirm.
    ASSERT_TRUE(writeMap(dir.path(), "edited", "Edited Peak", "Changed after its first run", 6, 20));
    {
        // The block ends the first task before anything else is written.
        const auto first = runBatch();
        const std::string log = first->progress().logText();
        ASSERT_EQ(first->mapsAdded(), 2) << log;
        ASSERT_EQ(first->mapsFailed(), 0) << log;
    }
    const QString keptId = idOf(dir.filePath("kept.velm"));
    const QString editedId = idOf(dir.filePath("edited.velm"));
    ASSERT_FALSE(keptId.isEmpty());
    ASSERT_FALSE(editedId.isEmpty());
    {
        SilentPrompt prompt;
        CVelmDoc doc;
        // Only the description changes, which sets the server flag, so information and points
        // become due on auto.
        ASSERT_TRUE(doc.OnOpenDocument(dir.filePath("edited.velm").toStdString(), prompt));
        doc.info().description = "Changed in between";
        doc.SetModifiedFlag(true);
        ASSERT_TRUE(doc.OnSaveDocument(doc.documentPath(), prompt));
    }
    ASSERT_TRUE(writeMap(dir.path(), "fresh", "Fresh Meadow", "New in the second run"));
    // An empty description makes this map fail to publish.
    ASSERT_TRUE(writeMap(dir.path(), "incomplete", "Incomplete", ""));

    const auto task = runBatch();
    const std::string log = task->progress().logText();
    EXPECT_EQ(task->mapsSkipped(), 1) << log;
    EXPECT_EQ(task->mapsUpdated(), 1) << log;
    EXPECT_EQ(task->mapsAdded(), 1) << log;
    EXPECT_EQ(task->mapsFailed(), 1) << log;
    EXPECT_NE(log.find("\n-------------------------\n4 files processed\n1 maps added\n1 maps updated\n"
                       "1 maps skipped\n1 maps failed\n"),
              std::string::npos)
        << log;

    const auto maps = logByMap(log);
    ASSERT_EQ(maps.size(), 4u) << log;
    // A map with nothing due gets a single Skipped line.
    EXPECT_EQ(maps.at("kept.velm"), std::vector<std::string>{"  Skipped"}) << log;
    const auto &incomplete = maps.at("incomplete.velm");
    // The reason comes before the final Failed line.
    EXPECT_TRUE(contains(incomplete, "  Map description must be specified")) << log;
    EXPECT_EQ(incomplete.back(), "  Failed") << log;
    // The question is in the log, answered neither Yes nor No: publishing went on.
    const auto &edited = maps.at("edited.velm");
    // The 20-pixel shift is what raises the average error above the limit.
    EXPECT_TRUE(std::any_of(edited.begin(), edited.end(), [](const std::string &line) {
        return line.rfind("  Average error is too high (", 0) == 0;
    })) << log;
    // The question appears without indent; since publishing went on, an answer that was neither
    // Yes nor No did not stop the update.
    EXPECT_TRUE(contains(edited, "Would you like to continue?")) << log;
    EXPECT_TRUE(contains(edited, "  Map 'Edited Peak' (ID:" + editedId.toStdString() + ") updated")) << log;
    const QString freshId = idOf(dir.filePath("fresh.velm"));
    ASSERT_FALSE(freshId.isEmpty());
    EXPECT_TRUE(contains(maps.at("fresh.velm"), "  Map 'Fresh Meadow' (ID:" + freshId.toStdString() + ") added"))
        << log;
    // The failed map was never given an ID.
    EXPECT_TRUE(idOf(dir.filePath("incomplete.velm")).isEmpty());
    EXPECT_TRUE(m_normal.texts().empty()) << m_normal.texts().front();

    // The server has the new map and the edit.
    EXPECT_EQ(serverRecord(freshId).name, "Fresh Meadow");
    EXPECT_EQ(serverRecord(editedId).description, "Changed in between");
}

TEST_F(BatchOnServer, VelmBatchPublishesAndExitsNonZeroWhenAMapFailed)
{
    ASSERT_TRUE(writeMap(m_dir.path(), "cli", "Command Line Map", "Published by velm batch"));
    QTemporaryDir config;
    const auto velmWithUploads = [&](const QStringList &arguments) {
        QFile ini(QDir(config.path()).filePath("deployment.ini"));
        VelmRun run;
        if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return run;
        // The same loopback port serves both the map server and the upload host.
        const QByteArray port = QByteArray::number(s_server->port());
        // Unlike runVelm's file, this one also has an upload section, so the child process can
        // send pictures.
        ini.write("[server]\nhost=127.0.0.1\nport=" + port + "\ndomain=127.0.0.1\n[upload]\nhost=127.0.0.1\nport=" +
                  port + "\nuser=" + kUploadUser + "\npassword=" + kUploadPassword + "\n");
        ini.close();
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VELM_DEPLOYMENT", ini.fileName());
        process.setProcessEnvironment(env);
        process.start(VELM_EXE, QStringList{"batch"} + arguments);
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
            return run;
        run.status = process.exitCode();
        run.out = process.readAllStandardOutput().toStdString();
        run.err = process.readAllStandardError().toStdString();
        return run;
    };
    // The identity of the last login is the process's user.
    QSettings("Quenlar", "QuenlarU").setValue("UserId", velm::testing::kFirstUserId);
    // The first run adds the only map and exits 0.
    const VelmRun first = velmWithUploads({m_dir.path()});
    EXPECT_EQ(first.status, 0) << first.out << first.err;
    const QString id = idOf(QDir(m_dir.path()).filePath("cli.velm"));
    ASSERT_FALSE(id.isEmpty()) << first.out;
    EXPECT_NE(first.out.find("  Map 'Command Line Map' (ID:" + id.toStdString() + ") added\n"), std::string::npos)
        << first.out;
    EXPECT_NE(first.out.find("1 files processed\n1 maps added\n0 maps updated\n0 maps skipped\n0 maps failed\n"),
              std::string::npos)
        << first.out;
    EXPECT_EQ(serverRecord(id).name, "Command Line Map");

    // A map with just two tie points cannot be published.
    ASSERT_TRUE(writeMap(m_dir.path(), "bad", "Bad", "Too few points", 2));
    // Forcing the information makes the unchanged map count as updated; the failed map makes the
    // exit status 1.
    const VelmRun second = velmWithUploads({"--info", "force", m_dir.path()});
    EXPECT_EQ(second.status, 1) << second.out << second.err;
    EXPECT_NE(second.out.find("2 files processed\n0 maps added\n1 maps updated\n0 maps skipped\n1 maps failed\n"),
              std::string::npos)
        << second.out;
    // The stored user is removed so later runs do not inherit it.
    QSettings("Quenlar", "QuenlarU").remove("UserId");
}

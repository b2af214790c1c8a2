// Publishing map documents, end to end against the real development server on
// loopback: the map record, the tie points, the files on the upload host, the
// conflict with another client, the replacement of older maps and the dated copy.

#include "model/VelmDoc.h"
#include "model/ZipArchive.h"
#include "overlays/elevation/ContourSet.h"
#include "overlays/elevation/ElevationData.h"
#include "overlays/elevation/ElevationGrid.h"
#include "platform/Deployment.h"
#include "platform/DisplaySettings.h"
#include "platform/HttpExchange.h"
#include "platform/Identity.h"
#include "platform/PgTask.h"
#include "platform/UserPrompt.h"
#include "server/MapCatalogCache.h"
#include "server/MapInfo.h"
#include "server/MapPublisher.h"
#include "server/ServerActions.h"
#include "server/ServerCatalog.h"
#include "server/ServerSettings.h"
#include "server/ServerUpdateTask.h"
#include "support/LoopbackDevServer.h"
#include "support/TiePoints.h"

#include <QColor>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUrl>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <sys/stat.h>

#include <atomic>
#include <memory>

using namespace velm;
using velm::testing::LoopbackDevServer;

namespace {

// The user every test publishes as, and the creator credited with the seeded maps; SetUp restores
// it before each test, so a test that switches identity affects only itself.
constexpr int kOwner = velm::testing::kFirstUserId;
// Maps of the owner seeded without pictures, for the replacement of older maps.
constexpr int kSeededMaps = 4;

// One server for the whole test program, created by the global environment before the first test
// and reset after the last; every helper below reads its port, base address, log or data folder,
// so they may only run while it exists.
std::unique_ptr<LoopbackDevServer> g_server;

} // namespace

// Shared with the tests of the velm command.
LoopbackDevServer &publishTestServer() { return *g_server; }

namespace {

// Starts the loopback server once for all tests, preparing its data folder through the callback,
// which returns an error text that is empty on success.
class PublishServer : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The callback runs the tool steps in order and returns the first non-empty error, so a
        // failed step stops the ones after it.
        g_server = std::make_unique<LoopbackDevServer>([](const QString &data, int) {
            // Two accounts with the same password piped on standard input: the owner the tests
            // publish as, and the other user CopyOfAnotherUsersMapUploadsNothing switches to.
            for (const char *mail : {"owner@example.org", "other@example.org"})
                if (auto e = velm::testing::runDevServerTool({"add-user", "--data", data, mail}, "pw\n"); !e.empty())
                    return e;
            // The elevation tile under the test maps, for the elevation data they publish.
            if (auto e = velm::testing::runDevServerTool({"make-srtm", "--data", data, "N46E007"}); !e.empty())
                return e;
            // Seeds kSeededMaps maps credited to kOwner without pictures;
            // ReplacingAnOlderMapRepointsItAndItsChain finds them by creator and the "Seed" name
            // prefix.
            return velm::testing::runDevServerTool({"seed", "--data", data, "--maps", QString::number(kSeededMaps),
                                                    "--creator", QString::number(kOwner), "--no-pictures"});
        });
        // A server that did not start fails here with its own start error, before any test talks
        // to it.
        ASSERT_TRUE(g_server->started()) << g_server->startError();
    }
    // Resetting the pointer stops the server once every test has run.
    void TearDown() override { g_server.reset(); }
};
// Registered during static initialisation; gtest takes ownership of the environment and calls its
// SetUp before the first test.
[[maybe_unused]] auto *const g_env = ::testing::AddGlobalTestEnvironment(new PublishServer);

// A prompt that shows nothing: it keeps every warning, information and question in the order
// received and gives `answer` to every question.
struct RecordingPrompt : UserPrompt {
    std::vector<std::string> warnings, infos, questions;
    // The reply to every question; No unless a test sets Yes or None before publishing.
    Answer answer = Answer::No;
    void warn(const std::string &t) override { warnings.push_back(t); }
    void inform(const std::string &t) override { infos.push_back(t); }
    Answer ask(const std::string &q) override
    {
        questions.push_back(q);
        return answer;
    }
    // True only when a whole message equals `t` in one of the three lists; a message that merely
    // contains it does not count.
    bool saw(const std::string &t) const
    {
        for (const auto *list : {&warnings, &infos, &questions})
            for (const auto &x : *list)
                if (x == t)
                    return true;
        return false;
    }
    // Every message in brackets, warnings first, then information, then questions, for assertion
    // output.
    std::string all() const
    {
        std::string text;
        for (const auto *list : {&warnings, &infos, &questions})
            for (const auto &x : *list)
                text += "[" + x + "] ";
        return text;
    }
};

// A missing or unreadable file gives an empty array, so comparing it with a served body fails
// unless that body is empty too.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// GET of a path on the development server; the body, or nothing when it failed.
std::optional<std::string> fetch(const std::string &target)
{
    HttpRequest request;
    request.host = "127.0.0.1";
    request.port = g_server->port();
    request.target = target;
    request.timeoutSeconds = 20;
    // A transport failure and any status other than 200 both give nullopt, so callers assert that
    // a body came back before comparing its bytes.
    HttpResult result = HttpExchange::perform(request);
    if (!result.ok || result.status != 200)
        return std::nullopt;
    return result.body;
}

// The path of an address on the development server.
std::string pathOf(const QString &url)
{
    const QString prefix = QString::fromStdString(g_server->base());
    return url.startsWith(prefix) ? url.mid(prefix.size()).toStdString() : std::string();
}

// The MD5 of a local file as the upload sends it.
QString uploadedHash(const std::string &path)
{
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // The lower-case hex MD5 of the whole file, the form the upload request carries in its hash
    // parameter; an unreadable file gives an empty string.
    return QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Md5).toHex());
}

// The server's record of a map.
MapInfo serverRecord(const QString &id)
{
    // A blank document with only the ID set is enough for downloadMapInfo to ask for that map; a
    // failed download is a non-fatal failure and returns a default record.
    CVelmDoc probe;
    probe.info().id = id;
    MapInfo record;
    RecordingPrompt prompt;
    EXPECT_TRUE(downloadMapInfo(probe, record, prompt)) << prompt.all();
    return record;
}

// The inode of an uploaded file: the upload host renames every new upload into place.
ino_t storedFile(const std::string &remoteName)
{
    struct stat st {};
    const QString path = g_server->dataFolder() + "/files" + QString::fromStdString(remoteName);
    // The remote name begins with "/", so it is appended directly after the "files" folder; zero
    // means the file is absent, and since each upload is renamed into place, a changed inode means
    // the file was sent again.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Each test gets a fresh temporary folder for its pictures and documents, and the global settings
// reset to one known state.
class PublishTest : public ::testing::Test {
protected:
    // Points the deployment's map requests, web site, elevation tiles and uploads at the loopback
    // server, then resets settings, identity, login handler and catalog cache, undoing whatever
    // the previous test changed.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        Deployment d;
        d.mapServerHost = "127.0.0.1";
        d.mapServerPort = g_server->port();
        d.mapServerDomain = "127.0.0.1";
        d.webSite = g_server->base() + "/";
        d.srtmBase = g_server->base();
        d.uploadHost = "127.0.0.1";
        d.uploadPort = g_server->port();
        // The development server's public upload credentials.
        d.uploadUser = "quenlar-dev";
        d.uploadPassword = "dev-upload-1";
        setDeployment(d);
        ServerSettings &s = serverSettings();
        // Starting from the defaults drops a port or timeout changed by an earlier test; the 20
        // second timeout matches the one used by fetch.
        s = ServerSettings::defaults();
        s.timeoutSeconds = 20;
        currentIdentity().userId = kOwner;
        currentIdentity().email = "owner@example.org";
        setLoginHandler({});
        // The catalog cache is process-wide; clearing it keeps one test's catalog from answering
        // another test's lookups.
        MapCatalogCache::instance().clear();
    }

    // A new map of a drawn picture with six points of a plain linear calibration and
    // its required fields, saved as `name`.velm.
    std::unique_ptr<CVelmDoc> newMap(const QString &name, bool withFields = true)
    {
        QImage picture(640, 480, QImage::Format_RGB32);
        picture.fill(QColor(200, 220, 190));
        QPainter painter(&picture);
        painter.setPen(QPen(QColor(180, 30, 30), 6));
        painter.drawLine(20, 400, 600, 60);
        painter.drawEllipse(QPoint(320, 240), 90, 60);
        // Every map its own picture: a map is also found by its picture's hash.
        const uint seed = qHash(name);
        // The seed places a 40 by 30 rectangle and picks its blue: seed 1234 puts it at x 234
        // (1234 % 500), y 2 ((1234 / 500) % 400), blue 34 (1234 % 200).
        painter.fillRect(QRect(int(seed % 500), int((seed / 500) % 400), 40, 30), QColor(30, 90, int(seed % 200)));
        painter.end();
        const QString picturePath = m_dir.filePath(name + ".jpg");
        EXPECT_TRUE(picture.save(picturePath, "JPEG", 90));

        auto doc = std::make_unique<CVelmDoc>();
        RecordingPrompt prompt;
        // Opening the saved picture makes the new document that the points and fields below are
        // added to.
        EXPECT_TRUE(doc->OnOpenDocument(picturePath.toStdString(), prompt)) << prompt.all();
        // Point i maps pixel (x, y) to latitude 46.5 - y*1e-4 and longitude 7.5 + x*1.4e-4, an
        // exact linear fit: point 2 at (320, 240) lies at 46.476, 7.5448, inside the N46E007 tile
        // the server was given.
        const double xs[] = {40, 600, 320, 60, 580, 300};
        const double ys[] = {40, 60, 240, 440, 420, 120};
        for (int i = 0; i < 6; ++i)
            doc->points().add(velm::testing::tiePointAt(xs[i], ys[i], 46.5 - ys[i] * 1e-4, 7.5 + xs[i] * 1.4e-4));
        // Without the fields, name, description, keywords and category stay as a new document has
        // them, which is what the properties checks need.
        if (withFields) {
            doc->info().name = name;
            doc->info().description = "Trails of " + name;
            doc->info().keywords = "ski, test";
            doc->info().category = MapCategorySki;
        }
        doc->SetModifiedFlag(true);
        EXPECT_TRUE(doc->OnSaveDocument(doc->documentPath(), prompt)) << prompt.all();
        return doc;
    }

    // Publishes with every part sent when needed, as "Update server" does.
    static bool publishAuto(CVelmDoc &doc, RecordingPrompt &prompt, const PublishHooks &hooks = {})
    {
        CPgTaskProgress progress;
        // Not batch, and PublishAuto for all four part modes, so each part is sent only when it
        // needs to be.
        const bool ok = publish(doc, &progress, prompt, false, PublishAuto, PublishAuto, PublishAuto, PublishAuto,
                                hooks);
        // A task error is added to the warnings so that prompt.all() shows it when an assertion
        // fails.
        if (!progress.errorText().empty())
            prompt.warnings.push_back("task error: " + progress.errorText());
        return ok;
    }

    // The request log lines written from now on (after a marker).
    QStringList requestsSince(qsizetype offset)
    {
        // Each call writes a new marker and waits for it to reach the log, so every request made
        // before the call is logged by the time the log is read; the counter keeps markers
        // distinct across tests.
        static std::atomic<int> counter{0};
        EXPECT_TRUE(g_server->waitForLogMarker("m" + std::to_string(++counter)));
        // `offset` is a character count taken with logSize before the requests of interest; empty
        // lines are dropped after splitting.
        return g_server->requestLog().mid(offset).split('\n', Qt::SkipEmptyParts);
    }
    static qsizetype logSize() { return g_server->requestLog().size(); }

    // Counts lines that contain the needle at least once, not the number of occurrences.
    static int countLines(const QStringList &lines, const QString &needle)
    {
        int n = 0;
        for (const QString &l : lines)
            n += l.contains(needle) ? 1 : 0;
        return n;
    }

    QTemporaryDir m_dir;
};

TEST_F(PublishTest, NewMapIsAddedPendingAndItsFilesAreServedBackByteForByte)
{
    auto doc = newMap("Alpine Meadow");
    const qsizetype before = logSize();
    RecordingPrompt prompt;
    ASSERT_TRUE(publishAuto(*doc, prompt)) << prompt.all();
    const MapInfo &info = doc->info();
    ASSERT_FALSE(info.id.isEmpty());
    const QStringList log = requestsSince(before);

    // ADDMAP without a revision; the map waits for approval.
    EXPECT_EQ(countLines(log, "POST /?action=ADDMAP -> 200"), 1) << log.join('\n').toStdString();
    EXPECT_EQ(serverRecord(info.id).state, MapStatePending);
    EXPECT_TRUE(prompt.saw("Map 'Alpine Meadow' (ID:" + info.id.toStdString() + ") added")) << prompt.all();

    // Published under the default HTTP path: "map", the new ID and the picture's extension.
    const QString base = QString::fromStdString(g_server->base()) + "/maps9/map" + info.id;
    EXPECT_EQ(info.pictureUrl, base + ".jpg");
    EXPECT_EQ(info.thumbnailUrl, base + ".thumb.jpg");

    const QString picture = QString::fromStdString(doc->picturePath());
    const QString archive = picture + ".tiles";
    // The tile archive lives beside the picture with ".tiles" appended; publishing built it
    // because newMap did not.
    ASSERT_TRUE(QFileInfo::exists(archive)) << "the pyramid is made when it is missing";
    EXPECT_EQ(info.tilesSize, QFileInfo(archive).size());
    EXPECT_EQ(info.tileSize, 256);
    // Each published address is fetched back and compared byte for byte with its local file: the
    // picture, the archive at the picture's address plus ".tiles", and the thumbnail.
    for (const auto &[address, local] :
         {std::pair{info.pictureUrl, picture}, std::pair{info.pictureUrl + ".tiles", archive},
          std::pair{info.thumbnailUrl, QString::fromStdString(doc->thumbnailPath())}}) {
        const auto served = fetch(pathOf(address));
        ASSERT_TRUE(served) << address.toStdString();
        EXPECT_EQ(QByteArray::fromStdString(*served), readAll(local)) << address.toStdString();
    }
    // A successful upload clears both need flags.
    EXPECT_EQ(doc->needPictureUpdate(), 0);
    EXPECT_EQ(doc->needThumbUpdate(), 0);

    // A new map refreshes the public map lists, made in the "Velm" data folder.
    EXPECT_EQ(countLines(log, "&name=maps/map_list_all.json"), 1) << log.join('\n').toStdString();
    const QString lists = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                          "/Velm/map_list_all.json";
    // The served list must equal the local copy made in the "Velm" folder of the generic data
    // location.
    const auto servedList = fetch("/maps/map_list_all.json");
    ASSERT_TRUE(servedList);
    EXPECT_EQ(QByteArray::fromStdString(*servedList), readAll(lists));

    // The document was saved with its server, ID and revisions.
    CVelmDoc reopened;
    RecordingPrompt openPrompt;
    ASSERT_TRUE(reopened.OnOpenDocument(doc->documentPath(), openPrompt)) << openPrompt.all();
    EXPECT_EQ(reopened.info().id, info.id);
    EXPECT_EQ(reopened.info().revision, info.revision);
    EXPECT_EQ(reopened.info().pointsRevision, info.pointsRevision);
    EXPECT_GT(info.pointsRevision, 0);
    // The document records the deployment's map server host as its server.
    EXPECT_EQ(reopened.serverPath(), "127.0.0.1");
    EXPECT_EQ(reopened.needServerUpdate(), 0);
    EXPECT_EQ(doc->serverInfo().revision, info.revision);

    // The dated copy of the document, named with both revisions as UTC times.
    const auto utc = [](qint64 ms) {
        return QDateTime::fromSecsSinceEpoch(ms / 1000, Qt::UTC).toString("yyyyMMddHHmmss").toStdString();
    };
    // The copy's name is maps/data/, the ID, the server host, the record's revision time and the
    // points revision time, joined by underscores and ending in ".velm".
    const std::string copy = "maps/data/" + info.id.toStdString() + "_127.0.0.1_" + utc(info.revision) + "_" +
                             utc(info.pointsRevision) + ".velm";
    EXPECT_EQ(versionCopyName(info, "127.0.0.1"), copy);
    const auto served = fetch("/" + copy);
    ASSERT_TRUE(served) << copy;
    // The served copy must equal the saved document byte for byte, which shows it was uploaded
    // after the final save.
    EXPECT_EQ(QByteArray::fromStdString(*served), readAll(QString::fromStdString(doc->documentPath())));
}

TEST_F(PublishTest, PublishingAgainSendsTheRevisionsAndOnlyWhatChanged)
{
    auto doc = newMap("Second Round");
    RecordingPrompt prompt;
    ASSERT_TRUE(publishAuto(*doc, prompt)) << prompt.all();
    const MapInfo first = copyWithRevisions(doc->info());
    const std::string picture = pathOf(first.pictureUrl);
    // The inodes of the three uploaded files before the second publication; unchanged inodes later
    // show those files were not sent again.
    const ino_t pictureFile = storedFile(picture), tilesFile = storedFile(picture + ".tiles"),
                thumbFile = storedFile(pathOf(first.thumbnailUrl));
    ASSERT_NE(pictureFile, 0u);

    // Moving point 2 by 3 pixels changes the points and the new description changes the record, so
    // both parts have something to send.
    doc->points().edit(2).x += 3;
    doc->info().description = "Groomed every night";
    doc->SetModifiedFlag(true);
    const qsizetype before = logSize();
    RecordingPrompt again;
    ASSERT_TRUE(publishAuto(*doc, again)) << again.all();
    const QStringList log = requestsSince(before);

    // The update carries the revision from the first publication, and the points overwrite carries
    // the first points revision.
    EXPECT_EQ(countLines(log, QString("POST /?action=UPDATEMAP&rev=%1 -> 200").arg(first.revision)), 1)
        << log.join('\n').toStdString();
    EXPECT_EQ(countLines(log, QString("POST /?action=OVERWRITEPOINTS&pointsrev=%1 -> 200").arg(first.pointsRevision)),
              1);
    EXPECT_EQ(countLines(log, "ADDMAP"), 0);
    EXPECT_GT(doc->info().revision, first.revision);
    EXPECT_GT(doc->info().pointsRevision, first.pointsRevision);
    // After a points upload the document's points stamp equals the new points revision.
    EXPECT_EQ(doc->info().pointsStamp, doc->info().pointsRevision);
    EXPECT_TRUE(again.saw("Map 'Second Round' (ID:" + first.id.toStdString() + ") updated")) << again.all();
    EXPECT_EQ(serverRecord(first.id).description, "Groomed every night");
    // Each point's local flag is expected at 0 once the points are on the server.
    for (size_t i = 0; i < doc->points().size(); ++i)
        EXPECT_EQ(doc->points()[i].local, 0) << "point " << i;

    // Nothing of the picture changed: no file is sent again.
    EXPECT_EQ(countLines(log, "&name=/maps9/"), 0) << log.join('\n').toStdString();
    EXPECT_EQ(countLines(log, "&name=maps/data/"), 1) << "the dated copy";
    EXPECT_EQ(storedFile(picture), pictureFile);
    EXPECT_EQ(storedFile(picture + ".tiles"), tilesFile);
    EXPECT_EQ(storedFile(pathOf(first.thumbnailUrl)), thumbFile);

    EXPECT_EQ(countLines(log, "&name=maps/map_list_all.json"), 1) << "the description is in the lists";

    // An edited thumbnail goes up alone; force sends the picture and archive again.
    QImage edited(96, 96, QImage::Format_RGB32);
    edited.fill(QColor(20, 60, 160));
    ASSERT_TRUE(edited.save(QString::fromStdString(doc->thumbnailPath()), "JPEG", 90));
    doc->setNeedThumbUpdate(1);
    const qsizetype thumbOnly = logSize();
    ASSERT_TRUE(publishAuto(*doc, again)) << again.all();
    EXPECT_NE(storedFile(pathOf(first.thumbnailUrl)), thumbFile);
    EXPECT_EQ(storedFile(picture), pictureFile);
    // The record did not change this time, so the lists are not rebuilt.
    EXPECT_EQ(countLines(requestsSince(thumbOnly), "map_list"), 0) << "nothing the lists show changed";
    CPgTaskProgress progress;
    // Only the third mode, which governs the picture files, is Force; the picture and archive are
    // sent again although nothing in them changed.
    ASSERT_TRUE(publish(*doc, &progress, again, false, PublishSkip, PublishSkip, PublishForce, PublishSkip))
        << again.all() << progress.errorText();
    EXPECT_NE(storedFile(picture), pictureFile);
    EXPECT_NE(storedFile(picture + ".tiles"), tilesFile);
}

TEST_F(PublishTest, ChangeByAnotherClientAsksAndOnlyYesReloads)
{
    struct Case {
        UserPrompt::Answer answer;
        bool reloads;
    };
    // The same scenario runs twice on two new maps: once answering No, once answering Yes.
    for (const Case c : {Case{UserPrompt::Answer::No, false}, Case{UserPrompt::Answer::Yes, true}}) {
        SCOPED_TRACE(c.reloads ? "Yes" : "No");
        auto doc = newMap(c.reloads ? "Conflict Yes" : "Conflict No");
        RecordingPrompt prompt;
        ASSERT_TRUE(publishAuto(*doc, prompt)) << prompt.all();

        // A second client renames the map on the server.
        MapInfo theirs = serverRecord(doc->info().id);
        theirs.name = "Renamed elsewhere";
        TiXmlDocument body, reply;
        ServerRequest other = serverActions::updateMap("127.0.0.1", theirs, theirs.revision, body);
        ASSERT_TRUE(other.send(body, reply)) << other.errorText();
        MapInfo answer;
        // The reply holds the new record; its revision is what a reload must bring into the
        // document.
        answer.readXml(*reply.RootElement());
        const qint64 theirRevision = answer.revision;

        doc->info().description = "Edited here";
        doc->SetModifiedFlag(true);
        // Signature, undo count and file bytes are kept to show that a No leaves the document
        // exactly as it was.
        const std::string signature = doc->Signature();
        const size_t steps = doc->undoStack().undoCount();
        const QByteArray onDisk = readAll(QString::fromStdString(doc->documentPath()));
        int refreshed = 0;
        PublishHooks hooks;
        // Counts view refreshes, which should happen only when the server version is loaded.
        hooks.refreshViews = [&](CVelmDoc &) { ++refreshed; };
        RecordingPrompt conflict;
        conflict.answer = c.answer;
        CPgTaskProgress progress;
        // Points are skipped; whatever the answer, this run returns false, since the conflict ends
        // it.
        EXPECT_FALSE(publish(*doc, &progress, conflict, false, PublishAuto, PublishSkip, PublishAuto, PublishAuto,
                             hooks));
        ASSERT_EQ(conflict.questions.size(), 1u) << conflict.all();
        EXPECT_EQ(conflict.questions[0],
                  "Map was updated by other user, would you like to load most recent version from server?");
        // Neither answer saves the document to disk.
        EXPECT_EQ(readAll(QString::fromStdString(doc->documentPath())), onDisk) << "never saved";
        if (c.reloads) {
            EXPECT_EQ(refreshed, 1);
            // Yes loads the server version as one undoable step labelled "Update from server".
            ASSERT_EQ(doc->undoStack().undoCount(), steps + 1);
            EXPECT_EQ(doc->undoStack().undoLabel(), "Update from server");
            EXPECT_EQ(doc->info().name, "Renamed elsewhere");
            EXPECT_EQ(doc->info().revision, theirRevision);
            EXPECT_EQ(doc->points().size(), 6u);

            // Undo brings back what the user had, over the revision now on the server:
            // publishing it again goes through without another question.
            ASSERT_TRUE(doc->OnEditUndo());
            EXPECT_EQ(doc->info().description, "Edited here");
            EXPECT_EQ(doc->info().name, QString("Conflict Yes"));
            EXPECT_EQ(doc->info().revision, theirRevision);
            RecordingPrompt again;
            ASSERT_TRUE(publishAuto(*doc, again)) << again.all();
            EXPECT_TRUE(again.questions.empty()) << again.all();
            EXPECT_EQ(serverRecord(doc->info().id).description, "Edited here");
        } else {
            // No refreshes nothing, adds no undo step and keeps the local edit.
            EXPECT_EQ(refreshed, 0);
            EXPECT_EQ(doc->Signature(), signature);
            EXPECT_EQ(doc->undoStack().undoCount(), steps);
            EXPECT_EQ(doc->info().description, "Edited here");
        }
    }
}

TEST_F(PublishTest, ChecksStopPublishingBeforeTheServerIsAsked)
{
    struct Case {
        const char *name;
        std::function<void(CVelmDoc &)> prepare;
        bool batch;
        std::function<bool(CVelmDoc &)> editProperties;
        std::string message;
    };
    // The three field messages in the order name, description, keywords, each ending with a
    // newline.
    const std::string missing =
        "Map name must be specified\nMap description must be specified\nMap keywords must be specified\n";
    // Each case prepares a check to fail, with the batch flag, an optional properties hook and the
    // single warning expected.
    const Case cases[] = {
        {"map of another server", [](CVelmDoc &d) { d.setServerPath("maps.example.com"); }, false, {},
         "Cannot update map on 127.0.0.1 this map belongs to maps.example.com"},
        {"too few points",
         [](CVelmDoc &d) {
             // Removes points from the front until four remain, one fewer than the five the check
             // needs.
             while (d.points().size() > 4)
                 d.points().removeAt(0);
             d.SetModifiedFlag(true);
         },
         false, {}, "Not enough points (4), need at least 5"},
        {"fields missing in batch", [](CVelmDoc &d) { d.info().name.clear(), d.info().description.clear(),
                                                       d.info().keywords.clear(); },
         true, [](CVelmDoc &) { return true; }, missing},
        {"properties cancelled", [](CVelmDoc &d) { d.info().keywords.clear(); }, false,
         [](CVelmDoc &) { return false; }, "Map keywords must be specified\n"},
        {"no properties dialog", [](CVelmDoc &d) { d.info().description.clear(); }, false, {},
         "Map description must be specified\n"},
        // A map of online tiles whose tiles were never made has nothing to show.
        {"geo version without tiles", [](CVelmDoc &d) { d.info().tileSource = 13; }, false, {},
         "The map's tiles are not made yet: create the map in design mode before publishing it"},
        // What a run that stopped under an older version left: an empty archive with
        // its size recorded.
        {"geo version with an empty archive",
         [](CVelmDoc &d) {
             // Writes an archive with no entries at the picture's tiles path and records its size,
             // so the size on record matches the file yet the archive holds no tiles.
             ZipWriter zip;
             ASSERT_EQ(zip.create(d.picturePath() + ".tiles"), ZipResult::Ok);
             ASSERT_EQ(zip.close(), ZipResult::Ok);
             d.info().tileSource = 13;
             d.info().tilesSize = int(QFileInfo(QString::fromStdString(d.picturePath() + ".tiles")).size());
         },
         false, {}, "The map's tile archive {archive} is not complete: make the map again before publishing it"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = newMap(QString("Check ") + c.name);
        c.prepare(*doc);
        const qsizetype before = logSize();
        RecordingPrompt prompt;
        PublishHooks hooks;
        hooks.editProperties = c.editProperties;
        CPgTaskProgress progress;
        // All four part modes are 0 here, so only the checks decide the outcome.
        EXPECT_FALSE(publish(*doc, &progress, prompt, c.batch, 0, 0, 0, 0, hooks));
        // Exactly one warning per case, so each check stops the run on its own.
        ASSERT_EQ(prompt.warnings.size(), 1u) << prompt.all();
        std::string message = c.message;
        if (const auto at = message.find("{archive}"); at != std::string::npos)
            message.replace(at, 9, doc->picturePath() + ".tiles");
        EXPECT_EQ(prompt.warnings[0], message);
        EXPECT_TRUE(doc->info().id.isEmpty());
        // No request with an action reached the server, and the map got no ID: every check ran
        // before the server was asked.
        EXPECT_EQ(countLines(requestsSince(before), "action="), 0);
    }

    // Filled in by the properties: publishing goes on without checking them again.
    auto doc = newMap("Check filled", false);
    PublishHooks hooks;
    // The hook fills in only the name; description and keywords remain empty, yet the publication
    // goes on.
    hooks.editProperties = [](CVelmDoc &d) {
        d.info().name = "Filled in";
        return true;
    };
    RecordingPrompt prompt;
    CPgTaskProgress progress;
    EXPECT_TRUE(publish(*doc, &progress, prompt, false, 0, 0, PublishSkip, PublishSkip, hooks)) << prompt.all();
    // The missing-fields message was still shown once, before the properties hook ran.
    EXPECT_TRUE(prompt.saw(missing));
    EXPECT_EQ(serverRecord(doc->info().id).name, "Filled in");
}

TEST_F(PublishTest, CalibrationWarningStopsOnlyOnNo)
{
    struct Case {
        const char *name;
        UserPrompt::Answer answer;
        bool published;
    };
    // None stands for a run nobody answers; it goes on like Yes, and only No stops the
    // publication.
    for (const Case c : {Case{"Rough No", UserPrompt::Answer::No, false},
                         Case{"Rough Unattended", UserPrompt::Answer::None, true},
                         Case{"Rough Yes", UserPrompt::Answer::Yes, true}}) {
        SCOPED_TRACE(c.name);
        auto doc = newMap(c.name);
        // One point placed 60 pixels off: the fit passes with a warning.
        doc->points().edit(2).x += 60;
        doc->SetModifiedFlag(true);
        std::string warning;
        // ValidateCalibration succeeds while filling in a warning: that is the case the question
        // is asked for.
        ASSERT_TRUE(doc->ValidateCalibration(warning)) << warning;
        ASSERT_FALSE(warning.empty()) << doc->SummaryLine();

        RecordingPrompt prompt;
        prompt.answer = c.answer;
        CPgTaskProgress progress;
        EXPECT_EQ(publish(*doc, &progress, prompt, false, 0, 0, PublishSkip, PublishSkip), c.published)
            << prompt.all();
        ASSERT_FALSE(prompt.questions.empty());
        // The question is the calibration warning followed by "\nWould you like to continue?".
        EXPECT_EQ(prompt.questions[0], warning + "\nWould you like to continue?");
        // A stopped publication never reached the server, so the map has no ID.
        EXPECT_EQ(doc->info().id.isEmpty(), !c.published);
    }
}

TEST_F(PublishTest, AllPartsSkippedStillSavesAndKeepsAVersionCopy)
{
    auto doc = newMap("Skip Everything");
    RecordingPrompt prompt;
    ASSERT_TRUE(publishAuto(*doc, prompt)) << prompt.all();
    const qint64 revision = doc->info().revision;
    // Both the record and the points change locally, yet every part is skipped below.
    doc->info().name = "Skip Everything Renamed";
    doc->points().edit(0).y += 2;
    doc->SetModifiedFlag(true);

    const qsizetype before = logSize();
    CPgTaskProgress progress;
    ASSERT_TRUE(publish(*doc, &progress, prompt, false, PublishSkip, PublishSkip, PublishSkip, PublishSkip))
        << prompt.all() << progress.errorText();
    const QStringList log = requestsSince(before);
    // None of the record update, points overwrite, add, existence check or picture uploads is
    // sent.
    for (const char *action : {"UPDATEMAP", "OVERWRITEPOINTS", "ADDMAP", "exist.php", "name=/maps9/"})
        EXPECT_EQ(countLines(log, action), 0) << action << "\n" << log.join('\n').toStdString();
    // The dated copy is still uploaded, once.
    EXPECT_EQ(countLines(log, "&name=maps/data/"), 1);
    EXPECT_EQ(doc->info().revision, revision);
    // The server keeps the old name, since the record was not sent.
    EXPECT_EQ(serverRecord(doc->info().id).name, "Skip Everything") << "the record was not sent";
    // The message uses the local, renamed name.
    EXPECT_TRUE(prompt.saw("Map 'Skip Everything Renamed' (ID:" + doc->info().id.toStdString() + ") updated"));
    CVelmDoc reopened;
    RecordingPrompt openPrompt;
    ASSERT_TRUE(reopened.OnOpenDocument(doc->documentPath(), openPrompt));
    EXPECT_EQ(reopened.info().name, "Skip Everything Renamed");
    // The renamed document was saved, and it no longer needs a server update.
    EXPECT_EQ(reopened.needServerUpdate(), 0);
}

TEST_F(PublishTest, LockedPointsStayLocalAndUnlockingSendsTheRecordFirst)
{
    auto doc = newMap("Locked Points");
    RecordingPrompt prompt;
    ASSERT_TRUE(publishAuto(*doc, prompt)) << prompt.all();
    const qint64 pointsRevision = doc->info().pointsRevision;

    // With the lock set, the points changed here remain local.
    doc->info().pointsLock = PointsLockLocked;
    doc->points().edit(1).x += 4;
    doc->SetModifiedFlag(true);
    qsizetype before = logSize();
    RecordingPrompt locked;
    ASSERT_TRUE(publishAuto(*doc, locked)) << locked.all();
    QStringList log = requestsSince(before);
    // Locked points are reported as an information line, and no overwrite is sent.
    EXPECT_TRUE(locked.saw("I did not try to update points, they are locked")) << locked.all();
    EXPECT_EQ(countLines(log, "OVERWRITEPOINTS"), 0) << log.join('\n').toStdString();
    const MapInfo server = serverRecord(doc->info().id);
    EXPECT_EQ(server.pointsLock, PointsLockLocked);
    // The server's record shows the lock while keeping the earlier points revision.
    EXPECT_EQ(server.pointsRevision, pointsRevision);

    // Unlocked again: the server would refuse the points (423) while its record says
    // locked, so the record goes up before them.
    doc->info().pointsLock = PointsLockUnlocked;
    doc->SetModifiedFlag(true);
    before = logSize();
    RecordingPrompt unlocked;
    ASSERT_TRUE(publishAuto(*doc, unlocked)) << unlocked.all();
    log = requestsSince(before);
    // Finds the first UPDATEMAP line and the last OVERWRITEPOINTS line.
    int firstUpdate = -1, points = -1;
    for (int i = 0; i < log.size(); ++i) {
        if (firstUpdate < 0 && log[i].contains("action=UPDATEMAP"))
            firstUpdate = i;
        if (log[i].contains("action=OVERWRITEPOINTS"))
            points = i;
    }
    ASSERT_GE(firstUpdate, 0) << log.join('\n').toStdString();
    EXPECT_LT(firstUpdate, points);
    // The record is sent twice in this run, the first time before the points.
    EXPECT_EQ(countLines(log, "action=UPDATEMAP"), 2);
    EXPECT_GT(serverRecord(doc->info().id).pointsRevision, pointsRevision);
}

TEST_F(PublishTest, ReplacingAnOlderMapRepointsItAndItsChain)
{
    // The seeded maps, lowest ID first: a chain C -> B -> A (each names the map it
    // followed), and D, which also names A but comes before it in the backward walk.
    RecordingPrompt prompt;
    std::vector<MapInfo> maps;
    ASSERT_TRUE(fetchCatalog(true, maps, prompt)) << prompt.all();
    std::vector<QString> seeded;
    // Only the owner's maps with names starting "Seed", in catalog order.
    for (const MapInfo &m : maps)
        if (m.creatorId == QString::number(kOwner) && m.name.startsWith("Seed"))
            seeded.push_back(m.id);
    ASSERT_EQ(seeded.size(), size_t(kSeededMaps));
    const QString c = seeded[0], b = seeded[1], a = seeded[2], d = seeded[3];
    // Sends a record holding only an ID, the map it follows and the owner, with no revision to
    // compare.
    const auto pointTo = [](const QString &id, const QString &target) {
        MapInfo record;
        record.id = id;
        record.upgradeId = target;
        record.userId = QString::number(kOwner);
        TiXmlDocument body, reply;
        ServerRequest r = serverActions::updateMap("127.0.0.1", record, std::nullopt, body);
        return r.send(body, reply);
    };
    ASSERT_TRUE(pointTo(b, a));
    ASSERT_TRUE(pointTo(c, b));
    ASSERT_TRUE(pointTo(d, a));

    auto doc = newMap("Replacement");
    // A leading "-" marks a replacement still to be sent: after publishing, the field is empty,
    // and the next publication sends no extra update.
    doc->info().upgradeId = "-" + a;
    ASSERT_TRUE(publishAuto(*doc, prompt)) << prompt.all();
    const QString id = doc->info().id;
    EXPECT_TRUE(doc->info().upgradeId.isEmpty());

    ASSERT_TRUE(fetchCatalog(false, maps, prompt)) << prompt.all();
    std::map<QString, std::string> upgrade;
    for (const MapInfo &m : maps)
        upgrade[m.id] = m.upgradeId.toStdString();
    // The replaced map and every map of its chain that was reached now name the new map.
    EXPECT_EQ(upgrade[a], id.toStdString());
    EXPECT_EQ(upgrade[b], id.toStdString());
    EXPECT_EQ(upgrade[c], id.toStdString());
    // D still names A, since it came before A in the walk and was not reached after A was
    // re-pointed.
    EXPECT_EQ(upgrade[d], a.toStdString()) << "walked before the map it names was re-pointed";

    // Sent once: the next publication re-points nothing.
    const qsizetype before = logSize();
    doc->info().description = "Second edition";
    ASSERT_TRUE(publishAuto(*doc, prompt)) << prompt.all();
    // A single UPDATEMAP, the record itself: nothing is re-pointed again.
    EXPECT_EQ(countLines(requestsSince(before), "action=UPDATEMAP"), 1);
}

TEST_F(PublishTest, StoppedPyramidIsNeverUploaded)
{
    auto doc = newMap("Stopped Pyramid");
    RecordingPrompt prompt;
    CPgTaskProgress progress;
    // Stopping before the run lets the map be added and then stops the pyramid build.
    progress.stop();
    EXPECT_FALSE(publish(*doc, &progress, prompt, false, 0, 0, 0, 0)) << prompt.all();
    ASSERT_FALSE(doc->info().id.isEmpty()) << "added before the files";
    const std::string tiles = pathOf(doc->info().pictureUrl) + ".tiles";
    EXPECT_FALSE(fetch(tiles)) << "no archive on the upload host";
    // The stopped build leaves no partial archive on disk, so the next run rebuilds it fully.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(doc->picturePath() + ".tiles")));
    // The document still needs a server update, which leads the next run to finish the job.
    EXPECT_NE(doc->needServerUpdate(), 0);

    // The next run makes the whole pyramid and sends it.
    RecordingPrompt again;
    ASSERT_TRUE(publishAuto(*doc, again)) << again.all();
    const auto served = fetch(tiles);
    ASSERT_TRUE(served);
    EXPECT_EQ(QByteArray::fromStdString(*served), readAll(QString::fromStdString(doc->picturePath() + ".tiles")));
}

TEST_F(PublishTest, FailedVersionCopyIsReportedAndPublishingSucceeds)
{
    // A name beginning with "Topo" keeps elevation data out of this map: its upload
    // would need the upload host too.
    auto doc = newMap("Topo map without version copy");
    Deployment d = deployment();
    // A wrong upload password makes every upload fail while map requests still succeed.
    d.uploadPassword = "not-the-password";
    setDeployment(d);
    RecordingPrompt prompt;
    CPgTaskProgress progress;
    // Pictures and thumbnail are skipped; only the dated copy needs the upload host, and its
    // failure is reported without failing the publication.
    EXPECT_TRUE(publish(*doc, &progress, prompt, false, 0, 0, PublishSkip, PublishSkip)) << prompt.all();
    EXPECT_TRUE(prompt.saw("Failed to update server version control system")) << prompt.all();
    EXPECT_FALSE(doc->info().id.isEmpty());
    // The document was still saved with its new ID.
    EXPECT_EQ(doc->needServerUpdate(), 0);

    // The image part needs the upload host: without it publishing stops there.
    doc->setNeedPictureUpdate(1);
    RecordingPrompt images;
    CPgTaskProgress imageProgress;
    EXPECT_FALSE(publish(*doc, &imageProgress, images, false, 0, 0, 0, 0));
    EXPECT_FALSE(imageProgress.errorText().empty());
    EXPECT_EQ(doc->needPictureUpdate(), 1);
}

TEST_F(PublishTest, AddressesThatNameNoFileStopTheUpload)
{
    auto doc = newMap("Odd Addresses");
    RecordingPrompt prompt;
    ASSERT_TRUE(publishAuto(*doc, prompt)) << prompt.all();
    const MapInfo published = copyWithRevisions(doc->info());

    struct Case {
        QString pictureUrl, thumbnailUrl;
        int imageMode, thumbMode;
        std::string error; // empty: published
    };
    const QString host = QString::fromStdString(g_server->base()).mid(7); // without "http://"
    // Cases: an address with no host, a host with a blank, a thumbnail with an ftp scheme, two
    // empty addresses whose parts are skipped, and an address without a scheme sent with the
    // picture forced.
    const Case cases[] = {
        {"http://", published.thumbnailUrl, PublishAuto, PublishAuto, "Bad map image URL"},
        {"http://bad host/x.jpg", published.thumbnailUrl, PublishAuto, PublishAuto, "Bad map image URL"},
        {published.pictureUrl, "ftp://127.0.0.1/t.jpg", PublishAuto, PublishAuto, "Bad map thumb URL"},
        {"http://", "http://", PublishSkip, PublishSkip, ""},
        // An address stored without its scheme names the same file.
        {host + "/maps9/map" + published.id + ".jpg", published.thumbnailUrl, PublishForce, PublishAuto, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pictureUrl.toStdString() + " " + c.thumbnailUrl.toStdString());
        doc->info().pictureUrl = c.pictureUrl;
        doc->info().thumbnailUrl = c.thumbnailUrl;
        RecordingPrompt p;
        CPgTaskProgress progress;
        const bool ok = publish(*doc, &progress, p, false, PublishSkip, PublishSkip, c.imageMode, c.thumbMode);
        EXPECT_EQ(ok, c.error.empty()) << p.all() << progress.errorText();
        // The error text must match exactly; an empty one means the case published.
        EXPECT_EQ(progress.errorText(), c.error);
    }
}

TEST_F(PublishTest, MapWithoutElevationDataTellsTheServerItsDataIsGone)
{
    auto doc = newMap("Former Elevation");
    RecordingPrompt prompt;
    ASSERT_TRUE(publishAuto(*doc, prompt)) << prompt.all();

    // The server still holds elevation data of an earlier publication.
    MapInfo record = serverRecord(doc->info().id);
    // Revision 1 is written straight into the server's record, as an earlier publication with
    // elevation data would have left it.
    record.elevationRevision = 1;
    TiXmlDocument body, reply;
    ServerRequest r = serverActions::updateMap("127.0.0.1", record, record.revision, body);
    ASSERT_TRUE(r.send(body, reply)) << r.errorText();
    ASSERT_NE(serverRecord(doc->info().id).elevationRevision, 0);
    // Synchronising copies the server's nonzero elevation revision into the document, so both
    // sides report elevation data.
    EXPECT_EQ(synchronizeWithServer(*doc, prompt), SyncResult::UpToDate) << prompt.all();
    ASSERT_NE(doc->info().elevationRevision, 0);

    // This publication carries no elevation data, so the revision goes back to 0 in the document
    // and on the server.
    ASSERT_TRUE(publishAuto(*doc, prompt)) << prompt.all();
    EXPECT_EQ(doc->info().elevationRevision, 0);
    EXPECT_EQ(serverRecord(doc->info().id).elevationRevision, 0);
}

TEST_F(PublishTest, ElevationFileIsMadeInTheTaskAndUploadedOnceBesideThePicture)
{
    auto doc = newMap("Glacier Valley");
    ASSERT_TRUE(ElevationAllowed(*doc));
    // The local elevation file does not exist before publishing; the publication must create it.
    const std::string cache = ElevationCachePath(*doc);
    ASSERT_FALSE(QFileInfo::exists(QString::fromStdString(cache)));
    RecordingPrompt prompt;
    qsizetype before = logSize();
    ASSERT_TRUE(publishAuto(*doc, prompt)) << prompt.all();
    QStringList log = requestsSince(before);
    const QString id = doc->info().id;
    const std::string remote = "/maps9/map" + id.toStdString() + ".ele";

    // Built from the tiles by the publication, and uploaded under the picture's name
    // with ".ele".
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(cache)));
    // Exactly one upload of that file, identified by its MD5 and by the picture's remote name with
    // ".ele".
    EXPECT_EQ(countLines(log, "uploada.php?hash=" + uploadedHash(cache) + "&name=" + QString::fromStdString(remote)), 1)
        << log.join('\n').toStdString();
    // Made on a grid of its own: the document's grid and contours, which the picture
    // view may be drawing while the task runs, are left as they were.
    EXPECT_EQ(doc->elevationGrid(), nullptr);
    EXPECT_TRUE(doc->contourSet().contours.empty());
    const auto served = fetch(remote);
    ASSERT_TRUE(served);
    const QString copy = m_dir.filePath("served.ele");
    {
        QFile f(copy);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(*served));
    }
    ElevationGrid uploaded, local;
    ASSERT_TRUE(uploaded.LoadCache(copy.toStdString(), prompt)) << prompt.all();
    ASSERT_TRUE(local.LoadCache(cache, prompt)) << prompt.all();
    EXPECT_FALSE(local.samples.empty());
    // Same bounds and same samples: the uploaded file is the one built locally.
    EXPECT_EQ(uploaded.minCol, local.minCol);
    EXPECT_EQ(uploaded.maxRow, local.maxRow);
    EXPECT_EQ(uploaded.samples, local.samples);

    // The update that carried it gave its revision to the elevation data.
    EXPECT_GT(doc->info().elevationRevision, 1);
    EXPECT_EQ(serverRecord(id).elevationRevision, doc->info().elevationRevision);

    // Published once: the next publication leaves it alone.
    before = logSize();
    ASSERT_TRUE(publishAuto(*doc, prompt)) << prompt.all();
    log = requestsSince(before);
    // A second publication sends no elevation request and keeps the revision.
    EXPECT_EQ(countLines(log, ".ele"), 0) << log.join('\n').toStdString();
    EXPECT_NE(doc->info().elevationRevision, 0);
}

TEST_F(PublishTest, ServerUpdateTaskPublishesTheDocumentOnItsWorker)
{
    auto doc = newMap("Task Map");
    RecordingPrompt prompt;
    // The task wraps the whole publication of one document, reporting through the same prompt.
    VelmServerUpdateTask task(*doc, prompt);
    EXPECT_EQ(task.title(), "Updating Server...");
    EXPECT_FALSE(task.hasLog());
    // Runs the task to completion on this thread while collecting the notices it posts.
    SynchronousTaskRun run = runTaskSynchronously(task);
    EXPECT_TRUE(task.succeeded()) << prompt.all() << task.progress().errorText();
    EXPECT_FALSE(doc->info().id.isEmpty());
    bool adding = false;
    // One notice with status "Adding map" shows the add step reported progress.
    for (const TaskNotice &n : run.notices)
        adding |= n.state.status == "Adding map";
    EXPECT_TRUE(adding);
}

} // namespace

namespace {

// Makes the development server fail its next request(s) of `action` (see its README).
void injectFault(const std::string &action, const std::string &kind, int count = 1)
{
    // POSTs to the server's fault endpoint, naming the action, the kind of reply and how many
    // requests it affects; failure is fatal for the calling test.
    HttpRequest request;
    request.host = "127.0.0.1";
    request.port = g_server->port();
    request.verb = "POST";
    request.target = "/test/map-fault?action=" + action + "&reply=" + kind + "&count=" + std::to_string(count);
    const HttpResult result = HttpExchange::perform(request);
    ASSERT_TRUE(result.ok && result.status == 200) << result.error << result.body;
}

// Action "all" with reply "none" ends every fault injected so far.
void clearFaults() { injectFault("all", "none"); }

// The maps of the server with this picture hash.
int mapsWithHash(const QString &hash)
{
    CVelmDoc probe;
    probe.info().hashCode = hash;
    TiXmlDocument body, reply;
    // Asks the server for every map with this picture hash; the second argument is left empty.
    ServerRequest request = serverActions::downloadMapsInfo("127.0.0.1", std::string(), hash.toStdString(), body);
    // -1 when the request fails or the reply has no root; otherwise the number of "map" elements.
    if (!request.send(body, reply) || !reply.RootElement())
        return -1;
    int n = 0;
    for (const TiXmlElement *m = reply.RootElement()->FirstChildElement("map"); m; m = m->NextSiblingElement("map"))
        ++n;
    return n;
}

} // namespace

TEST_F(PublishTest, LookUpWithoutAnAnswerKeepsTheMapsIdAndRevisions)
{
    auto doc = newMap("Keeps Its Id");
    RecordingPrompt prompt;
    ASSERT_TRUE(publishAuto(*doc, prompt)) << prompt.all();
    const MapInfo published = copyWithRevisions(doc->info());

    struct Case {
        const char *name;
        std::function<void()> breakServer;
    };
    // Three ways a lookup gets no answer: a closed port, an error reply to DOWNLOADMAPSINFO, and
    // that reply cut off.
    const Case cases[] = {
        {"server down", [] { serverSettings().port = velm::testing::closedLoopbackPort(); }},
        {"error reply", [] { injectFault("DOWNLOADMAPSINFO", "error"); }},
        {"reply cut off", [] { injectFault("DOWNLOADMAPSINFO", "drop"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each failure is tried in the normal and the quiet mode; the failure is set up anew each
        // pass, since both are undone right after.
        for (const bool quiet : {false, true}) {
            c.breakServer();
            SyncOptions options;
            options.quietWhenUnreachable = quiet;
            RecordingPrompt sync;
            // Every case is Unreachable, never an answer about the map itself.
            EXPECT_EQ(synchronizeWithServer(*doc, sync, options), SyncResult::Unreachable) << sync.all();
            serverSettings().port = g_server->port();
            clearFaults();
            // The ID and both revisions stay as published, so a missing answer is never read as a
            // deleted map.
            EXPECT_EQ(doc->info().id, published.id);
            EXPECT_EQ(doc->info().revision, published.revision);
            EXPECT_EQ(doc->info().pointsRevision, published.pointsRevision);
            EXPECT_FALSE(sync.all().find("deleted by administrator") != std::string::npos) << sync.all();
        }
    }
    // The next publication updates the same map: nothing is added twice.
    doc->info().description = "Still the same map";
    doc->SetModifiedFlag(true);
    const qsizetype before = logSize();
    ASSERT_TRUE(publishAuto(*doc, prompt)) << prompt.all();
    EXPECT_EQ(countLines(requestsSince(before), "ADDMAP"), 0);
    EXPECT_EQ(doc->info().id, published.id);
    // One map on the server with this picture: the map was not added twice.
    EXPECT_EQ(mapsWithHash(doc->info().hashCode), 1);
}

TEST_F(PublishTest, InterruptedFirstPublicationIsFinishedByTheNextOne)
{
    struct Case {
        const char *name;
        const char *action;
        const char *fault;
    };
    // The first publication stops after the add, during the uploads, or after the points upload.
    const Case cases[] = {
        {"Cut After Adding", "ADDMAP", "cut-after"},
        {"Cut During Uploads", "upload", "drop"},
        {"Cut After Points", "OVERWRITEPOINTS", "cut-after"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = newMap(c.name);
        const QByteArray saved = readAll(QString::fromStdString(doc->documentPath()));
        injectFault(c.action, c.fault);
        RecordingPrompt failing;
        EXPECT_FALSE(publishAuto(*doc, failing));
        clearFaults();
        // The document on disk is unchanged because it is saved only at the end, so the map's ID
        // never reached it.
        EXPECT_EQ(readAll(QString::fromStdString(doc->documentPath())), saved) << "saved only at the end";

        // The program is started again on the same file.
        CVelmDoc again;
        RecordingPrompt prompt;
        ASSERT_TRUE(again.OnOpenDocument(doc->documentPath(), prompt)) << prompt.all();
        // Reopened from disk, the document has no ID, as after a restart.
        ASSERT_TRUE(again.info().id.isEmpty());
        // Synchronising finds the map by its picture hash, fills in its ID and reports that it
        // still needs publishing.
        ASSERT_EQ(synchronizeWithServer(again, prompt), SyncResult::NeedsPublishing) << prompt.all();
        again.setNeedServerUpdate(1);
        const QString id = again.info().id;
        ASSERT_FALSE(id.isEmpty()) << "found by its picture";
        const qsizetype before = logSize();
        ASSERT_TRUE(publishAuto(again, prompt)) << prompt.all();
        const QStringList log = requestsSince(before);
        // The next publication finishes the existing map: no second add and no conflict question.
        EXPECT_EQ(countLines(log, "ADDMAP"), 0) << log.join('\n').toStdString();
        EXPECT_FALSE(prompt.saw("Map was updated by other user, would you like to load most recent version from "
                                "server?"));
        EXPECT_EQ(again.info().id, id);
        EXPECT_EQ(mapsWithHash(again.info().hashCode), 1);

        // Everything is there, the archive's size in the map's record included.
        const MapInfo record = serverRecord(id);
        const QString archive = QString::fromStdString(again.picturePath()) + ".tiles";
        // The record holds the archive's actual size, and the served archive matches the local
        // one.
        EXPECT_EQ(record.tilesSize, QFileInfo(archive).size());
        const auto served = fetch(pathOf(record.pictureUrl) + ".tiles");
        ASSERT_TRUE(served);
        EXPECT_EQ(QByteArray::fromStdString(*served), readAll(archive));
        TiePointSet points;
        // All six points are on the server.
        ASSERT_TRUE(downloadPoints(again, points, prompt));
        EXPECT_EQ(points.size(), 6u);
        CVelmDoc reopened;
        ASSERT_TRUE(reopened.OnOpenDocument(again.documentPath(), prompt));
        EXPECT_EQ(reopened.info().id, id);
    }
}

TEST_F(PublishTest, LostAnswerToAnUpdateIsNotTakenForAnotherUsersChange)
{
    for (const char *action : {"OVERWRITEPOINTS", "UPDATEMAP"}) {
        SCOPED_TRACE(action);
        auto doc = newMap(QString("Lost Answer ") + action);
        RecordingPrompt prompt;
        ASSERT_TRUE(publishAuto(*doc, prompt)) << prompt.all();
        doc->info().description = "Changed before the cut";
        doc->points().edit(1).x += 5;
        doc->SetModifiedFlag(true);
        // The server applies the request but the answer is lost, so the client fails after the
        // change was made.
        injectFault(action, "cut-after");
        EXPECT_FALSE(publishAuto(*doc, prompt));
        clearFaults();

        RecordingPrompt again;
        // Answering Yes would reload the server's version; the test expects no question at all.
        again.answer = UserPrompt::Answer::Yes;
        ASSERT_TRUE(publishAuto(*doc, again)) << again.all();
        EXPECT_TRUE(again.questions.empty()) << again.all();
        // The local change reached the server and the document was not replaced.
        EXPECT_EQ(serverRecord(doc->info().id).description, "Changed before the cut");
        EXPECT_EQ(doc->info().description, "Changed before the cut");
    }
}

TEST_F(PublishTest, CopyOfAnotherUsersMapUploadsNothing)
{
    auto doc = newMap("Owned Elsewhere");
    RecordingPrompt prompt;
    ASSERT_TRUE(publishAuto(*doc, prompt)) << prompt.all();
    const std::string picture = pathOf(doc->info().pictureUrl);
    const ino_t pictureFile = storedFile(picture), tilesFile = storedFile(picture + ".tiles");
    const qint64 pointsRevision = doc->info().pointsRevision;

    // The second user publishes the same document, with every part changed.
    currentIdentity().userId = velm::testing::kSecondUserId;
    currentIdentity().email = "other@example.org";
    CVelmDoc &copy = *doc;
    copy.points().edit(0).x += 9;
    copy.SetModifiedFlag(true);
    copy.setNeedPictureUpdate(1);
    copy.setNeedThumbUpdate(1);
    const qsizetype before = logSize();
    RecordingPrompt intruder;
    CPgTaskProgress progress;
    // Every part forced, yet the access check stops the run first.
    EXPECT_FALSE(publish(copy, &progress, intruder, false, PublishForce, PublishForce, PublishForce, PublishForce));
    EXPECT_TRUE(intruder.saw("You do not have access rights to this map")) << intruder.all();
    const QStringList log = requestsSince(before);
    // Nothing is uploaded and no map request is sent, so stored files and points revision stay the
    // same.
    for (const char *request : {"uploada.php", "OVERWRITEPOINTS", "UPDATEMAP", "ADDMAP"})
        EXPECT_EQ(countLines(log, request), 0) << request << "\n" << log.join('\n').toStdString();
    EXPECT_EQ(storedFile(picture), pictureFile);
    EXPECT_EQ(storedFile(picture + ".tiles"), tilesFile);
    EXPECT_EQ(serverRecord(doc->info().id).pointsRevision, pointsRevision);
}

TEST_F(PublishTest, PictureNamesAreCheckedBeforeTheMapIsAdded)
{
    // A blank in the extension cannot be part of a published address.
    auto doc = newMap("Odd Extension");
    // An extension with a blank, "j pg", is not accepted in a published address.
    const QString odd = m_dir.filePath("Spaced.j pg");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(doc->picturePath()), odd));
    CVelmDoc blank;
    RecordingPrompt prompt;
    ASSERT_TRUE(blank.OnOpenDocument(odd.toStdString(), prompt)) << prompt.all();
    // The copy takes the original document's points and fields, so only the picture's name
    // differs.
    blank.points() = doc->points();
    blank.info() = doc->info();
    blank.SetModifiedFlag(true);
    ASSERT_TRUE(blank.OnSaveDocument(m_dir.filePath("Odd Extension 2.velm").toStdString(), prompt)) << prompt.all();
    const qsizetype before = logSize();
    CPgTaskProgress progress;
    EXPECT_FALSE(publish(blank, &progress, prompt, false, PublishAuto, PublishAuto, PublishAuto, PublishAuto));
    // The picture address is rejected before any map request, so no map is added and no ID set.
    EXPECT_EQ(progress.errorText(), "Bad map image URL");
    EXPECT_EQ(countLines(requestsSince(before), "action="), 0) << "no map was added";
    EXPECT_TRUE(blank.info().id.isEmpty());

    // A letter outside ASCII is published under an address that serves the picture.
    const QString accented = m_dir.filePath("Accented.jpé");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(doc->picturePath()), accented));
    CVelmDoc map;
    ASSERT_TRUE(map.OnOpenDocument(accented.toStdString(), prompt)) << prompt.all();
    map.points() = doc->points();
    map.info() = doc->info();
    map.info().name = "Accented";
    map.SetModifiedFlag(true);
    ASSERT_TRUE(map.OnSaveDocument(m_dir.filePath("Accented.velm").toStdString(), prompt)) << prompt.all();
    ASSERT_TRUE(publishAuto(map, prompt)) << prompt.all();
    ASSERT_TRUE(map.info().pictureUrl.endsWith(QString::fromUtf8(".jpé")));
    // FullyEncoded percent-encodes the non-ASCII letter in the path, giving a request target the
    // server can resolve.
    const std::string encoded = QUrl(map.info().pictureUrl).path(QUrl::FullyEncoded).toStdString();
    const auto served = fetch(encoded);
    ASSERT_TRUE(served) << encoded;
    EXPECT_EQ(QByteArray::fromStdString(*served), readAll(accented));
}

TEST_F(PublishTest, ElevationThatCannotBeMadeIsOneMessageAndOnlyWhenAskedFor)
{
    for (const int shown : {0, 1}) {
        SCOPED_TRACE(shown ? "elevation shown" : "elevation never switched on");
        auto doc = newMap(shown ? "No Tiles Shown" : "No Tiles");
        // Two degrees north, where the server has no elevation tile.
        for (size_t i = 0; i < doc->points().size(); ++i)
            doc->points().edit(i).lat += 2;
        doc->SetModifiedFlag(true);
        // The display setting is reset before the assertion so that a failing case does not leave
        // it on for later tests.
        displaySettings().showElevation = shown;
        RecordingPrompt prompt;
        CPgTaskProgress progress;
        const bool ok = publish(*doc, &progress, prompt, false, PublishAuto, PublishAuto, PublishAuto, PublishAuto);
        displaySettings().showElevation = 0;
        ASSERT_TRUE(ok) << prompt.all() << progress.errorText();
        EXPECT_TRUE(prompt.warnings.empty()) << prompt.all();
        // Only when elevation is shown does the failure give an error text, and it never raises a
        // warning; the publication succeeds either way.
        EXPECT_EQ(progress.errorText(), shown ? "Cannot load elevation data\nFailed to download srtm data" : "");
        EXPECT_EQ(doc->info().elevationRevision, 0);
    }
}

// The catalogue cache, its order and filter, and the document operations against the
// server, run against the real development server on loopback.

#include "model/VelmDoc.h"
#include "platform/Deployment.h"
#include "platform/HttpExchange.h"
#include "platform/Identity.h"
#include "platform/UserPrompt.h"
#include "server/CatalogOrder.h"
#include "server/MapCatalogCache.h"
#include "server/MapInfo.h"
#include "server/ServerActions.h"
#include "server/ServerCatalog.h"
#include "server/ServerSettings.h"
#include "support/LoopbackDevServer.h"
#include "support/VelmProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <memory>

using namespace velm;
using velm::testing::LoopbackDevServer;

namespace {

// Records every warning and information text in the order they arrive, so tests can check exact
// messages afterwards. Every question is answered No, so code that asks the user for a choice
// takes its No path instead of blocking.
struct RecordingPrompt : UserPrompt {
    std::vector<std::string> warnings, infos;
    void warn(const std::string &t) override { warnings.push_back(t); }
    void inform(const std::string &t) override { infos.push_back(t); }
    Answer ask(const std::string &) override { return Answer::No; }
    // Looks through both lists for a whole-text match. A substring or a message with different
    // punctuation does not count, so the expected texts in the tests are written out in full.
    bool saw(const std::string &t) const
    {
        for (const auto *list : {&warnings, &infos})
            for (const auto &x : *list)
                if (x == t)
                    return true;
        return false;
    }
};

// These IDs are compared with the catalogue's creatorId and userId fields as decimal text through
// QString::number.
constexpr int kOwner = velm::testing::kFirstUserId;
constexpr int kOther = velm::testing::kSecondUserId;

// Two users; three maps of the owner with pictures and two of the other user.
std::unique_ptr<LoopbackDevServer> g_server;

// Starts one loopback server for the whole test program, so every test shares its state. Maps
// added or changed by one test are still there for later tests. That is why the tests find maps by
// creator and picture rather than by fixed IDs, and why the counts are checked with "at least".
class CatalogServer : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_server = std::make_unique<LoopbackDevServer>(velm::testing::twoUsersWithMaps(2, false));
        // The message comes from startError so a server that failed to start explains itself.
        ASSERT_TRUE(g_server->started()) << g_server->startError();
    }
    // Destroying the server after the last test is what stops it.
    void TearDown() override { g_server.reset(); }
};
// Registered during static initialisation, before main runs the tests. Google Test takes ownership
// of the environment object. The returned pointer is kept only for that side effect, hence
// maybe_unused.
[[maybe_unused]] auto *const g_env = ::testing::AddGlobalTestEnvironment(new CatalogServer);

class CatalogTest : public ::testing::Test {
protected:
    // Every test starts from the same state. The process-wide settings point at the loopback
    // server, the owner is the current user, and both the in-memory catalogue and its file are
    // emptied. As a result, the first fetch of each test asks for the whole catalogue.
    void SetUp() override
    {
        ServerSettings &s = serverSettings();
        s.serverHost = "127.0.0.1";
        s.port = g_server->port();
        s.timeoutSeconds = 20;
        currentIdentity().userId = kOwner;
        MapCatalogCache::instance().clear();
        // clear() only empties memory. A cache file left by an earlier test could otherwise be
        // read by the next fetch and make that fetch incremental.
        QFile::remove(MapCatalogCache::filePathFor("127.0.0.1"));
    }

    // The server's record of map `id` as the owner changes it with UPDATEMAP.
    static bool updateMap(const std::string &id, const std::function<void(MapInfo &)> &change)
    {
        // A document that holds nothing but the ID makes downloadMapInfo fetch the server's
        // current record of that map. The change is applied to the record, and the record is sent
        // back together with the revision it was read at.
        CVelmDoc doc;
        doc.info().id = QString::fromStdString(id);
        MapInfo current;
        RecordingPrompt prompt;
        // If the record cannot be downloaded, nothing is sent and false is returned.
        if (!downloadMapInfo(doc, current, prompt))
            return false;
        change(current);
        TiXmlDocument body, reply;
        ServerRequest r = serverActions::updateMap("127.0.0.1", current, current.revision, body);
        // Only the success of the request is reported; the reply body is thrown away.
        return r.send(body, reply);
    }

    // Returns an empty string when the cache file does not exist, so a contains() check simply
    // fails.
    static QString cacheText()
    {
        QFile f(MapCatalogCache::filePathFor("127.0.0.1"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};

// Covers three fetches in a row: a first full fetch, a fetch where nothing has changed, and a
// fetch after one server-side edit. Each is checked against what lands in the cache file.
TEST_F(CatalogTest, FirstFetchWritesTheWholeCatalogueAndAnUnchangedReplySavesNothing)
{
    RecordingPrompt prompt;
    std::vector<MapInfo> maps;
    // On failure, the first warning is printed if there is one.
    ASSERT_TRUE(fetchCatalog(false, maps, prompt)) << (prompt.warnings.empty() ? "" : prompt.warnings[0]);
    ASSERT_GE(maps.size(), 5u);
    const QString text = cacheText();
    // The root element with its stime attribute must open the file.
    EXPECT_TRUE(text.startsWith("<maps stime=\"")) << text.left(80).toStdString();
    EXPECT_TRUE(text.contains("version=\"5\""));
    const qint64 stime = MapCatalogCache::instance().serverTime();
    EXPECT_GT(stime, 0);
    // The file's stime must equal the cache's serverTime. For example, a server time of 12345 must
    // appear in the file as stime="12345".
    EXPECT_TRUE(text.contains(QStringLiteral("stime=\"%1\"").arg(stime)));
    // IDs in code-unit order.
    for (size_t i = 1; i < maps.size(); ++i)
        EXPECT_LT(maps[i - 1].id, maps[i].id);

    // Nothing changed on the server: the reply has no maps and no file is written.
    QFile::remove(MapCatalogCache::filePathFor("127.0.0.1"));
    // The file is deleted first. Its absence afterwards then proves that an unchanged reply writes
    // nothing, rather than leaving the old file in place.
    std::vector<MapInfo> again;
    ASSERT_TRUE(fetchCatalog(false, again, prompt));
    // The full list still comes back, served from the in-memory cache, even though the reply had
    // no maps.
    EXPECT_EQ(again.size(), maps.size());
    EXPECT_FALSE(QFileInfo::exists(MapCatalogCache::filePathFor("127.0.0.1")));

    // A change on the server arrives through "since" and is saved.
    ASSERT_TRUE(updateMap(maps[0].id.toStdString(), [](MapInfo &m) { m.description = "Changed text"; }));
    // This fetch asks only for changes since the stored time. It finds the edited description,
    // writes the file again and moves serverTime past the first stamp.
    ASSERT_TRUE(fetchCatalog(false, again, prompt));
    EXPECT_TRUE(cacheText().contains("Changed text"));
    EXPECT_GT(MapCatalogCache::instance().serverTime(), stime);
}

TEST_F(CatalogTest, CacheOfAnOlderVersionIsIgnoredAndPendingMapsAreKeptButNotListed)
{
    // A new map stays Pending until it is approved.
    MapInfo fresh;
    // The new map is added directly through a server request. The reply's root element carries the
    // new ID.
    fresh.name = "Pending Hill";
    fresh.userId = fresh.creatorId = QString::number(kOwner);
    TiXmlDocument body, reply;
    ServerRequest add = serverActions::addMap("127.0.0.1", fresh, body);
    ASSERT_TRUE(add.send(body, reply)) << add.errorText();
    const QString pendingId = QString::fromUtf8(reply.RootElement()->Attribute("id"));

    // An old cache claims everything is known up to a late stamp; it must not be used.
    QDir().mkpath(QFileInfo(MapCatalogCache::filePathFor("127.0.0.1")).path());
    QFile old(MapCatalogCache::filePathFor("127.0.0.1"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // A version-4 file with a stime far in the future. If it were trusted, the fetch would ask
    // only for changes after that time and would get none; the "Stale" entry would then be listed.
    old.write("<maps stime=\"99999999999999\" version=\"4\"><map id=\"1\" name=\"Stale\"/></maps>");
    old.close();

    RecordingPrompt prompt;
    std::vector<MapInfo> maps;
    ASSERT_TRUE(fetchCatalog(false, maps, prompt));
    // Each flag is ORed across all listed maps, so one hit is enough to set it.
    bool stale = false, pendingListed = false;
    for (const MapInfo &m : maps) {
        stale |= m.name == "Stale";
        pendingListed |= m.id == pendingId;
    }
    EXPECT_FALSE(stale);
    EXPECT_GE(maps.size(), 5u) << "the whole catalogue, asked for without since";
    EXPECT_FALSE(pendingListed);
    // The pending map is held in the cache records even though the listed maps leave it out.
    ASSERT_TRUE(MapCatalogCache::instance().records().count(pendingId));
    EXPECT_TRUE(cacheText().contains("Pending Hill"));

    // A new run reads the version-5 file back.
    MapCatalogCache::instance().clear();
    MapCatalogCache::instance().load("127.0.0.1");
    // After reloading from the file, the records are exactly the listed maps plus the one pending
    // map.
    EXPECT_EQ(MapCatalogCache::instance().records().size(), maps.size() + 1);

    // Approval makes the map Active without a new revision; the next fetch lists it.
    HttpRequest approve;
    approve.host = "127.0.0.1";
    approve.port = g_server->port();
    approve.verb = "POST";
    approve.target = "/admin/activate?id=" + pendingId.toStdString() + "&userid=" + std::to_string(kOwner);
    const HttpResult approved = HttpExchange::perform(approve);
    ASSERT_TRUE(approved.ok) << approved.error;
    std::vector<MapInfo> later;
    ASSERT_TRUE(fetchCatalog(false, later, prompt));
    bool listedNow = false;
    for (const MapInfo &m : later)
        listedNow |= m.id == pendingId;
    EXPECT_TRUE(listedNow);
    // Exactly one more map is listed: the approved one. No other map appears or disappears.
    EXPECT_EQ(later.size(), maps.size() + 1);
}

TEST_F(CatalogTest, MapGoneFromTheServerLosesItsIdAndNeedsAnUpdate)
{
    // The ID and revision are invented so that no map on the server has them.
    CVelmDoc doc;
    doc.info().id = "987654";
    doc.info().name = "Gone Valley";
    doc.info().revision = 5;
    RecordingPrompt prompt;
    // Because the server does not know the ID, the document is detached: its ID is cleared and its
    // revision is set to 0. The result asks for publishing, so the document can later be published
    // as a new map.
    EXPECT_EQ(synchronizeWithServer(doc, prompt), SyncResult::NeedsPublishing);
    EXPECT_TRUE(prompt.saw("Map 'Gone Valley' (ID:987654) deleted by administrator"));
    EXPECT_TRUE(doc.info().id.isEmpty());
    EXPECT_EQ(doc.info().revision, 0);
}

TEST_F(CatalogTest, MapFoundOnlyByItsPictureUnderAnotherIdIsAMismatch)
{
    RecordingPrompt prompt;
    std::vector<MapInfo> maps;
    // The catalogue is fetched only to borrow a real picture hash.
    ASSERT_TRUE(fetchCatalog(true, maps, prompt));
    ASSERT_FALSE(maps.empty());
    // The ID is unknown, the picture hash is that of a published map.
    CVelmDoc doc;
    doc.info().id = "424242";
    // Copying the first map's hash pairs a known picture with an ID the server does not have.
    doc.info().hashCode = maps.front().hashCode;
    MapInfo target;
    // The lookup fails because the hash finds a map whose ID differs from the document's. The
    // message names both IDs.
    EXPECT_FALSE(downloadMapInfo(doc, target, prompt));
    EXPECT_TRUE(prompt.saw("Server database corrupted, map ID mismatch (local ID:424242, server ID:" +
                           maps.front().id.toStdString() + ")"));

    // Without an ID the same picture hash finds the map and the document takes its ID.
    CVelmDoc unpublished;
    unpublished.info().hashCode = maps.front().hashCode;
    // With no ID at all, the same hash match is accepted, and the document takes the server's ID.
    EXPECT_TRUE(downloadMapInfo(unpublished, target, prompt));
    EXPECT_EQ(unpublished.info().id, maps.front().id);
}

// Progress is shown as received times 100 divided by total: 250 of 1000 gives 25. A total of 0
// means the size is unknown, and the position shows 0. OnProgress returns true in every case, even
// after the progress was stopped and when it has no progress object.
TEST(CatalogDownloadProgressTest, ShowsPercentOfAKnownTotalAndNeverStops)
{
    CPgTaskProgress progress;
    CVelmFileDownloadProgress shown(&progress, "Downloading map picture...");
    EXPECT_TRUE(shown.OnProgress(250, 1000));
    EXPECT_EQ(progress.statusText(), "Downloading map picture...");
    EXPECT_EQ(progress.position(), 25);
    EXPECT_TRUE(shown.OnProgress(4096, 0));
    EXPECT_EQ(progress.position(), 0);
    progress.stop();
    EXPECT_TRUE(shown.OnProgress(1000, 1000)) << "a download is never asked to stop";
    // With a null progress object, OnProgress must still return true.
    CVelmFileDownloadProgress silent(nullptr, "x");
    EXPECT_TRUE(silent.OnProgress(1, 2));
}

TEST_F(CatalogTest, OpenFromServerUsesACleanFileNameAndSynchronisingTakesNewerPoints)
{
    RecordingPrompt prompt;
    std::vector<MapInfo> maps;
    ASSERT_TRUE(fetchCatalog(true, maps, prompt));
    QString id;
    for (const MapInfo &m : maps)
        if (m.creatorId == QString::number(kOwner) && m.name.startsWith("Seed"))
            id = m.id;
    ASSERT_FALSE(id.isEmpty());
    // A name with characters a file name cannot have, and a wrong picture hash.
    ASSERT_TRUE(updateMap(id.toStdString(), [](MapInfo &m) {
        // Slashes, a colon and inner dots test the file-name cleaning. The made-up hash tests the
        // hash check.
        m.name = "Alps/North: ..Resort";
        m.hashCode = "0123456789abcdef0123456789abcdef";
    }));

    CVelmDoc doc;
    // The third argument is null. On failure, the last warning is shown.
    ASSERT_TRUE(openFromServer(doc, id.toStdString(), nullptr, prompt))
        << (prompt.warnings.empty() ? "" : prompt.warnings.back());
    // A wrong server hash is only a warning; the map still opens. Afterwards the document holds a
    // hash different from the server's wrong one.
    EXPECT_TRUE(prompt.saw("Server image hash is incorrect, please update server ('File - Update server' from menu)"));
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Quenlar Maps/";
    // Traced: "Alps/North: ..Resort" loses "/" and ":", which gives "AlpsNorth ..Resort". Inner
    // dots stay; only leading dots are dropped, as the file-name test below shows. " ID-" and the
    // map ID follow.
    const QString expected = folder + "AlpsNorth ..Resort ID-" + id + ".velm";
    EXPECT_EQ(QString::fromStdString(doc.documentPath()), expected);
    EXPECT_TRUE(QFileInfo::exists(expected));
    // The picture is saved beside the document under the same base name, with .jpg.
    EXPECT_TRUE(QFileInfo::exists(folder + "AlpsNorth ..Resort ID-" + id + ".jpg"));
    EXPECT_TRUE(doc.downloadedCopy());
    EXPECT_EQ(doc.points().size(), 4u);
    EXPECT_NE(doc.info().hashCode, "0123456789abcdef0123456789abcdef");

    // The server gets a newer set of points.
    TiePointSet newer;
    // Six points replace the four seeded ones. x runs from 100 to 350 in steps of 50, and y cycles
    // through 80, 120 and 160.
    for (int i = 0; i < 6; ++i) {
        TiePoint p;
        p.x = 100 + 50 * i;
        p.y = 80 + 40 * (i % 3);
        p.lat = 46 + 0.01 * i;
        p.lon = 8 + 0.012 * (i % 4);
        newer.add(p);
    }
    TiXmlDocument body, reply;
    // The points are written on the server based on the revision the local copy was downloaded at,
    // so the server now has a newer point set than the file.
    ServerRequest put = serverActions::overwritePoints("127.0.0.1", id.toStdString(), doc.info().pointsRevision,
                                                       newer, body);
    ASSERT_TRUE(put.send(body, reply)) << put.errorText();

    CVelmDoc reopened;
    RecordingPrompt openPrompt;
    // Reopened from disk so the document holds the downloaded four points, not the in-memory state
    // of doc.
    ASSERT_TRUE(reopened.OnOpenDocument(expected.toStdString(), openPrompt));
    ASSERT_EQ(reopened.points().size(), 4u);
    // Synchronising takes the server's six points as one undoable step labelled "Update from
    // server", and the result is UpToDate.
    EXPECT_EQ(synchronizeWithServer(reopened, openPrompt), SyncResult::UpToDate);
    EXPECT_EQ(reopened.points().size(), 6u);
    EXPECT_TRUE(openPrompt.saw(
        "Server has newer map version, local copy updated (you can 'undo' this update if you like)"));
    ASSERT_GE(reopened.undoStack().undoCount(), 1u);
    EXPECT_EQ(reopened.undoStack().undoLabel(), "Update from server");
    EXPECT_FALSE(reopened.syncFailed());

    // Up to date now: a second synchronisation changes nothing and records no step.
    const size_t steps = reopened.undoStack().undoCount();
    EXPECT_EQ(synchronizeWithServer(reopened, openPrompt), SyncResult::UpToDate);
    EXPECT_EQ(reopened.undoStack().undoCount(), steps);
}

// A picture that is too large or cannot be loaded makes opening fail and leaves no files. A bad
// thumbnail is replaced by one drawn anew, and the map still opens.
TEST_F(CatalogTest, OpenFromServerKeepsNoPictureOrThumbnailItCannotUse)
{
    RecordingPrompt prompt;
    std::vector<MapInfo> maps;
    ASSERT_TRUE(fetchCatalog(true, maps, prompt));
    MapInfo seeded;
    // The last map of the owner that has a picture is chosen. Its picture and thumbnail addresses
    // serve as the working ones.
    for (const MapInfo &m : maps)
        if (m.creatorId == QString::number(kOwner) && !m.pictureUrl.isEmpty())
            seeded = m;
    ASSERT_FALSE(seeded.pictureUrl.isEmpty());
    const QDir folder(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Quenlar Maps");
    // The test server's byte endpoint. Going by the case names below, n is the number of bytes
    // returned and chunked=1 sends them in chunks.
    const QString bytes = QString::fromStdString(g_server->base()) + "/test/bytes?";
    // Saved so the normal deployment can be restored before the thumbnail cases.
    const Deployment before = deployment();

    // A new map of the owner (Pending: no other test lists it) with these addresses.
    int added = 0;
    // Each call adds a pending map named "Broken 1", "Broken 2" and so on, so its files can be
    // found by name. It returns an empty string when the reply has no root element.
    const auto addMap = [&](const QString &picture, const QString &thumbnail, QString &name) {
        MapInfo fresh;
        name = QStringLiteral("Broken %1").arg(++added);
        fresh.name = name;
        fresh.userId = fresh.creatorId = QString::number(kOwner);
        fresh.pictureUrl = picture;
        fresh.thumbnailUrl = thumbnail;
        TiXmlDocument body, reply;
        ServerRequest add = serverActions::addMap("127.0.0.1", fresh, body);
        EXPECT_TRUE(add.send(body, reply)) << add.errorText();
        return reply.RootElement() ? std::string(reply.RootElement()->Attribute("id")) : std::string();
    };

    // Pictures over the largest download (made 4096 bytes here), or no picture at all:
    // nothing of the map is kept.
    Deployment small = before;
    // 4097 bytes is one over this limit. Both the announced and the chunked replies must fail, so
    // the limit has to hold whether or not the size is known in advance.
    small.largestFileDownloadBytes = 4096;
    setDeployment(small);
    const struct {
        const char *what;
        QString picture;
        std::string warning; // its beginning
    } pictures[] = {
        {"4097 bytes, announced", bytes + "n=4097", "Failed to download map picture"},
        {"4097 bytes, in chunks", bytes + "n=4097&chunked=1", "Failed to download map picture"},
        {"no picture", bytes + "n=100", "Cannot load '"},
    };
    for (const auto &c : pictures) {
        SCOPED_TRACE(c.what);
        QString name;
        const std::string id = addMap(c.picture, seeded.thumbnailUrl, name);
        ASSERT_FALSE(id.empty());
        RecordingPrompt opening;
        CVelmDoc doc;
        EXPECT_FALSE(openFromServer(doc, id, nullptr, opening));
        ASSERT_FALSE(opening.warnings.empty());
        // Only the first c.warning.size() characters of the last warning are compared.
        EXPECT_EQ(opening.warnings.back().substr(0, c.warning.size()), c.warning);
        // The pattern includes hidden files, so no partial download of this map may remain in the
        // folder.
        EXPECT_EQ(folder.entryList({name + " ID-*"}, QDir::Files | QDir::Hidden), QStringList{});
    }
    // The thumbnail cases run with the normal download limit, so the good picture downloads.
    setDeployment(before);

    // Thumbnails over their 4 MiB, or no picture: the map opens with one drawn anew.
    const struct {
        const char *what;
        QString thumbnail;
    } thumbnails[] = {
        {"4 MiB + 1 bytes", bytes + "n=4194305"},
        {"no picture", bytes + "n=100"},
    };
    for (const auto &c : thumbnails) {
        SCOPED_TRACE(c.what);
        QString name;
        const std::string id = addMap(seeded.pictureUrl, c.thumbnail, name);
        ASSERT_FALSE(id.empty());
        RecordingPrompt opening;
        CVelmDoc doc;
        // A failed thumbnail does not stop the map from opening.
        ASSERT_TRUE(openFromServer(doc, id, nullptr, opening))
            << (opening.warnings.empty() ? "" : opening.warnings.back());
        EXPECT_TRUE(opening.saw("Failed to download map thumbnail"));
        // The thumbnail file must hold a loadable image, drawn instead of the download.
        EXPECT_FALSE(QImage(QString::fromStdString(doc.thumbnailPath())).isNull());
    }
}

// The velm commands, run as real processes with their own settings, data folder and
// deployment file pointing at the server.
class CatalogCommands : public CatalogTest {
protected:
    // The base SetUp runs first, so code inside this process also talks to the loopback server.
    // The deployment file then points the spawned velm processes at the same server.
    void SetUp() override
    {
        CatalogTest::SetUp();
        ASSERT_TRUE(m_dir.isValid());
        QFile ini(m_dir.filePath("deployment.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The same host is given as the domain. Truncate replaces any earlier content of the file.
        ini.write("[server]\nhost=127.0.0.1\nport=" + QByteArray::number(g_server->port()) +
                  "\ndomain=127.0.0.1\n");
    }

    using Run = velm::testing::VelmRun;
    // Runs velm with m_dir as its folder. input is fed to the process's standard input, which is
    // how the password reaches login.
    Run velm(const QStringList &arguments, const QByteArray &input = {})
    {
        return velm::testing::runVelmIn(m_dir.path(), arguments, input);
    }

    // Splits the output into non-empty lines and those into tab-separated fields. value() gives an
    // empty string when a line has fewer fields than index.
    static QStringList column(const QString &out, int index)
    {
        QStringList values;
        for (const QString &line : out.split('\n', Qt::SkipEmptyParts))
            values << line.split('\t').value(index);
        return values;
    }

    // One of the owner's maps that has a picture (other tests add maps without one);
    // empty when there is none.
    static QString ownersMapWithPicture()
    {
        // A failed fetch also gives the empty result.
        RecordingPrompt prompt;
        std::vector<MapInfo> maps;
        if (!fetchCatalog(true, maps, prompt))
            return {};
        QString id;
        // The last matching map wins.
        for (const MapInfo &m : maps)
            if (m.creatorId == QString::number(kOwner) && !m.pictureUrl.isEmpty())
                id = m.id;
        return id;
    }

    QTemporaryDir m_dir;
};

TEST_F(CatalogCommands, CatalogListsOwnMapsFirstSortedAndFiltered)
{
    // Logged in as the other user, so that user's maps must come first.
    Run login = velm({"login", "--email", "other@example.org"}, "pw\n");
    ASSERT_EQ(login.status, 0) << login.err.toStdString();

    Run r = velm({"catalog", "--sort", "image-size", "--descending"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 5);
    // The command keeps its own catalogue cache, named after the host, in its data folder.
    EXPECT_TRUE(QFileInfo::exists(m_dir.filePath("data/Velm/127.0.0.1.maps.xml")));

    // The sizes as the server has them, to check the order against.
    RecordingPrompt prompt;
    std::vector<MapInfo> maps;
    ASSERT_TRUE(fetchCatalog(true, maps, prompt));
    // IDs that the server list does not contain get -1.
    auto sizeOf = [&maps](const QString &id) {
        for (const MapInfo &m : maps)
            if (m.id == id)
                return m.pictureSize;
        return -1;
    };
    // Column 0 holds the map ID and column 5 the creator.
    const QStringList ids = column(r.out, 0), creators = column(r.out, 5);
    // ownGroup says whether every row so far belonged to the logged-in user. For example, creators
    // kOther, kOther, kOwner, kOther fail at the fourth row.
    bool ownGroup = true;
    for (int i = 0; i < ids.size(); ++i) {
        const bool own = creators[i] == QString::number(kOther);
        EXPECT_FALSE(own && !ownGroup) << "a map of the user after another user's map";
        ownGroup = own;
        // Sizes are compared only between neighbours with the same creator, because the ordering
        // starts again in the next group.
        if (i > 0 && creators[i] == creators[i - 1]) {
            EXPECT_GE(sizeOf(ids[i - 1]), sizeOf(ids[i])) << ids[i - 1].toStdString() << " " << ids[i].toStdString();
        }
    }
    EXPECT_EQ(creators.first(), QString::number(kOther));
    // A field of the form "digits x digits" must stand between tabs.
    EXPECT_TRUE(lines.first().contains(QRegularExpression("\t\\d+ x \\d+\t")));

    // Filter with a negated word: the same maps the shared filter picks.
    r = velm({"catalog", "--filter", "seed ~europe"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    QStringList expected;
    // The expected IDs come from the same parse and filter used in-process. Both lists are sorted
    // because the command prints them in its own order.
    for (const MapInfo &m : filterCatalog(maps, CatalogFilter::parse("seed ~europe")))
        expected << m.id;
    QStringList listed = column(r.out, 0);
    listed.sort();
    expected.sort();
    EXPECT_EQ(listed, expected);
    // Strictly fewer rows shows that the negated word removed at least one map.
    EXPECT_LT(listed.size(), ids.size()) << "the seeded catalogue should have maps in Europe";

    // An unknown sort mode ends with status 2, not the status 1 that the other failures here give.
    EXPECT_EQ(velm({"catalog", "--sort", "colour"}).status, 2);
}

TEST_F(CatalogCommands, OpenServerThenSyncReportsAndSavesNewerPoints)
{
    RecordingPrompt prompt;
    const QString id = ownersMapWithPicture();
    ASSERT_FALSE(id.isEmpty());

    // Nobody logged in: only the creator may open the map.
    Run r = velm({"open-server", id});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("You do not have access rights to this map")) << r.err.toStdString();
    EXPECT_FALSE(QDir(m_dir.filePath("data/Quenlar Maps")).entryList(QDir::Files).size() > 0);

    ASSERT_EQ(velm({"login", "--email", "owner@example.org"}, "pw\n").status, 0);
    r = velm({"open-server", id});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // On success the command prints only the path of the saved document.
    const QString path = r.out.trimmed();
    EXPECT_TRUE(path.startsWith(m_dir.filePath("data/Quenlar Maps/"))) << path.toStdString();
    EXPECT_TRUE(path.endsWith(" ID-" + id + ".velm"));
    ASSERT_TRUE(QFileInfo::exists(path));

    // Returns an empty array when the file cannot be read.
    auto bytes = [&path] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray downloaded = bytes();
    // Synchronising right after the download finds nothing new and must leave the file's bytes
    // unchanged.
    r = velm({"sync", path});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Up to date")) << r.out.toStdString();
    EXPECT_EQ(bytes(), downloaded) << "nothing changed, nothing written";

    CVelmDoc doc;
    RecordingPrompt openPrompt;
    // Opened in-process only to read pointsRevision for the server-side overwrite.
    ASSERT_TRUE(doc.OnOpenDocument(path.toStdString(), openPrompt));
    TiePointSet newer;
    for (int i = 0; i < 5; ++i) {
        TiePoint p;
        p.x = 60 + 70 * i;
        p.y = 90 + 30 * (i % 2);
        p.lat = 45 + 0.01 * i;
        p.lon = 7 + 0.02 * (i % 3);
        newer.add(p);
    }
    TiXmlDocument body, reply;
    ServerRequest put = serverActions::overwritePoints("127.0.0.1", id.toStdString(), doc.info().pointsRevision,
                                                       newer, body);
    ASSERT_TRUE(put.send(body, reply)) << put.errorText();

    r = velm({"sync", path});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // The report gives the old point count and the new one: N -> 5.
    EXPECT_TRUE(r.out.contains(QRegularExpression("Points: \\d+ -> 5 "))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("Saved " + path)) << r.out.toStdString();
    CVelmDoc after;
    ASSERT_TRUE(after.OnOpenDocument(path.toStdString(), openPrompt));
    EXPECT_EQ(after.points().size(), 5u);
}

TEST_F(CatalogCommands, CommandsNeverThrowAwayLocalWorkOrTheMapsId)
{
    RecordingPrompt prompt;
    const QString id = ownersMapWithPicture();
    ASSERT_FALSE(id.isEmpty());
    ASSERT_EQ(velm({"login", "--email", "owner@example.org"}, "pw\n").status, 0);
    Run r = velm({"open-server", id});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QString path = r.out.trimmed();
    const auto bytes = [](const QString &file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // The downloaded copy is in the index, so the desktop offers it next time.
    EXPECT_TRUE(bytes(m_dir.filePath("data/Velm/files.xml")).contains(("mapid=\"" + id + "\"").toUtf8()));

    // The user moves a point and saves.
    {
        // Scoped so the document is gone before the file's bytes are read.
        CVelmDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(path.toStdString(), prompt));
        // Moving the first point 7 to the right and setting the modified flag makes the save write
        // the change.
        doc.points().edit(0).x += 7;
        doc.SetModifiedFlag(true);
        ASSERT_TRUE(doc.OnSaveDocument(path.toStdString(), prompt));
    }
    const QByteArray edited = bytes(path);

    // Opening the server map again does not replace the edited file unless told to.
    r = velm({"open-server", id});
    // The local edits are not on the server, so a second download refuses, with status 1, and
    // keeps the file.
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("has changes that are not on the server")) << r.err.toStdString();
    EXPECT_EQ(bytes(path), edited);

    // A server that cannot be asked changes nothing and fails.
    QFile ini(m_dir.filePath("deployment.ini"));
    const auto pointAt = [&ini](int port) {
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write("[server]\nhost=127.0.0.1\nport=" + QByteArray::number(port) + "\ndomain=127.0.0.1\n");
        ini.close();
    };
    // With nothing listening on the port, sync fails with status 1. Its output must not contain
    // "ID:", the marker of the deleted-by-administrator message, so an unreachable server is never
    // taken as a deleted map.
    pointAt(velm::testing::closedLoopbackPort());
    r = velm({"sync", path});
    EXPECT_EQ(r.status, 1) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains("ID:")) << r.out.toStdString();
    EXPECT_EQ(bytes(path), edited);
    // Points back at the live server for the rest of the test.
    pointAt(g_server->port());

    // Somebody else's points reach the server meanwhile.
    CVelmDoc current;
    ASSERT_TRUE(current.OnOpenDocument(path.toStdString(), prompt));
    // The copy starts from the edited file, so it includes the +7 shift, and moves point 1 down by
    // 11. It is sent on the local revision, so the server moves ahead.
    TiePointSet theirs = current.points();
    theirs.edit(1).y += 11;
    TiXmlDocument body, reply;
    ServerRequest put = serverActions::overwritePoints("127.0.0.1", id.toStdString(), current.info().pointsRevision,
                                                       theirs, body);
    ASSERT_TRUE(put.send(body, reply)) << put.errorText();

    // Neither side is thrown away without a choice.
    r = velm({"sync", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("is newer on the server (revision ")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("--take-server")) << r.err.toStdString();
    EXPECT_EQ(bytes(path), edited);

    // --take-server replaces the local points with the server's. The edited file is first kept as
    // a .velm.bak, whose path is read from the "kept as" line in standard error.
    r = velm({"sync", "--take-server", path});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QRegularExpressionMatch kept = QRegularExpression("kept as (.*\\.velm\\.bak)\n").match(r.err);
    ASSERT_TRUE(kept.hasMatch()) << r.err.toStdString();
    EXPECT_EQ(bytes(kept.captured(1)), edited);
    CVelmDoc taken;
    ASSERT_TRUE(taken.OnOpenDocument(path.toStdString(), prompt));
    EXPECT_EQ(taken.points()[1].y, theirs[1].y);
    // Both checks match the server's set, since theirs carried the local +7 as well as its own
    // change.
    EXPECT_EQ(taken.points()[0].x, theirs[0].x);

    // Nothing of its own left in the file: the next download may replace it.
    r = velm({"open-server", "--overwrite", id});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
}

TEST(CatalogOrderTest, OwnMapsFirstThenBySizeDescendingAndFilterWithNegation)
{
    // Maps whose keywords contain "ski" get the ski category; all others get the other category.
    auto map = [](const char *id, const char *name, const char *creator, int size, const char *keywords,
                  double lat, double lon) {
        MapInfo m;
        m.id = id;
        m.name = name;
        m.creatorId = creator;
        m.pictureSize = size;
        m.keywords = keywords;
        m.category = QString(keywords).contains("ski") ? MapCategorySki : MapCategoryOther;
        m.latitude = lat;
        m.longitude = lon;
        return m;
    };
    std::vector<MapInfo> maps = {
        map("1", "alpha", "7", 500, "ski", 46, 8),      // Europe
        map("2", "Beta", "100", 100, "ski", 40, -105),  // North America
        map("3", "gamma", "7", 900, "campus", 40, -75), // North America
        map("4", "Delta", "100", 300, "park", 47, 11),  // Europe
    };
    CatalogOrder order;
    order.mode = CatalogSortImageSize;
    order.descending = true;
    // Creator "100" owns maps 2 and 4, so they come first by size descending: 4 (300), then 2
    // (100). Then 3 (900) and 1 (500), giving 4,2,3,1.
    order.currentUserId = "100";
    std::vector<MapInfo> sorted = maps;
    sortCatalog(sorted, order);
    QStringList ids;
    for (const auto &m : sorted)
        ids << m.id;
    EXPECT_EQ(ids.join(","), "4,2,3,1");

    // currentUserId is still "100", so Beta and Delta come first, then alpha and gamma, giving
    // 2,4,1,3.
    order.mode = CatalogSortName;
    order.descending = false;
    sorted = maps;
    sortCatalog(sorted, order);
    ids.clear();
    for (const auto &m : sorted)
        ids << m.id;
    EXPECT_EQ(ids.join(","), "2,4,1,3") << "names compared without case";

    struct Case {
        const char *filter;
        const char *ids;
    } cases[] = {
        {"ski ~europe", "2"},
        {"ski", "1,2"},
        {"~ski, ~europe", "3"},
        {"", "1,2,3,4"},
        {"  ", "1,2,3,4"},
    };
    // "ski ~europe" keeps ski maps outside Europe, which is only map 2. A comma also separates
    // words: "~ski, ~europe" leaves map 3. Empty or blank text keeps all four maps.
    for (const Case &c : cases) {
        QStringList shown;
        for (const auto &m : filterCatalog(maps, CatalogFilter::parse(c.filter)))
            shown << m.id;
        EXPECT_EQ(shown.join(","), c.ids) << c.filter;
    }

    // Distance: one degree of latitude is about 111 km; the nearer map comes first.
    EXPECT_NEAR(catalogDistance(0, 0, 1, 0), 111195, 1);
    order.mode = CatalogSortDistance;
    // "none" owns no map, so only distance decides. Map 3 at (40, -75) is one degree of longitude
    // from the user at (40, -74) and is the nearest.
    order.currentUserId = "none";
    order.userLatitude = 40;
    order.userLongitude = -74;
    sorted = maps;
    sortCatalog(sorted, order);
    EXPECT_EQ(sorted.front().id, "3");
}

// The unsafe characters and control characters are removed, and then leading dots are stripped.
// For example, "../../etc/passwd" becomes "....etcpasswd" and then "etcpasswd". A name left empty
// becomes "_".
TEST(CatalogNamesTest, ServerNamesBecomeSafeFileNames)
{
    struct Case {
        QString in, out;
    } cases[] = {
        {"Alps/North: Resort ID-12", "AlpsNorth Resort ID-12"},
        {"a%b$c\\d*e?f'g\"h<i>j|k", "abcdefghijk"},
        {"../../etc/passwd", "etcpasswd"},
        {QString("tab\there\nnow"), "tabherenow"},
        {"...", "_"},
        {"", "_"},
        {".hidden ID-3", "hidden ID-3"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(safeFileBaseName(c.in), c.out) << c.in.toStdString();
}

} // namespace

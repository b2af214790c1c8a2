// The catalogue exports end to end: the catalogue comes from the real development
// server on loopback, with maps in every state, and the files are written where the
// chosen name says; velm export-kml and export-json run as real processes.

#include "platform/Deployment.h"
#include "platform/HttpExchange.h"
#include "platform/Identity.h"
#include "platform/UserPrompt.h"
#include "server/CatalogExport.h"
#include "server/MapCatalogCache.h"
#include "server/MapInfo.h"
#include "server/ServerActions.h"
#include "server/ServerSettings.h"
#include "support/LoopbackDevServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <memory>

using namespace velm;
using velm::testing::LoopbackDevServer;

namespace {

// Both warnings and informational messages go into the one list, so a check that `warnings` is
// empty also proves that nothing was shown to the user; every question is answered No.
struct RecordingPrompt : UserPrompt {
    std::vector<std::string> warnings;
    void warn(const std::string &t) override { warnings.push_back(t); }
    void inform(const std::string &t) override { warnings.push_back(t); }
    Answer ask(const std::string &) override { return Answer::No; }
};

// The owner of every map added here: `addMap` stores it as user and creator, the activation
// request names it, and the global setup makes it the current identity.
constexpr int kOwner = velm::testing::kFirstUserId;

// Created once by the global environment before any test runs, shared by all tests and destroyed
// in its `TearDown`.
std::unique_ptr<LoopbackDevServer> g_server;
// Names of the maps added by the tests, by the state they end in.
QStringList g_active, g_hidden;

// Returns true when the request succeeds. Otherwise it records a non-fatal failure with the
// request's error text and returns false, so the caller can stop without aborting the whole run.
bool send(ServerRequest request, TiXmlDocument &body, TiXmlDocument &reply)
{
    if (request.send(body, reply))
        return true;
    ADD_FAILURE() << request.errorText();
    return false;
}

// Adds a map of the owner (Pending), activates it unless `state` is Pending, then gives
// it `state`.
void addMap(MapInfo map, int state)
{
    // The map is owned by `kOwner` as both user and creator, the same user the activation request
    // below names.
    map.userId = map.creatorId = QString::number(kOwner);
    TiXmlDocument body, reply;
    if (!send(serverActions::addMap("127.0.0.1", map, body), body, reply))
        return;
    // The id and revision come from the root element of the add reply; the revision is sent again
    // by the `updateMap` call for Hold and Deleted maps.
    map.id = QString::fromUtf8(reply.RootElement()->Attribute("id"));
    map.revision = QByteArray(reply.RootElement()->Attribute("rev")).toLongLong();
    // A newly added map is Pending, so a Pending map needs nothing more.
    if (state == MapStatePending)
        return;
    // Activation goes straight to the server's admin path with a plain HTTP POST. The
    // `ASSERT_TRUE` below can only leave `addMap` on failure, not the calling `SetUp`.
    HttpRequest activate;
    activate.host = "127.0.0.1";
    activate.port = g_server->port();
    activate.verb = "POST";
    activate.target = "/admin/activate?id=" + map.id.toStdString() + "&userid=" + std::to_string(kOwner);
    const HttpResult activated = HttpExchange::perform(activate);
    ASSERT_TRUE(activated.ok && activated.body.find("<map") != std::string::npos) << activated.body;
    if (state == MapStateActive)
        return;
    // Hold and Deleted are reached from Active by an update that carries the new state and the
    // revision from the add reply.
    map.state = state;
    TiXmlDocument updateBody, updateReply;
    send(serverActions::updateMap("127.0.0.1", map, map.revision, updateBody), updateBody, updateReply);
}

// Every map gets the keyword "trails". The thumbnail address is built from the first three
// characters of the name, so "Hold Hut" gives ".../thumbs/Hol.jpg".
MapInfo newMap(const QString &name, const QString &description, double lat, double lon, int category = 0)
{
    MapInfo m;
    m.name = name;
    m.description = description;
    m.keywords = "trails";
    m.latitude = lat;
    m.longitude = lon;
    m.category = category;
    m.thumbnailUrl = "http://127.0.0.1/thumbs/" + name.left(3) + ".jpg";
    return m;
}

// Runs once for the whole program. It starts the server, points the settings at it and adds six
// maps: three that end Pending, Hold or Deleted, and three Active ones. The two alpine maps differ
// only in the case of their names, so their descriptions decide their order. The third Active map
// carries a quote, a slash, a backslash and a tab for the JSON escaping.
class ExportServer : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The deployment is reset to its default-constructed values before anything reads it.
        setDeployment(Deployment{});
        // The expected lists are fetched back from this server rather than built from the six maps
        // added here, so whatever the seeded data holds is counted too.
        g_server = std::make_unique<LoopbackDevServer>(velm::testing::twoUsersWithMaps(1, false));
        ASSERT_TRUE(g_server->started()) << g_server->startError();
        ServerSettings &s = serverSettings();
        s.serverHost = "127.0.0.1";
        s.port = g_server->port();
        // Allows each request up to 20 seconds.
        s.timeoutSeconds = 20;
        currentIdentity().userId = kOwner;

        addMap(newMap("pending Peak", "not approved yet", 46.1, 7.1), MapStatePending);
        addMap(newMap("Hold Hut", "held back", 46.2, 7.2), MapStateHold);
        addMap(newMap("Deleted Dale", "gone", 46.3, 7.3), MapStateDeleted);
        addMap(newMap("alpine Meadow", "Summer", 46.4, 7.4, MapCategorySki), MapStateActive);
        addMap(newMap("Alpine meadow", "spring", 46.5, 7.5, MapCategoryPark), MapStateActive);
        addMap(newMap("Say \"cheese\"/grin", "C:\\maps\tand a tab", 40, -100, MapCategoryCity), MapStateActive);
        // None of these three names may appear in any export; each test checks this against
        // `g_hidden`.
        g_hidden = {"pending Peak", "Hold Hut", "Deleted Dale"};
    }
    void TearDown() override { g_server.reset(); }
};
[[maybe_unused]] auto *const g_env = ::testing::AddGlobalTestEnvironment(new ExportServer);

class CatalogExportServer : public ::testing::Test {
protected:
    // Host and port are set again before every test because one test moves the port to a closed
    // one. The catalogue cache is cleared in memory and on disk for this host, so each export
    // fetches from the server instead of reusing an earlier test's catalogue.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ServerSettings &s = serverSettings();
        s.serverHost = "127.0.0.1";
        s.port = g_server->port();
        MapCatalogCache::instance().clear();
        QFile::remove(MapCatalogCache::filePathFor("127.0.0.1"));
    }

    // The Active maps of the server in export order: what the files must list.
    static QStringList expectedNames()
    {
        // Fetches the catalogue the way the exports do and flattens the groups of `exportGroups`
        // in order. The result is the exact list and order the files must hold.
        RecordingPrompt prompt;
        std::vector<MapInfo> maps;
        EXPECT_TRUE(fetchCatalog(true, maps, prompt));
        QStringList names;
        for (const ExportGroup &g : exportGroups(maps))
            for (const MapInfo &m : g.maps)
                names << m.name;
        return names;
    }

    static QByteArray read(const QString &path)
    {
        // An unreadable or missing file gives an empty array, which compares unequal to any
        // written content.
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Parses the data as UTF-8 and returns an empty list on a parse error or a missing root. Only
    // the `Placemark` children of `Document` count, and each one is expected to have a `name`
    // child.
    static QStringList placemarkNames(const QByteArray &kml)
    {
        TiXmlDocument doc;
        doc.Parse(kml.constData(), nullptr, TIXML_ENCODING_UTF8);
        QStringList names;
        if (doc.Error() || !doc.RootElement())
            return names;
        const TiXmlElement *document = doc.RootElement()->FirstChildElement("Document");
        for (const TiXmlElement *p = document ? document->FirstChildElement("Placemark") : nullptr; p;
             p = p->NextSiblingElement("Placemark"))
            names << QString::fromUtf8(p->FirstChildElement("name")->GetText());
        return names;
    }

    // One line per map between the header and the end.
    static QStringList jsonNames(const QByteArray &json)
    {
        QStringList names;
        const QList<QByteArray> lines = json.split('\n');
        for (const QByteArray &line : lines) {
            const qsizetype at = line.indexOf("\"name\": \"");
            if (at < 0)
                continue;
            const qsizetype start = at + 9;
            const qsizetype end = line.indexOf("\", \"descr\"", start);
            names << QString::fromUtf8(line.mid(start, end - start));
        }
        return names;
    }

    // A fresh folder for each test, removed when the test ends.
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(CatalogExportServer, KmlListsTheActiveMapsSortedAndReplacesAnOldFile)
{
    const QStringList expected = expectedNames();
    // None of the Pending, Hold or Deleted maps may be listed.
    for (const QString &hidden : g_hidden)
        EXPECT_FALSE(expected.contains(hidden));
    ASSERT_TRUE(expected.contains("alpine Meadow"));
    // Same name ignoring case: the description decides.
    EXPECT_LT(expected.indexOf("Alpine meadow"), expected.indexOf("alpine Meadow"));

    // The chosen name "list.kml" becomes "list_all.kml" for the group "all". The file is written
    // first so that the export has to replace an existing one.
    const QString old = m_dir.filePath("list_all.kml");
    {
        QFile f(old);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("an older export, much longer than nothing at all");
    }
    RecordingPrompt prompt;
    std::vector<std::string> written;
    ASSERT_TRUE(generateKml(m_dir.filePath("list.kml").toStdString(), prompt, &written));
    EXPECT_TRUE(prompt.warnings.empty());
    // Only the group file is reported, and no file is created under the chosen name itself.
    EXPECT_EQ(written, std::vector<std::string>{old.toStdString()});
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath("list.kml")));
    const QByteArray kml = read(old);
    EXPECT_TRUE(kml.startsWith("<kml xmlns=\"http://www.opengis.net/kml/2.2\">"));
    EXPECT_EQ(placemarkNames(kml), expected);
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList{"list_all.kml"}) << "no temporary file left";
}

// The chosen "web.list" loses its ".list" extension and gains the group and ".json", giving
// "web_all.json".
TEST_F(CatalogExportServer, JsonListsTheActiveMapsWithEscapedTexts)
{
    const QStringList expected = expectedNames();
    RecordingPrompt prompt;
    std::vector<std::string> written;
    ASSERT_TRUE(generateJson(m_dir.filePath("web.list").toStdString(), nullptr, prompt, &written));
    EXPECT_EQ(written, std::vector<std::string>{m_dir.filePath("web_all.json").toStdString()});
    const QByteArray json = read(m_dir.filePath("web_all.json"));
    // The file starts with the UTF-8 byte order mark and a JavaScript assignment header ending in
    // CRLF.
    ASSERT_TRUE(json.startsWith("\xEF\xBB\xBFvar data = { \"maps\": [\r\n")) << json.left(40).toStdString();
    EXPECT_TRUE(json.endsWith(" },\r\n]}"));
    // Every newline in the file belongs to a CRLF pair.
    EXPECT_EQ(json.count("\n"), json.count("\r\n"));
    QStringList names = jsonNames(json);
    EXPECT_EQ(names.size(), expected.size());
    // In the written name the quotes become \" and the slash \/, as jsonEscape produces them.
    EXPECT_TRUE(names.contains("Say \\\"cheese\\\"\\/grin")) << json.toStdString();
    // The backslash in the description is doubled and the tab is written as \t.
    EXPECT_TRUE(json.contains("\"descr\": \"C:\\\\maps\\tand a tab\""));
    // With that single name unescaped again, the list must match the catalogue in both names and
    // order.
    names.replaceInStrings("Say \\\"cheese\\\"\\/grin", "Say \"cheese\"/grin");
    EXPECT_EQ(names, expected);
}

namespace {

// Points the upload host at the server, with its development credentials or others.
class UploadHost {
public:
    // Points the upload host, port and user at the loopback server for the lifetime of the object,
    // and the destructor restores the saved deployment. Only the password changes between uses.
    explicit UploadHost(const std::string &password)
    {
        m_saved = deployment();
        Deployment d = m_saved;
        d.uploadHost = "127.0.0.1";
        d.uploadPort = g_server->port();
        d.uploadUser = "quenlar-dev";
        d.uploadPassword = password;
        setDeployment(d);
    }
    ~UploadHost() { setDeployment(m_saved); }

private:
    Deployment m_saved;
};

// What the server gives back for an uploaded name.
HttpResult served(const std::string &name)
{
    HttpRequest get;
    get.host = "127.0.0.1";
    get.port = g_server->port();
    get.target = "/" + name;
    return HttpExchange::perform(get);
}

} // namespace

TEST_F(CatalogExportServer, JsonUploadIsServedBackAndAFailedOneIsNotReported)
{
    {
        // Inside its own block, so the deployment is restored before the upload is checked.
        UploadHost host("dev-upload-1");
        RecordingPrompt prompt;
        ASSERT_TRUE(generateJson(m_dir.filePath("site.json").toStdString(), true, prompt));
        EXPECT_TRUE(prompt.warnings.empty());
    }
    const QByteArray written = read(m_dir.filePath("site_all.json"));
    ASSERT_TRUE(written.startsWith("\xEF\xBB\xBFvar data"));
    // The upload must be served back under "maps/" with the same bytes that were written locally.
    HttpResult back = served("maps/site_all.json");
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(QByteArray::fromStdString(back.body), written);

    // Refused by the upload host: the list is written all the same and nothing is said.
    UploadHost wrong("not the password");
    RecordingPrompt prompt;
    ASSERT_TRUE(generateJson(m_dir.filePath("other.json").toStdString(), true, prompt));
    EXPECT_TRUE(prompt.warnings.empty());
    // Same catalogue, same bytes: the file name appears nowhere in the content.
    EXPECT_EQ(read(m_dir.filePath("other_all.json")), written);
    EXPECT_FALSE(served("maps/other_all.json").ok);
}

TEST_F(CatalogExportServer, FailedCatalogueRequestWritesNothing)
{
    const QString old = m_dir.filePath("list_all.kml");
    {
        QFile f(old);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("kept");
    }
    // A closed port makes the catalogue request fail. The next test's `SetUp` puts the real port
    // back.
    serverSettings().port = velm::testing::closedLoopbackPort();
    for (bool kml : {true, false}) {
        SCOPED_TRACE(kml ? "KML" : "JSON");
        RecordingPrompt prompt;
        // Both exports are given "list.kml". The JSON export would therefore write
        // "list_all.json", and the folder listing below shows it never appears.
        const std::string chosen = m_dir.filePath("list.kml").toStdString();
        EXPECT_FALSE(kml ? generateKml(chosen, prompt, nullptr) : generateJson(chosen, nullptr, prompt, nullptr));
        // Each failure gives exactly one non-empty warning.
        ASSERT_EQ(prompt.warnings.size(), 1u);
        EXPECT_FALSE(prompt.warnings[0].empty());
    }
    EXPECT_EQ(read(old), "kept");
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList{"list_all.kml"});
}

TEST_F(CatalogExportServer, UnwritableFolderIsReportedAndLeavesTheCatalogueAlone)
{
    RecordingPrompt prompt;
    const QString missing = m_dir.filePath("no such folder/list.kml");
    EXPECT_FALSE(generateKml(missing.toStdString(), prompt, nullptr));
    ASSERT_EQ(prompt.warnings.size(), 1u);
    // `rfind(prefix, 0) == 0` checks for a prefix. The message names the group file, not the
    // chosen one, followed by " - " and a reason.
    EXPECT_EQ(prompt.warnings[0].rfind("Cannot save '" + m_dir.filePath("no such folder/list_all.kml").toStdString() +
                                           "' - ",
                                       0),
              0u)
        << prompt.warnings[0];
}

// velm export-kml and export-json as real processes, with their own data folder and a
// deployment file naming the server.
class ExportCommands : public CatalogExportServer {
protected:
    // `status` stays -1 when the process does not finish in time or does not exit normally; `out`
    // and `err` then stay empty.
    struct Run {
        int status = -1;
        QString out, err;
    };

    Run velm(const QStringList &arguments, int port)
    {
        // Rewritten before every run so the port given reaches the catalogue server, the web site
        // and the upload host alike.
        QFile ini(m_dir.filePath("deployment.ini"));
        EXPECT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write("[server]\nhost=127.0.0.1\nport=" + QByteArray::number(port) +
                  "\n[web]\nsite=http://127.0.0.1:" + QByteArray::number(port) +
                  "/\n[upload]\nhost=127.0.0.1\nuser=quenlar-dev\npassword=dev-upload-1\n");
        ini.close();
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The deployment file is passed by environment, and the XDG folders are moved into the
        // temporary folder so the process keeps its configuration and data apart from the user's.
        env.insert("VELM_DEPLOYMENT", m_dir.filePath("deployment.ini"));
        env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
        env.insert("XDG_DATA_HOME", m_dir.filePath("data"));
        process.setProcessEnvironment(env);
        process.start(VELM_EXE, arguments);
        Run run;
        // Waits at most 120000 ms, which is two minutes.
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
            return run;
        run.status = process.exitCode();
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }
};

TEST_F(ExportCommands, WriteTheFilesAndFailWithTheMessage)
{
    const QStringList expected = expectedNames();
    const int port = g_server->port();

    Run r = velm({"export-kml", m_dir.filePath("out/map_list.kml")}, port);
    // The "out" folder does not exist yet, so the first run must fail with status 1 and a message
    // that starts with the command's name.
    EXPECT_EQ(r.status, 1) << "the folder does not exist";
    EXPECT_TRUE(r.err.startsWith("velm export-kml: Cannot save '")) << r.err.toStdString();
    QDir(m_dir.path()).mkpath("out");

    r = velm({"export-kml", m_dir.filePath("out/map_list.kml")}, port);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // On success the command prints the path of the written group file and a newline.
    EXPECT_EQ(r.out, m_dir.filePath("out/map_list_all.kml") + "\n");
    const QByteArray kml = read(m_dir.filePath("out/map_list_all.kml"));
    EXPECT_EQ(placemarkNames(kml), expected);
    // The pin address is the web site from the ini file followed by "markers/quenlar_pin.png".
    EXPECT_TRUE(kml.contains("<href>http://127.0.0.1:" + QByteArray::number(port) + "/markers/quenlar_pin.png</href>"))
        << "the pin is on the deployment's web site";

    r = velm({"export-json", m_dir.filePath("out/map_list")}, port);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, m_dir.filePath("out/map_list_all.json") + "\n");
    EXPECT_EQ(jsonNames(read(m_dir.filePath("out/map_list_all.json"))).size(), expected.size());
    // Without --upload the JSON list is written but not uploaded.
    EXPECT_FALSE(served("maps/map_list_all.json").ok) << "uploaded only when asked to";

    r = velm({"export-json", "--upload", m_dir.filePath("out/cli.json")}, port);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, m_dir.filePath("out/cli_all.json") + "\n");
    const HttpResult back = served("maps/cli_all.json");
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(QByteArray::fromStdString(back.body), read(m_dir.filePath("out/cli_all.json")));

    // The server is gone: the request's message, status 1 and the files stay as they were.
    const QByteArray before = read(m_dir.filePath("out/map_list_all.json"));
    // "map_list.json" leads to the same "map_list_all.json" as the earlier run, so the unchanged
    // bytes show that a failed catalogue request leaves the file alone.
    r = velm({"export-json", m_dir.filePath("out/map_list.json")}, velm::testing::closedLoopbackPort());
    EXPECT_EQ(r.status, 1);
    // Some line of stderr must start with the command name, a colon and a message.
    EXPECT_TRUE(r.err.contains(QRegularExpression("^velm export-json: \\S", QRegularExpression::MultilineOption)))
        << r.err.toStdString();
    EXPECT_EQ(read(m_dir.filePath("out/map_list_all.json")), before);

    // Status 2 for usage errors: no file, two files, an unknown option, or --upload given to
    // export-kml.
    EXPECT_EQ(velm({"export-kml"}, port).status, 2);
    EXPECT_EQ(velm({"export-kml", "a.kml", "b.kml"}, port).status, 2);
    EXPECT_EQ(velm({"export-json", "--colour", "a.json"}, port).status, 2);
    EXPECT_EQ(velm({"export-kml", "--upload", "a.kml"}, port).status, 2);
}

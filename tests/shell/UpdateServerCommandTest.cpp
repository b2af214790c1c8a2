// "&Update server" in the main window: its menu text and enable rule, and the
// publication of the window's map against the development server on loopback.

#include "platform/Deployment.h"
#include "platform/Identity.h"
#include "server/MapCatalogCache.h"
#include "server/ServerCatalog.h"
#include "server/ServerSettings.h"
#include "shell/CommandTable.h"
#include "shell/DialogWatcher.h"
#include "shell/EventWait.h"
#include "shell/PictureFixtures.h"
#include "shell/VelmDocPropertiesDlg.h"
#include "shell/VelmFrame.h"
#include "support/LoopbackDevServer.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

using namespace velm;

// Checks the command entry alone, with no window: it is enabled only with content and no failed
// sync, and its text names the map whenever the name is not empty, whatever the other two fields
// are.
TEST(UpdateServerCommand, TextNamesTheMapAndTheCommandNeedsContentAndAGoodSync)
{
    // Asserted non-null first, since every later line dereferences the entry.
    const CommandEntry *entry = findCommand(cmd::UpdateServer);
    ASSERT_NE(entry, nullptr);
    // The text rule must be present before the loop calls it.
    ASSERT_TRUE(entry->dynamicText);
    struct Case {
        bool content;
        bool syncFailed;
        QString name;
        bool enabled;
        QString text;
    } cases[] = {
        {false, false, "", false, "&Update Server"},
        {true, false, "", true, "&Update Server"},
        {true, false, "Alpine Park", true, "&Update 'Alpine Park' on Server"},
        {true, true, "Alpine Park", false, "&Update 'Alpine Park' on Server"},
        {false, true, "", false, "&Update Server"},
    };
    // A fresh CommandContext per row, so only the three fields set here differ from its defaults.
    for (const Case &c : cases) {
        CommandContext context;
        context.hasContent = c.content;
        context.syncFailed = c.syncFailed;
        context.mapName = c.name;
        // The row's inputs are streamed so a failing row can be told apart.
        EXPECT_EQ(entry->enabled(context), c.enabled) << c.content << c.syncFailed << c.name.toStdString();
        EXPECT_EQ(entry->dynamicText(context), c.text);
    }
}

// The same rules through a real main window, read from its QAction after each updateCommandStates.
TEST(UpdateServerCommand, MenuFollowsTheWindowsMap)
{
    velm::testing::MainWindow w;
    QAction *update = w.frame.action(cmd::UpdateServer);
    ASSERT_NE(update, nullptr);
    w.frame.updateCommandStates();
    // With no map open there is no content, so the command is disabled and the text names nothing.
    EXPECT_FALSE(update->isEnabled());
    EXPECT_EQ(update->text(), "&Update Server");

    ASSERT_TRUE(w.openMap());
    // Set directly on the document; only the next updateCommandStates carries the name to the
    // action.
    w.frame.document().info().name = "Campus North";
    w.frame.updateCommandStates();
    EXPECT_EQ(update->text(), "&Update 'Campus North' on Server");
    // Compared with the entry's available flag, so the expectation holds whether or not the entry
    // is marked available.
    EXPECT_EQ(update->isEnabled(), findCommand(cmd::UpdateServer)->available);

    // A map whose points could not be brought up to date is not published.
    w.frame.document().setSyncFailed(true);
    // The failed sync has to reach the action through another refresh.
    w.frame.updateCommandStates();
    EXPECT_FALSE(update->isEnabled());
    // runCommand refuses the disabled command and returns false.
    EXPECT_FALSE(w.frame.runCommand(cmd::UpdateServer));
}

namespace {

// The window's map published to the development server on loopback.
class UpdateServerOnDevServer : public ::testing::Test {
protected:
    // One server for the whole suite. Its setup callback returns an error text, empty meaning
    // success: users and maps are seeded first, and the elevation tool runs only when seeding
    // succeeded.
    static void SetUpTestSuite()
    {
        // The users and maps, and the elevation tile under the test maps.
        s_server = std::make_unique<velm::testing::LoopbackDevServer>([](const QString &data, int port) {
            if (std::string e = velm::testing::twoUsersWithMaps(0, false)(data, port); !e.empty())
                return e;
            return velm::testing::runDevServerTool({"make-srtm", "--data", data, "N46E007"});
        });
    }
    // Releases the shared server after the suite's last test.
    static void TearDownTestSuite() { s_server.reset(); }

    void SetUp() override
    {
        // Every test checks the shared start, so a failed start fails each test with the server's
        // own message.
        ASSERT_TRUE(s_server->started()) << s_server->startError();
        // The client's server settings point at the loopback server, with a 20 second timeout.
        ServerSettings &s = serverSettings();
        s.serverHost = "127.0.0.1";
        s.port = s_server->port();
        s.timeoutSeconds = 20;
        // Publishes as the first user the server was seeded with.
        currentIdentity().userId = velm::testing::kFirstUserId;
        // Kept for TearDown, which puts back the deployment that was in force before the test.
        m_deployment = deployment();
        Deployment d = m_deployment;
        // The map server, the elevation tiles and uploads all point at the same loopback server.
        d.mapServerHost = "127.0.0.1";
        d.mapServerPort = s_server->port();
        d.mapServerDomain = "127.0.0.1";
        d.srtmBase = s_server->base();
        d.uploadHost = "127.0.0.1";
        d.uploadPort = s_server->port();
        d.uploadUser = "quenlar-dev"; // the development server's placeholder credentials
        d.uploadPassword = "dev-upload-1";
        setDeployment(d);
        // Emptied so catalogue results fetched by an earlier test are not reused.
        MapCatalogCache::instance().clear();
    }
    // Undoes each global change SetUp made: deployment, server settings and identity.
    void TearDown() override
    {
        setDeployment(m_deployment);
        serverSettings() = ServerSettings::defaults();
        currentIdentity() = Identity{};
    }

    // A six-point map on a drawn picture, with the given keywords; saved as
    // `base`.velm unless `save` is false.
    std::string makeMap(const QString &base, const QString &keywords, bool save = true)
    {
        CVelmDoc doc;
        velm::testing::YesPrompt prompt;
        // A picture of its own: the server finds maps by their picture's hash.
        const QColor colour(int(base.front().unicode()) % 256, 40 * int(base.size()) % 256, 120);
        // The colour above is derived from the base name, so each picture's content and hash
        // differ: "alpha" gives (97, 200, 120), "beta" (98, 160, 120) and "gamma" (103, 200, 120).
        const QString picture = velm::testing::writePng(m_dir.filePath(base + ".png"), 800, 600, colour);
        // An empty string tells the caller the map could not be built.
        if (!velm::testing::openMap(doc, picture, {{100, 100}, {400, 120}, {700, 90}, {120, 480}, {420, 500}, {690, 470}}))
            return {};
        doc.info().name = "Published " + base;
        doc.info().description = "From the main window";
        doc.info().keywords = keywords;
        // An unsaved map returns the picture's path, which the caller opens instead of a map file.
        if (!save)
            return picture.toStdString();
        const std::string path = m_dir.filePath(base + ".velm").toStdString();
        // Empty when saving fails, so callers only need to test for an empty path.
        return doc.OnSaveDocument(path, prompt) ? path : std::string();
    }

    // The server's record of map `id` (maps just added are not in the public catalogue yet).
    static MapInfo serverRecord(const QString &id)
    {
        // A throwaway document carrying only the id asks the server; the return value of
        // downloadMapInfo is ignored and callers judge by the record's fields.
        CVelmDoc probe;
        probe.info().id = id;
        MapInfo record;
        // A failed lookup shows nothing.
        SilentPrompt prompt;
        downloadMapInfo(probe, record, prompt);
        return record;
    }

    // Refreshes the states first because a disabled command is refused, then waits up to 60000 ms
    // for the frame to clear its server update task, which marks the end of the publication.
    static bool publishAndWait(CVelmFrame &frame)
    {
        frame.updateCommandStates();
        if (!frame.runCommand(cmd::UpdateServer))
            return false;
        return velm::testing::waitUntil([&frame] { return frame.serverUpdateTask() == nullptr; }, 60000);
    }

    // Shared by every test of the suite and defined after the class.
    static std::unique_ptr<velm::testing::LoopbackDevServer> s_server;
    // Holds each test's pictures and saved maps.
    QTemporaryDir m_dir;
    Deployment m_deployment;
};

std::unique_ptr<velm::testing::LoopbackDevServer> UpdateServerOnDevServer::s_server;

} // namespace

TEST_F(UpdateServerOnDevServer, PublishesTheWindowsMapWhichTheServerThenLists)
{
    const std::string path = makeMap("alpha", "north, lake");
    ASSERT_FALSE(path.empty());
    velm::testing::MainWindow w;
    ASSERT_TRUE(w.frame.OpenDocumentFile(QString::fromStdString(path), false));
    CVelmDoc &doc = w.frame.document();
    // A map that was never published has no server id yet.
    ASSERT_TRUE(doc.info().id.isEmpty());
    doc.info().name = "Alpha Lake";
    // Marked modified so the title shows '*' before publishing; the checks afterwards show that
    // publishing saved the map.
    doc.SetModifiedFlag(true);
    w.frame.updateTitle();
    ASSERT_TRUE(w.frame.windowTitle().startsWith("alpha.velm") && w.frame.windowTitle().contains('*'))
        << w.frame.windowTitle().toStdString();

    ASSERT_TRUE(publishAndWait(w.frame));
    // The message after << is built only when the assertion fails, that is, when warnings has an
    // entry to show.
    ASSERT_TRUE(w.prompt.warnings.empty()) << w.prompt.warnings.front();
    // The publication assigns the id to the open document.
    const QString id = doc.info().id;
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(serverRecord(id).name, "Alpha Lake");
    // Saved by the publication: the title and the menus follow.
    EXPECT_FALSE(doc.IsModified());
    EXPECT_FALSE(w.frame.windowTitle().contains('*')) << w.frame.windowTitle().toStdString();
    EXPECT_EQ(w.frame.action(cmd::UpdateServer)->text(), "&Update 'Alpha Lake' on Server");
    // With an id the map link can be copied, unless that command is not available at all.
    EXPECT_TRUE(w.frame.action(cmd::CopyMapLink)->isEnabled() || !findCommand(cmd::CopyMapLink)->available);
}

// Keywords are left empty, so publishing warns once and opens the properties dialog; the watcher
// fills them in and accepts, and the test checks the dialog ran on the GUI thread although the
// publication is a task the test must wait for.
TEST_F(UpdateServerOnDevServer, MissingFieldsAreAskedForInThePropertiesDialogOnTheGuiThread)
{
    const std::string path = makeMap("beta", "");
    ASSERT_FALSE(path.empty());
    velm::testing::MainWindow w;
    ASSERT_TRUE(w.frame.OpenDocumentFile(QString::fromStdString(path), false));
    bool onGuiThread = false;
    velm::testing::DialogWatcher<CVelmDocPropertiesDlg> properties([&](CVelmDocPropertiesDlg *d) {
        // Recorded inside the callback, which runs while the dialog is up.
        onGuiThread = QThread::currentThread() == qApp->thread();
        // The keywords field is found by its object name.
        d->findChild<QLineEdit *>("Keywords")->setText("meadow");
        d->accept();
    });
    ASSERT_TRUE(publishAndWait(w.frame));
    EXPECT_EQ(properties.seen, 1);
    EXPECT_TRUE(onGuiThread);
    // The warning, with its trailing newline, arrives exactly once.
    EXPECT_EQ(w.prompt.warnings, std::vector<std::string>{"Map keywords must be specified\n"});
    const QString id = w.frame.document().info().id;
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(serverRecord(id).keywords, "meadow");
}

TEST_F(UpdateServerOnDevServer, MapNeverSavedIsSavedFirstAndCancelEndsTheCommand)
{
    // With save false makeMap returns the picture path; opened, it gives a document without
    // points, so the six points are added again below.
    const std::string picture = makeMap("gamma", "hills", false);
    ASSERT_FALSE(picture.empty());
    velm::testing::MainWindow w;
    ASSERT_TRUE(w.frame.OpenDocumentFile(QString::fromStdString(picture), false));
    CVelmDoc &doc = w.frame.document();
    doc.info().name = "Gamma Hills";
    doc.info().description = "Never saved";
    doc.info().keywords = "hills";
    doc.SetModifiedFlag(true);
    // ... a six-point map: the picture alone has none.
    for (const PicturePoint &p : std::vector<PicturePoint>{{100, 100}, {400, 120}, {700, 90}, {120, 480}, {420, 500}, {690, 470}}) {
        TiePoint t;
        t.x = p.x;
        t.y = p.y;
        // Each point's geographic position comes from the same linear mapping the fixtures use.
        const GeoPoint g = velm::testing::linearGeo(p.x, p.y);
        t.lat = g.lat;
        t.lon = g.lon;
        doc.points().add(t);
    }
    doc.SetModifiedFlag(true);
    // The document's path names no existing file, so publishing must first ask where to save.
    ASSERT_FALSE(QFileInfo::exists(QString::fromStdString(doc.documentPath())));

    QStringList titles;
    {
        // Scoped to this block, so the watcher that cancels is gone before the second attempt and
        // only save answers the next dialog.
        velm::testing::DialogWatcher<QFileDialog> cancel([&](QFileDialog *d) {
            titles << d->windowTitle();
            d->reject();
        });
        w.frame.updateCommandStates();
        // The result is not checked: the cancel ends the command.
        w.frame.runCommand(cmd::UpdateServer);
        EXPECT_EQ(titles, QStringList{"Save As"});
        // No task was started and no id assigned, because the command ended at the cancelled
        // dialog.
        EXPECT_EQ(w.frame.serverUpdateTask(), nullptr);
        EXPECT_TRUE(doc.info().id.isEmpty());
    }
    const QString chosen = m_dir.filePath("gamma.velm");
    // Answers the Save As dialog with chosen, after which publishing continues.
    velm::testing::DialogWatcher<QFileDialog> save([&](QFileDialog *d) { velm::testing::answerFileDialog(d, chosen); });
    ASSERT_TRUE(publishAndWait(w.frame));
    // Both paths are made absolute so separators or relative forms cannot make equal paths differ.
    EXPECT_EQ(QDir(QString::fromStdString(doc.documentPath())).absolutePath(), QDir(chosen).absolutePath());
    const QString id = doc.info().id;
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(serverRecord(id).name, "Gamma Hills");
}

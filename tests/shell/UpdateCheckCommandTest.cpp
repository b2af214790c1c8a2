// "&Check for updates..." and the automatic check of the main window against the
// development server's update descriptor. The desktop's "open" is recorded, never
// carried out.

#include "platform/AppSettings.h"
#include "platform/Deployment.h"
#include "platform/UserPrompt.h"
#include "server/UpdateCheck.h"
#include "shell/CommandTable.h"
#include "shell/EventWait.h"
#include "shell/MessageBoxWatcher.h"
#include "shell/VelmFrame.h"
#include "support/LoopbackDevServer.h"
#include "support/RecordingPrompt.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velm;
using velm::testing::LabelledPrompt;
using velm::testing::closedLoopbackPort;
using velm::testing::LoopbackDevServer;
using velm::testing::MessageBoxWatcher;
using velm::testing::waitUntil;

namespace {

class NoLauncher : public InstanceLauncher {
public:
    bool launch(const QStringList &) override { return false; }
};

// Each test rewrites the process-wide deployment through useWebSite, so the fixture keeps the
// value from before the test and puts it back afterwards; it also owns the temporary folder that
// writeInstaller fills.
class UpdateCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Taken before any useWebSite call, so TearDown restores the deployment even when an
        // assertion ends the test part-way.
        m_saved = deployment();
        ASSERT_TRUE(m_dir.isValid());
    }
    void TearDown() override { setDeployment(m_saved); }

    static void useWebSite(int port)
    {
        Deployment d = deployment();
        d.webSite = "http://127.0.0.1:" + std::to_string(port) + "/";
        setDeployment(d);
    }

    // A frame whose desktop only records what it is asked to do.
    struct Window {
        // The desktop hooks capture this, so whatever the frame asks the desktop to do lands in
        // this Window's own vectors and counter.
        explicit Window(UserPrompt::Answer answer) : prompt(answer)
        {
            // Returning true tells the frame the installer was opened, which the second test sees
            // followed by one close request.
            frame.updateDesktop.openFile = [this](const QString &path) {
                opened.push_back(path);
                return true;
            };
            frame.updateDesktop.openPage = [this](const QUrl &page) {
                pages.push_back(page);
                return true;
            };
            // Only counted; the window is never closed.
            frame.updateDesktop.closeMainWindow = [this] { ++closeRequests; };
        }
        // Declared before frame, so launcher and prompt are constructed first and already exist
        // when frame receives references to them.
        NoLauncher launcher;
        LabelledPrompt prompt;
        CVelmFrame frame{launcher, prompt};
        std::vector<QString> opened;
        std::vector<QUrl> pages;
        int closeRequests = 0;
    };

    // EXPECT rather than ASSERT because gtest's fatal assertions only compile in functions
    // returning void. The QFile is closed as it leaves scope, so the content is on disk once the
    // path is returned.
    QString writeInstaller(const QByteArray &content)
    {
        // The downloaded copy keeps this file name; the second test finds it again in an Updates
        // folder.
        const QString path = m_dir.filePath("quenlar-map-designer_8.5_amd64.deb");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }

    Deployment m_saved;
    QTemporaryDir m_dir;
};

TEST_F(UpdateCommand, AnswersWithTheOfferOrTheMessageOfTheOutcome)
{
    // Two servers that differ only in the version they announce; a closed port supplies the failed
    // check.
    LoopbackDevServer newer({"--update-version", "8.41", "--update-message", "Faster tiles"});
    LoopbackDevServer same({"--update-version", "8.10"});
    ASSERT_TRUE(newer.started()) << newer.startError();
    ASSERT_TRUE(same.started()) << same.startError();
    struct Case {
        int port;
        std::string said;
    };
    // The word before the colon is the kind of prompt LabelledPrompt recorded: ask for the offer,
    // inform for no update, warn for a failed check.
    const Case cases[] = {
        {newer.port(), "ask: New Quenlar Map Designer version 8.41.us is available.\nFaster tiles\n"
                       "Would you like to update now?"},
        {same.port(), "inform: No updates available"},
        {closedLoopbackPort(), "warn: Failed to check update info"},
    };
    // A fresh Window per case, so its prompt holds only this case's text.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.said);
        useWebSite(c.port);
        // Answering No declines the offer, so even the newer version is never downloaded or
        // opened.
        Window w(UserPrompt::Answer::No);
        // Refreshes the action's enabled state from the current context before it is asserted.
        w.frame.updateCommandStates();
        ASSERT_TRUE(w.frame.action(cmd::CheckUpdates)->isEnabled());
        ASSERT_TRUE(w.frame.runCommand(cmd::CheckUpdates));
        // Compared right after runCommand with no waiting: the manual check has asked, informed or
        // warned before runCommand returns.
        EXPECT_EQ(w.prompt.texts, std::vector<std::string>{c.said});
        EXPECT_TRUE(w.opened.empty());
    }
}

// Both servers serve the same file; bad announces a 64-character hex SHA-256 made of 'b's, which
// the file's digest is expected not to match.
TEST_F(UpdateCommand, YesDownloadsTheInstallerAndOpensItOnlyWhenItsDigestMatches)
{
    const QByteArray content = "the new version\n";
    const QString installer = writeInstaller(content);
    LoopbackDevServer good({"--update-version", "8.5", "--update-file", installer});
    LoopbackDevServer bad({"--update-version", "8.5", "--update-file", installer, "--update-sha256",
                           QString(64, QLatin1Char('b'))});
    ASSERT_TRUE(good.started()) << good.startError();
    ASSERT_TRUE(bad.started()) << bad.startError();

    {
        useWebSite(good.port());
        // Created before the command so any message box the command shows is recorded.
        MessageBoxWatcher boxes;
        Window w(UserPrompt::Answer::Yes);
        ASSERT_TRUE(w.frame.runCommand(cmd::CheckUpdates));
        // The download finishes after runCommand returns; the test waits for the desktop to be
        // asked to open the file.
        ASSERT_TRUE(waitUntil([&] { return !w.opened.empty(); }));
        ASSERT_EQ(w.opened.size(), 1u);
        QFile got(w.opened[0]);
        ASSERT_TRUE(got.open(QIODevice::ReadOnly));
        EXPECT_EQ(got.readAll(), content);
        EXPECT_TRUE(w.opened[0].endsWith("/Velm/Updates/quenlar-map-designer_8.5_amd64.deb")) << w.opened[0].toStdString();
        // The opened installer is followed by exactly one request to close the main window.
        EXPECT_EQ(w.closeRequests, 1);
        EXPECT_TRUE(boxes.seen.empty());
        EXPECT_TRUE(w.pages.empty());
    }
    {
        useWebSite(bad.port());
        MessageBoxWatcher boxes;
        Window w(UserPrompt::Answer::Yes);
        ASSERT_TRUE(w.frame.runCommand(cmd::CheckUpdates));
        // After a failed verification the frame opens the web site page instead, so that is what
        // the test waits for.
        ASSERT_TRUE(waitUntil([&] { return !w.pages.empty(); }));
        EXPECT_TRUE(w.opened.empty()) << "a file that does not match is never opened";
        EXPECT_EQ(w.closeRequests, 0);
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_TRUE(boxes.seen[0].text.startsWith("The downloaded update could not be verified (its SHA-256"))
            << boxes.seen[0].text.toStdString();
        // The page is the webSite address useWebSite set for this server.
        EXPECT_EQ(w.pages[0], QUrl("http://127.0.0.1:" + QString::number(bad.port()) + "/"));
    }
}

TEST_F(UpdateCommand, AFailedDownloadTellsBothTextsAndOpensNothing)
{
    // Started with --update-user-url set to "-"; the assertions below show the download then
    // fails.
    LoopbackDevServer server({"--update-version", "8.5", "--update-user-url", "-"});
    ASSERT_TRUE(server.started()) << server.startError();
    useWebSite(server.port());
    MessageBoxWatcher boxes;
    Window w(UserPrompt::Answer::Yes);
    ASSERT_TRUE(w.frame.runCommand(cmd::CheckUpdates));
    // The first text is the offer, answered Yes; the second arrives after the failed download.
    ASSERT_TRUE(waitUntil([&] { return w.prompt.texts.size() == 2; }));
    EXPECT_EQ(w.prompt.texts[1], "warn: Unable to start updater");
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, "Failed to download updates");
    EXPECT_TRUE(w.opened.empty());
    EXPECT_EQ(w.closeRequests, 0);
}

TEST_F(UpdateCommand, TheAutomaticCheckOffersOnTheWindowsThreadOnlyWhenDue)
{
    LoopbackDevServer server({"--update-version", "8.5"});
    ASSERT_TRUE(server.started()) << server.startError();
    useWebSite(server.port());

    // Checked a moment ago: nothing happens.
    AppSettings::setLastUpdatesCheck(qint64(tickCount()));
    {
        // The last check is stored as the current tick count, so the interval has not passed yet.
        Window w(UserPrompt::Answer::No);
        w.frame.startAutomaticUpdateCheck();
        // Handles the events already posted; an offer queued for the window's thread would be
        // recorded by now, and none is.
        EXPECT_TRUE(velm::testing::handlePostedEvents());
        EXPECT_TRUE(w.prompt.texts.empty());
    }
    // A day and a bit ago.
    AppSettings::setLastUpdatesCheck(qint64(std::uint32_t(tickCount() - kUpdateCheckIntervalMs - 1000u)));
    // The last check is now one interval plus 1000 ms in the past, computed in unsigned 32-bit
    // arithmetic, so the check is due.
    Window w(UserPrompt::Answer::No);
    w.frame.startAutomaticUpdateCheck();
    // The offer arrives asynchronously on the window's thread.
    ASSERT_TRUE(waitUntil([&] { return !w.prompt.texts.empty(); }));
    // rfind from position 0 is a starts-with test, so only the beginning of the offer text is
    // fixed.
    EXPECT_EQ(w.prompt.texts[0].rfind("ask: New Quenlar Map Designer version 8.5.us is available.", 0), 0u);
}

} // namespace

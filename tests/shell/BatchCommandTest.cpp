// Batch publishing from the main window: the folder choice, the batch dialog, and
// the task whose log takes the window's messages while it runs.

#include "platform/Identity.h"
#include "server/BatchUpdate.h"
#include "server/LocalMapIndex.h"
#include "server/ServerSettings.h"
#include "shell/DialogWatcher.h"
#include "shell/EventWait.h"
#include "shell/PictureFixtures.h"
#include "shell/TaskProgressDialog.h"
#include "shell/VelmBatchUpdateServerDlg.h"
#include "shell/VelmFrame.h"
#include "support/LoopbackDevServer.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace velm;
using velm::testing::DialogWatcher;

namespace {

// Chooses `folder` in the folder dialog (or cancels it when empty) and remembers
// where the dialog started.
struct FolderChoice {
    // The watcher's lambda captures `this` and writes into `recorded`, `title` and `startedIn`.
    // Those fields are declared before `watcher`, so they already exist when its timer starts
    // looking.
    explicit FolderChoice(const QString &folder)
        : watcher([this, folder](QFileDialog *d) {
              // The dialog may be seen several times: where it started is taken the first time.
              if (!recorded) {
                  // The flag is set before anything else is read. `answerFileDialog` moves the
                  // dialog to the chosen folder's parent and can return false, so a later look
                  // would otherwise overwrite `startedIn` with that folder.
                  recorded = true;
                  title = d->windowTitle();
                  startedIn = d->directory().absolutePath();
              }
              // An empty folder means cancel: `reject()` hides the dialog, so the watcher does not
              // hand it over again.
              if (folder.isEmpty()) {
                  d->reject();
                  return;
              }
              // The result is ignored on purpose. If the dialog has not taken the path yet it
              // stays visible, and the watcher's next tick types it again.
              velm::testing::answerFileDialog(d, folder);
          })
    {
    }
    bool recorded = false;
    QString title, startedIn;
    DialogWatcher<QFileDialog> watcher;
};

// A document that opens: a picture and three points, saved as `folder`/`base`.velm.
void writeMap(const QString &folder, const QString &base)
{
    // `ASSERT_TRUE` in a void helper returns from `writeMap` only; the calling test keeps running,
    // and a later expectation fails instead.
    CVelmDoc doc;
    velm::testing::YesPrompt prompt;
    // The three points lie inside the 400 x 300 picture; the picture file stays beside the saved
    // map.
    ASSERT_TRUE(velm::testing::openMap(doc, velm::testing::writePng(QDir(folder).filePath(base + ".png"), 400, 300),
                                 {{50, 50}, {350, 60}, {200, 250}}));
    ASSERT_TRUE(doc.OnSaveDocument(QDir(folder).filePath(base + ".velm").toStdString(), prompt));
}

// Tests here change the process-wide server settings and identity, so each test starts from
// whatever the previous one left unless `TearDown` resets them.
class BatchCommand : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Resetting undoes `lastBatchFolder`, host, port and timeout written by the command, so no
        // test sees another's folder as its start.
        serverSettings() = ServerSettings::defaults();
        currentIdentity() = Identity{};
    }
};

} // namespace

// The batch command has no menu item but is still an action the frame can run and enable.
TEST_F(BatchCommand, IsRoutedWithoutAMenuItem)
{
    velm::testing::MainWindow w;
    // `findChildren` is recursive, so submenus are searched too, and every action's data is
    // compared with the command id.
    for (QMenu *menu : w.frame.menuBar()->findChildren<QMenu *>())
        for (QAction *a : menu->actions())
            EXPECT_NE(a->data().toInt(), int(cmd::BatchSync)) << a->text().toStdString();
    ASSERT_NE(w.frame.action(cmd::BatchSync), nullptr);
    // The enabled state is read only after `updateCommandStates()`, which computes it.
    w.frame.updateCommandStates();
    EXPECT_TRUE(w.frame.action(cmd::BatchSync)->isEnabled());
}

// A map in a subfolder does not count: the folder itself has none, so the command warns and stops
// before the batch dialog.
TEST_F(BatchCommand, FolderWhoseMapsLieOnlyInSubFoldersIsRefused)
{
    velm::testing::MainWindow w;
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("inner"));
    writeMap(dir.filePath("inner"), "m");
    // Native separators because both the warning text and the stored folder are compared in that
    // form.
    const QString folder = QDir::toNativeSeparators(dir.path());
    FolderChoice choice(folder);
    // This watcher rejects the batch dialog if it ever appears; `seen == 0` proves it never did.
    DialogWatcher<CVelmBatchUpdateServerDlg> batch([](CVelmBatchUpdateServerDlg *d) { d->reject(); });
    // `runCommand` still reports the command as handled although it refused the folder.
    ASSERT_TRUE(w.frame.runCommand(cmd::BatchSync));
    EXPECT_EQ(choice.title, "Select maps folder to update server from");
    EXPECT_EQ(w.prompt.warnings, std::vector<std::string>{"No map files in " + folder.toStdString()});
    EXPECT_EQ(batch.seen, 0);
    EXPECT_EQ(w.frame.serverUpdateTask(), nullptr);
    // The chosen folder is the next start.
    EXPECT_EQ(serverSettings().lastBatchFolder, folder.toStdString());
}

// The index names two maps in different folders. The start folder is expected beside map "10"
// although "5" was set first.
TEST_F(BatchCommand, FolderChoiceStartsBesideTheFirstIndexedMapAndCancelKeepsTheSetting)
{
    velm::testing::MainWindow w;
    QTemporaryDir dir;
    const QDir d(dir.path());
    ASSERT_TRUE(d.mkpath("ten") && d.mkpath("five"));
    writeMap(d.filePath("ten"), "t");
    writeMap(d.filePath("five"), "f");
    LocalMapIndex index;
    // The user's real index is loaded and copied so it can be saved back once the test's entries
    // have been used.
    index.load();
    const LocalMapIndex before = index;
    index.set("5", d.filePath("five/f.velm"));
    index.set("10", d.filePath("ten/t.velm"));
    ASSERT_TRUE(index.save());

    {
        // Braces are needed: `FolderChoice choice(QString())` would declare a function instead of
        // an object.
        FolderChoice choice{QString()};
        w.frame.runCommand(cmd::BatchSync);
        // Directories are compared as `QDir` rather than as text, so separators and trailing
        // slashes do not matter.
        EXPECT_EQ(QDir(choice.startedIn), QDir(d.filePath("ten"))) << choice.startedIn.toStdString();
        EXPECT_TRUE(serverSettings().lastBatchFolder.empty());
        // The user's index is put back as soon as the folder choice has read it.
        ASSERT_TRUE(before.save());
    }

    // A folder used before wins over the index.
    serverSettings().lastBatchFolder = d.filePath("five").toStdString();
    FolderChoice again{QString()};
    w.frame.runCommand(cmd::BatchSync);
    EXPECT_EQ(QDir(again.startedIn), QDir(d.filePath("five"))) << again.startedIn.toStdString();
}

// One run against a port where nobody listens: the dialog's texts and defaults, the settings it
// writes, the task it starts and the log that takes the messages.
TEST_F(BatchCommand, DialogEditsTheServerSettingsAndTheRunsLogTakesTheWindowsMessages)
{
    velm::testing::MainWindow w;
    // Gives the run a user id from the test data.
    currentIdentity().userId = velm::testing::kFirstUserId;
    QTemporaryDir dir;
    writeMap(dir.path(), "m");
    // With no listener on this port, every request of the run fails.
    const int closedPort = velm::testing::closedLoopbackPort();
    // Held in a pointer so it can be destroyed right after the command. Otherwise it would still
    // be watching when `next` answers the last folder dialog.
    auto choice = std::make_unique<FolderChoice>(dir.path());

    QString caption, start;
    QStringList labels;
    std::vector<QStringList> items;
    std::vector<int> initial;
    // Captures by reference: everything is read before the fields are changed and the dialog is
    // accepted.
    DialogWatcher<CVelmBatchUpdateServerDlg> batch([&](CVelmBatchUpdateServerDlg *d) {
        caption = d->windowTitle();
        for (QLabel *label : d->findChildren<QLabel *>())
            labels << label->text();
        for (QPushButton *button : d->findChildren<QPushButton *>())
            if (button->isDefault())
                start = button->text();
        // Four mode boxes, in the order info, points, image, thumb, as the task's modes are
        // checked below.
        for (int i = 0; i < 4; ++i) {
            QStringList texts;
            for (int k = 0; k < d->modeBox(i)->count(); ++k)
                texts << d->modeBox(i)->itemText(k);
            items.push_back(texts);
            initial.push_back(d->modeBox(i)->currentIndex());
        }
        d->serverEdit()->setText("127.0.0.1");
        d->portEdit()->setText(QString::number(closedPort));
        d->timeoutEdit()->setText("7");
        // An item's index is used as the publish mode itself: the items are Auto, Force update,
        // Don't update, and the initial index equals `PublishAuto`.
        d->modeBox(0)->setCurrentIndex(PublishForce);
        d->modeBox(1)->setCurrentIndex(PublishSkip);
        d->modeBox(2)->setCurrentIndex(PublishAuto);
        d->modeBox(3)->setCurrentIndex(PublishSkip);
        d->accept();
    });
    // Returns once the dialog is accepted; the task keeps running behind its own progress dialog.
    ASSERT_TRUE(w.frame.runCommand(cmd::BatchSync));
    // Stops the folder watcher so only `next` answers the folder dialog at the end.
    choice.reset();
    EXPECT_EQ(caption, "Update Server...");
    EXPECT_EQ(start, "Start");
    for (const char *label : {"Server:", "Port:", "Timeout:", "Update Map Info:", "Update Map Points:",
                              "Update Map Image:", "Update Map Thumb:"})
        EXPECT_TRUE(labels.contains(label)) << label;
    ASSERT_EQ(items.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(items[i], (QStringList{"Auto", "Force update", "Don't update"}));
        EXPECT_EQ(initial[i], PublishAuto);
    }
    EXPECT_EQ(serverSettings().serverHost, "127.0.0.1");
    EXPECT_EQ(serverSettings().port, closedPort);
    EXPECT_EQ(serverSettings().timeoutSeconds, 7);

    // Non-null only while a run exists; it becomes null again after the progress dialog is closed.
    TaskRunner *runner = w.frame.serverUpdateTask();
    ASSERT_NE(runner, nullptr);
    auto *task = dynamic_cast<VelmsServerUpdateTask *>(runner->task());
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->title(), "Updating Server...");
    // Only the `.velm` file counts as a map; the picture beside it is not listed.
    EXPECT_EQ(task->files().size(), 1u);
    EXPECT_EQ(task->modes().info, PublishForce);
    EXPECT_EQ(task->modes().points, PublishSkip);
    EXPECT_EQ(task->modes().image, PublishAuto);
    EXPECT_EQ(task->modes().thumb, PublishSkip);

    // The server cannot be reached: the map fails, and every message of the run is in
    // the log instead of a box.
    ASSERT_TRUE(velm::testing::waitUntil([&] { return runner->dialog() && runner->dialog()->isFinished(); }));
    CPgProgressDlg *dialog = runner->dialog();
    ASSERT_NE(dialog->logBox(), nullptr);
    const QString log = dialog->logBox()->toPlainText();
    // Each map starts with "Processing 'name'" and its details are indented. The totals follow a
    // dashed line: here 1 processed, 0 added, updated and skipped, 1 failed.
    EXPECT_TRUE(log.startsWith("Processing 'm.velm'\n  ")) << log.toStdString();
    EXPECT_TRUE(log.endsWith("  Failed\n-------------------------\n1 files processed\n0 maps added\n0 maps updated\n"
                             "0 maps skipped\n1 maps failed\n"))
        << log.toStdString();
    EXPECT_EQ(dialog->statusLine()->text(), "Finished.");
    EXPECT_EQ(dialog->button()->text(), "Close");
    EXPECT_TRUE(w.prompt.warnings.empty()) << w.prompt.warnings.front();
    // Closing ends the run asynchronously, hence the wait for the task to go away.
    dialog->button()->click();
    ASSERT_TRUE(velm::testing::waitUntil([&] { return w.frame.serverUpdateTask() == nullptr; }));

    // The redirection has ended: the window's messages are boxes again.
    QTemporaryDir empty;
    // An empty folder gives the "No map files" warning, which again reaches the prompt and not a
    // log.
    FolderChoice next(empty.path());
    w.frame.runCommand(cmd::BatchSync);
    EXPECT_EQ(w.prompt.warnings,
              std::vector<std::string>{"No map files in " + QDir::toNativeSeparators(empty.path()).toStdString()});
}

// Runs the built program as a child process; `DESIGNER_EXE` is given to this test at build time.
TEST_F(BatchCommand, ProgramNamesItsStartCommandsAndRefusesUnknownOnes)
{
    QProcess help;
    help.start(DESIGNER_EXE, {"--help"});
    // Up to 60 seconds for the process to finish.
    ASSERT_TRUE(help.waitForFinished(60000));
    EXPECT_TRUE(help.readAllStandardOutput().contains("--command <name>"));

    QProcess unknown;
    unknown.start(DESIGNER_EXE, {"--command", "publish-everything"});
    ASSERT_TRUE(unknown.waitForFinished(60000));
    // An unknown command is a normal exit with code 2 and a message on standard error, not a
    // crash.
    EXPECT_EQ(unknown.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(unknown.exitCode(), 2);
    EXPECT_TRUE(unknown.readAllStandardError().contains("unknown command 'publish-everything'"));
}

// Values typed into the batch dialog are dropped when it is cancelled, and nothing runs.
TEST_F(BatchCommand, CancelInTheBatchDialogStartsNothingAndKeepsTheServerSettings)
{
    velm::testing::MainWindow w;
    QTemporaryDir dir;
    writeMap(dir.path(), "m");
    // A copy of the settings to compare with after the cancel.
    const ServerSettings before = serverSettings();
    FolderChoice choice(dir.path());
    DialogWatcher<CVelmBatchUpdateServerDlg> batch([](CVelmBatchUpdateServerDlg *d) {
        d->portEdit()->setText("1");
        d->timeoutEdit()->setText("2");
        d->reject();
    });
    ASSERT_TRUE(w.frame.runCommand(cmd::BatchSync));
    // The batch dialog appeared exactly once, after the folder choice.
    EXPECT_EQ(batch.seen, 1);
    EXPECT_EQ(w.frame.serverUpdateTask(), nullptr);
    EXPECT_EQ(serverSettings().port, before.port);
    EXPECT_EQ(serverSettings().timeoutSeconds, before.timeoutSeconds);
    EXPECT_TRUE(w.prompt.warnings.empty());
}

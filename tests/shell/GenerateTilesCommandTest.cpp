// "&Generate tiles..." in the main window: the map is saved first when it never was,
// the archive is chosen in "Select Export File", and the pyramid is made by a task
// behind the progress dialog, keeping the loose tiles and their pages.

#include "model/VelmDoc.h"
#include "platform/UserPrompt.h"
#include "shell/CommandTable.h"
#include "shell/DialogWatcher.h"
#include "shell/EventWait.h"
#include "shell/TaskProgressDialog.h"
#include "shell/VelmFrame.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velm;
using velm::testing::DialogWatcher;
using velm::testing::waitUntil;

namespace {

// Reports a successful launch without starting anything, so the frame never starts another process
// in these tests.
class NoLauncher : public InstanceLauncher {
public:
    bool launch(const QStringList &) override { return true; }
};

// Both warn and inform land in warnings, so an empty list shows that no message of either kind was
// given; every question is answered Yes.
class RecordingPrompt : public UserPrompt {
public:
    std::vector<std::string> warnings;
    void warn(const std::string &t) override { warnings.push_back(t); }
    void inform(const std::string &t) override { warnings.push_back(t); }
    Answer ask(const std::string &) override { return Answer::Yes; }
};

// Notes the title of every progress dialog that is shown.
class ProgressDialogSpy : public QObject {
public:
    // Installed on the application, so the Show event of every progress dialog passes through this
    // filter; the destructor removes it so later tests are not watched.
    ProgressDialogSpy() { qApp->installEventFilter(this); }
    ~ProgressDialogSpy() override { qApp->removeEventFilter(this); }
    QStringList shown;

    // Scans the top-level widgets, so a wait can tell a progress dialog that was shown and closed
    // from one that is still open.
    static bool anyVisible()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<CPgProgressDlg *>(w) && w->isVisible())
                return true;
        return false;
    }

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            if (auto *dialog = qobject_cast<CPgProgressDlg *>(object))
                shown << dialog->windowTitle();
        // Returning false lets each event go on to its object unchanged; the spy only watches.
        return false;
    }
};

// Writes a 1000x700 picture in one flat colour as a JPEG at quality 90; the first test expects 16
// tiles and two pages from it.
QString writePicture(const QTemporaryDir &dir)
{
    QImage img(1000, 700, QImage::Format_RGB32);
    img.fill(QColor(30, 120, 200));
    const QString picture = dir.filePath("resort.jpg");
    img.save(picture, "JPG", 90);
    return picture;
}

} // namespace

TEST(GenerateTilesCommand, ChosenArchiveIsMadeBehindTheProgressDialog)
{
    QTemporaryDir dir;
    const QString picture = writePicture(dir);
    {
        // Opened and saved in an inner scope, so this document is destroyed before the frame opens
        // the saved map; the command then finds a saved map and goes straight to the export
        // dialog.
        CVelmDoc doc;
        RecordingPrompt p;
        ASSERT_TRUE(doc.OnOpenDocument(picture.toStdString(), p));
        ASSERT_TRUE(doc.OnSaveDocument(doc.documentPath(), p));
    }
    NoLauncher launcher;
    RecordingPrompt prompt;
    CVelmFrame frame(launcher, prompt);
    ASSERT_TRUE(frame.OpenDocumentFile(dir.filePath("resort.velm")));
    frame.show();
    frame.updateCommandStates();
    ASSERT_TRUE(frame.action(cmd::GenerateTiles)->isEnabled());

    const QString chosen = dir.filePath("chosen.tiles");
    QString title, offered;
    QStringList filters;
    QString suffix;
    int shown = 0;
    // The property marks a dialog whose offer is already recorded, so later visits to the same
    // dialog leave the counter and the recorded values alone.
    DialogWatcher<QFileDialog> files([&](QFileDialog *d) {
        // The dialog may be seen several times before it takes the name: what it
        // offered is taken the first time.
        if (!d->property("offerRecorded").toBool()) {
            d->setProperty("offerRecorded", true);
            ++shown;
            title = d->windowTitle();
            offered = d->selectedFiles().value(0);
            filters = d->nameFilters();
            suffix = d->defaultSuffix();
        }
        velm::testing::answerFileDialog(d, chosen);
    });
    // Created before runCommand, so the progress dialog's first Show is caught.
    ProgressDialogSpy progress;
    EXPECT_TRUE(frame.runCommand(cmd::GenerateTiles));
    // Waiting on the tile size alone could end while the progress dialog is still open; the wait
    // also needs one dialog seen and none left visible.
    ASSERT_TRUE(waitUntil([&] {
        return frame.document().info().tilesSize > 0 && !progress.shown.isEmpty() && !ProgressDialogSpy::anyVisible();
    }));
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(title, "Select Export File");
    // The offered name is the picture's path plus ".tiles", not the map file's path.
    EXPECT_EQ(offered, picture + ".tiles");
    EXPECT_EQ(filters, QStringList{"Tile files (*.tiles)"});
    EXPECT_EQ(suffix, "tiles");
    EXPECT_EQ(progress.shown, QStringList{"Generating Tiles..."});
    EXPECT_TRUE(prompt.warnings.empty());

    // The recorded size is the byte size of the archive at the chosen path, and nothing is written
    // at the offered default name.
    EXPECT_EQ(frame.document().info().tilesSize, QFileInfo(chosen).size());
    EXPECT_EQ(frame.document().info().tileSize, 256);
    EXPECT_FALSE(QFileInfo::exists(picture + ".tiles"));
    // The loose tiles and their pages are kept in a folder named after the archive with " files"
    // appended.
    const QDir kept(chosen + " files");
    EXPECT_EQ(kept.entryList({"*.jpg"}).size(), 16);
    EXPECT_EQ(kept.entryList({"*.html"}), QStringList({"tiles_0.html", "tiles_1.html"}));
}

TEST(GenerateTilesCommand, UnsavedMapWhoseSaveIsCancelledMakesNothing)
{
    QTemporaryDir dir;
    const QString picture = writePicture(dir);
    NoLauncher launcher;
    RecordingPrompt prompt;
    CVelmFrame frame(launcher, prompt);
    // Opening the picture itself gives a map with no file of its own, so the command first shows
    // "Save As".
    ASSERT_TRUE(frame.OpenDocumentFile(picture)); // a new map, not saved yet
    frame.show();

    QStringList titles;
    DialogWatcher<QFileDialog> files([&](QFileDialog *d) {
        titles << d->windowTitle();
        // Rejecting cancels the save, and the command then stops before any export dialog, so only
        // "Save As" is recorded.
        d->reject();
    });
    frame.runCommand(cmd::GenerateTiles);
    // Posted events are run here, so anything the command queued happens before the checks.
    ASSERT_TRUE(velm::testing::handlePostedEvents());
    EXPECT_EQ(titles, QStringList{"Save As"});
    EXPECT_FALSE(QFileInfo::exists(picture + ".tiles"));
    EXPECT_FALSE(QFileInfo::exists(picture + ".tiles files"));
    EXPECT_EQ(frame.document().info().tilesSize, 0);
}

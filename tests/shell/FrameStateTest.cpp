// The main window's state as the user meets it: Undo after a drag, the status bar
// when the mouse leaves a map, the settings kept between runs, the message boxes'
// window, the settings dialog's checks and the name Export CSV proposes.

#include "model/VelmDoc.h"
#include "platform/AppSettings.h"
#include "platform/DisplaySettings.h"
#include "platform/Identity.h"
#include "server/ServerSettings.h"
#include "shell/CommandTable.h"
#include "shell/DialogWatcher.h"
#include "shell/EventWait.h"
#include "shell/PictureFixtures.h"
#include "shell/SettingsDialog.h"
#include "shell/TaskProgressDialog.h"
#include "shell/VelmFrame.h"
#include "shell/VelmHtmlView2.h"
#include "shell/VelmImagePane.h"
#include "shell/VelmImageView.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

namespace velm {
namespace {

using namespace velm::testing;

// Each call opens the user's native settings store under the organisation and application names
// the frame writes to, so the values the frame stored on close can be read back here and cleared
// in TearDown.
QSettings stored()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Quenlar", "QuenlarU");
}

// Point 0 of the fixture map is the only selected point, so that finishing a drag
// on it changes no selection and tells the frame nothing but the drag itself.
void selectOnlyFirst(CVelmFrame &frame)
{
    frame.document().points().selectOnly(0);
    // The views learn of the new selection only through this notice, so they show point 0 as the
    // one selected point before any drag starts.
    frame.document().UpdateAllViews(nullptr, UpdateSelection);
}

TEST(FrameUndo, UndoIsEnabledByADragAlone)
{
    struct Case {
        const char *name;
        std::function<void(CVelmFrame &)> drag;
    };
    // Each case drags point 0 from one side: by mouse in the picture view, or by the page messages
    // the web map sends for a marker drag.
    const Case cases[] = {
        {"picture",
         [](CVelmFrame &frame) {
             CVelmImageView *view = frame.picturePane()->view();
             // The press starts 10 pixels above where point 0 is drawn, and the held mouse then
             // moves 25 right and 15 down; the check after the drag needs only point 0's x or
             // latitude to have changed.
             const QPoint from = view->clientFromStored(frame.document().points()[0].picture()) - QPoint(0, 10);
             press(view->viewport(), from);
             moveHeld(view->viewport(), from + QPoint(25, 15));
             release(view->viewport(), from + QPoint(25, 15));
         }},
        {"web map",
         [](CVelmFrame &frame) {
             // The messages name the point index and a latitude and longitude; the end message
             // carries a slightly different position than the move, so the point ends up away from
             // where it started.
             frame.webMapView()->OnPageMessage("DragMarker_0_46.49_7.21");
             frame.webMapView()->OnPageMessage("DragEndMarker_0_46.491_7.211");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new window per case starts with an empty undo history, which the check below on Undo
        // being disabled relies on.
        MainWindow window;
        CVelmFrame &frame = window.frame;
        ASSERT_TRUE(window.openMap());
        frame.resize(1200, 800);
        frame.show();
        frame.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
        selectOnlyFirst(frame);
        ASSERT_FALSE(frame.action(cmd::EditUndo)->isEnabled());

        // A picture drag changes x and a web map drag changes the latitude, so this one sum
        // differs after the drag whichever side moved point 0.
        const double before = frame.document().points()[0].x + frame.document().points()[0].lat;
        c.drag(frame);
        ASSERT_NE(frame.document().points()[0].x + frame.document().points()[0].lat, before) << "nothing was dragged";
        // No menu was opened and no command run: the action follows the undo steps.
        EXPECT_TRUE(frame.action(cmd::EditUndo)->isEnabled());
        // The action text numbers points from 1, so point 0 shows as "point 1", followed by a tab
        // and the shortcut.
        EXPECT_EQ(frame.action(cmd::EditUndo)->text(), "Undo Drag point 1\tCtrl+Z");

        // Ctrl+Z undoes the drag, and Redo follows in turn.
        QTest::keyClick(&frame, Qt::Key_Z, Qt::ControlModifier);
        // After undo, the sum must match the value taken before the drag, and the only step left
        // is on the redo side.
        EXPECT_DOUBLE_EQ(frame.document().points()[0].x + frame.document().points()[0].lat, before);
        EXPECT_FALSE(frame.action(cmd::EditUndo)->isEnabled());
        EXPECT_TRUE(frame.action(cmd::EditRedo)->isEnabled());
        EXPECT_EQ(frame.action(cmd::EditRedo)->text(), "Redo Drag point 1\tCtrl+Y");
    }
}

TEST(FrameStatusBar, SummaryReturnsWhenTheMouseLeavesAMap)
{
    struct Case {
        const char *name;
        std::function<void(CVelmFrame &)> enter;
        std::function<void(CVelmFrame &)> leave;
    };
    // The stored picture position 700,600 is turned into client pixels, so the move lands on the
    // picture whatever the zoom.
    const auto overPicture = [](CVelmFrame &frame) {
        CVelmImageView *view = frame.picturePane()->view();
        sendMouse(view->viewport(), QEvent::MouseMove, view->clientFromStored({700, 600}), Qt::NoButton, Qt::NoButton);
    };
    const auto overMap = [](CVelmFrame &frame) {
        frame.webMapView()->OnPageMessage("MouseMove_46.495_7.215");
        // The web map passes a mouse move to the status bar through posted events, so the status
        // text changes only after they are handled.
        ASSERT_TRUE(handlePostedEvents());
    };
    const Case cases[] = {
        {"leaving the picture",
         overPicture,
         [](CVelmFrame &frame) {
             QEvent leave(QEvent::Leave);
             QApplication::sendEvent(frame.picturePane()->view()->viewport(), &leave);
         }},
        {"moving off the picture onto the view's margin", overPicture,
         [](CVelmFrame &frame) {
             // Fitted into the view, the picture leaves room on one side.
             CVelmImageView *view = frame.picturePane()->view();
             const QSize client = view->viewport()->size();
             // With a margin of more than 2 pixels on the left, the point 1 pixel from the left
             // edge halfway down is off the picture; otherwise the point halfway across and 1
             // pixel from the top is used.
             const QPoint off = view->pictureRect().left() > 2 ? QPoint(1, client.height() / 2) : QPoint(client.width() / 2, 1);
             // At zoom 0 the picture is fitted into the view, which is what leaves the margin this
             // case moves onto.
             ASSERT_EQ(view->zoom(), 0);
             ASSERT_FALSE(view->pictureRect().contains(off));
             sendMouse(view->viewport(), QEvent::MouseMove, off, Qt::NoButton, Qt::NoButton);
         }},
        {"leaving the web map", overMap, [](CVelmFrame &frame) { frame.webMapView()->OnPageMessage("MouseOut"); }},
        {"leaving the web map before its move was passed on",
         [overMap](CVelmFrame &frame) {
             overMap(frame);
             // This second move is posted but not yet passed on when MouseOut arrives in the leave
             // step below.
             frame.webMapView()->OnPageMessage("MouseMove_46.496_7.216");
         },
         [](CVelmFrame &frame) {
             frame.webMapView()->OnPageMessage("MouseOut");
             // Handling the late move after MouseOut must still leave the summary alone, which the
             // check after the leave step tests.
             ASSERT_TRUE(handlePostedEvents());
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow window;
        CVelmFrame &frame = window.frame;
        ASSERT_TRUE(window.openMap());
        frame.resize(1600, 700);
        frame.show();
        // Mouse events reach the picture only once its viewport is shown, so the test waits for
        // that before taking the summary.
        ASSERT_TRUE(waitUntil([&frame] { return frame.picturePane()->view()->viewport()->isVisible(); }));
        const QString summary = QString::fromStdString(frame.document().SummaryLine());
        ASSERT_EQ(frame.statusText(), summary);

        c.enter(frame);
        ASSERT_NE(frame.statusText(), summary);
        // While the mouse is over a map, the coordinate text follows the summary after ", (".
        EXPECT_TRUE(frame.statusText().startsWith(summary + ", (")) << frame.statusText().toStdString();
        c.leave(frame);
        EXPECT_EQ(frame.statusText(), summary);
    }
}

// The settings and the identity that the tests below change, put back afterwards.
class StoredSettings : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The global settings, the identity and the four stored keys these tests write are put
        // back to defaults, so later tests start from the same state.
        displaySettings() = DisplaySettings{};
        currentIdentity() = Identity{};
        serverSettings() = ServerSettings::defaults();
        QSettings s = stored();
        for (const char *key : {"LatLngFormat", "UserId", "UserEmail", "LastBatchFolder"})
            s.remove(key);
    }
};

TEST_F(StoredSettings, ClosingStoresTheUserIdAndBatchFolderButNotTheEmail)
{
    {
        QSettings s = stored();
        s.setValue("UserEmail", "kept@example.org"); // as the last login wrote it
    }
    // This email differs from the stored one, so the check after closing shows that the frame does
    // not write the email.
    currentIdentity() = Identity{42, "typed@example.org"};
    serverSettings().lastBatchFolder = "/maps/batch run";
    {
        MainWindow window;
        // Closing the frame is what writes the settings; the block also destroys the window before
        // the store is read.
        window.frame.close();
    }
    QSettings s = stored();
    EXPECT_EQ(s.value("UserId").toInt(), 42);
    EXPECT_EQ(s.value("UserEmail").toString(), "kept@example.org");
    EXPECT_EQ(s.value("LastBatchFolder").toString(), "/maps/batch run");

    // Read at the next start.
    s.setValue("LastBatchFolder", "/maps/other folder");
    // The new folder is written to the store before the static load reads it back.
    s.sync();
    serverSettings().lastBatchFolder.clear();
    currentIdentity() = Identity{};
    CVelmFrame::loadStoredSettings();
    EXPECT_EQ(serverSettings().lastBatchFolder, "/maps/other folder");
    EXPECT_EQ(currentIdentity().userId, 42);
    // The email comes from the store, because the identity was cleared before the load.
    EXPECT_EQ(currentIdentity().email, "kept@example.org");
}

TEST_F(StoredSettings, CoordinateFormatOutsideTheThreeReadsAsTheDefault)
{
    struct Case {
        QVariant storedValue;
        int expected;
    };
    // Only 1, 2 and 3 are kept; 0, 4, -1, 99 and a value that is not a number all load as 2.
    for (const Case &c : {Case{1, 1}, {3, 3}, {2, 2}, {0, 2}, {4, 2}, {-1, 2}, {99, 2}, {"DMS", 2}}) {
        {
            QSettings s = stored();
            s.setValue("LatLngFormat", c.storedValue);
        }
        // Seven is none of the expected results, so a load that left the value alone would fail
        // the check.
        displaySettings().coordinateFormat = 7;
        CVelmFrame::loadStoredSettings();
        EXPECT_EQ(displaySettings().coordinateFormat, c.expected) << c.storedValue.toString().toStdString();
    }
}

TEST(FrameMessages, BoxesBelongToTheMainWindow)
{
    QTemporaryDir dir;
    NoLauncher launcher;
    MessageBoxPrompt prompt;
    CVelmFrame frame(launcher, prompt);
    frame.show();
    MessageBoxes boxes;
    // The first box comes straight from the prompt; the second comes from the document's failed
    // open, passed through the frame.
    prompt.warn("Disk almost full");
    // A map that cannot be opened: the document's message, through the frame.
    frame.OpenDocumentFile(dir.filePath("missing/none.velm"));
    ASSERT_EQ(boxes.seen.size(), 2u);
    for (const SeenBox &box : boxes.seen) {
        EXPECT_EQ(box.parent.data(), &frame) << box.text.toStdString();
        EXPECT_EQ(box.icon, QMessageBox::Warning);
    }
}

TEST(SettingsDialogTest, EmptyPortOrTimeoutKeepsTheDialogOpen)
{
    struct Case {
        const char *field;
        QString message;
    };
    for (const Case &c : {Case{"Port", "Please enter the port of the map server."},
                          Case{"Timeout", "Please enter the time-out in seconds."}}) {
        SCOPED_TRACE(c.field);
        ServerSettings settings = ServerSettings::defaults();
        settings.port = 8080;
        settings.timeoutSeconds = 30;
        SettingsDialog dialog(settings);
        dialog.show();
        // The edits are found by object name, which is the field name of the case.
        auto *edit = dialog.findChild<QLineEdit *>(c.field);
        ASSERT_NE(edit, nullptr);
        edit->clear();
        QPushButton *ok = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
        {
            MessageBoxes boxes;
            ok->click();
            ASSERT_EQ(boxes.seen.size(), 1u);
            EXPECT_EQ(boxes.seen[0].text, c.message);
            EXPECT_EQ(boxes.seen[0].parent.data(), &dialog);
        }
        EXPECT_TRUE(dialog.isVisible());
        // The empty field keeps the dialog open and not accepted, and its message box is parented
        // to the dialog.
        EXPECT_NE(dialog.result(), QDialog::Accepted);

        edit->setText("90");
        ok->click();
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        const ServerSettings edited = dialog.settings();
        // The 90 typed into the edited field replaces the port 8080 or the time-out 30 in the
        // returned settings.
        EXPECT_EQ(std::string(c.field) == "Port" ? edited.port : edited.timeoutSeconds, 90);
    }
}

// The file name the "Select Export File" dialog offers; the dialog is cancelled.
QString offeredExportName(CVelmFrame &frame)
{
    QString offered;
    // The watcher reads the first selected file, which is the name offered, then rejects the
    // dialog so nothing is exported.
    DialogWatcher<QFileDialog> watcher([&offered](QFileDialog *dialog) {
        offered = dialog->selectedFiles().value(0);
        dialog->reject();
    });
    frame.runCommand(cmd::ExportCsv);
    // Exactly one file dialog must open for each export command.
    EXPECT_EQ(watcher.seen, 1);
    return offered;
}

TEST(FrameExport, CsvNameOfAMapThatWasNeverSaved)
{
    // A picture from the clipboard has no file at all: the user's documents.
    QImage picture(320, 240, QImage::Format_RGB32);
    picture.fill(QColor(10, 120, 200));
    QGuiApplication::clipboard()->setImage(picture);
    MainWindow fromClipboard;
    ASSERT_TRUE(fromClipboard.frame.runCommand(cmd::NewFromClipboard));
    // The clipboard is cleared so that tests run later do not find this picture on it.
    QGuiApplication::clipboard()->clear();
    ASSERT_TRUE(fromClipboard.frame.document().documentPath().empty());
    // The documents folder, or the home folder of a user who has none.
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!QDir(documents).exists())
        documents = QDir::homePath();
    EXPECT_EQ(offeredExportName(fromClipboard.frame), QDir(documents).filePath("Untitled.csv"));

    // A map named by its user takes the name.
    fromClipboard.frame.document().info().name = "Alp/Nord: Winter";
    // The slash and the colon are replaced with underscores and the space is kept: "Alp/Nord:
    // Winter" gives "Alp_Nord_ Winter.csv".
    EXPECT_EQ(offeredExportName(fromClipboard.frame), QDir(documents).filePath("Alp_Nord_ Winter.csv"));

    // A map made from a picture file: beside the picture.
    MainWindow fromPicture;
    CVelmDoc &doc = fromPicture.frame.document();
    ASSERT_TRUE(fromPicture.frame.OpenDocumentFile(writePng(fromPicture.dir.filePath("valley.png"), 400, 300)));
    ASSERT_TRUE(doc.hasPicture());
    // The offered name keeps the picture's folder and base name, with the .csv extension in place
    // of .png.
    EXPECT_EQ(offeredExportName(fromPicture.frame), fromPicture.dir.filePath("valley.csv"));
}

} // namespace
} // namespace velm

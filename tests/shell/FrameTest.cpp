#include "model/VelmDoc.h"
#include "platform/AppSettings.h"
#include "platform/DisplaySettings.h"
#include "platform/Identity.h"
#include "platform/NumberText.h"
#include "platform/UserPrompt.h"
#include "shell/CommandTable.h"
#include "shell/MapTypeDialog.h"
#include "shell/VelmFrame.h"
#include "shell/VelmImagePane.h"
#include "shell/VelmPointsView.h"
#include "shell/EventWait.h"
#include "shell/MessageBoxWatcher.h"
#include "shell/PictureFixtures.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMenuBar>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velm;

namespace {

class QuietPrompt : public UserPrompt {
public:
    std::vector<std::string> warnings;
    void warn(const std::string &t) override { warnings.push_back(t); }
    void inform(const std::string &) override {}
    Answer ask(const std::string &) override { return Answer::Yes; }
};

// A saved map of a 400 x 300 picture with `n` points (enabled unless listed).
QString makeMap(const QTemporaryDir &dir, int n, const std::vector<int> &disabled = {})
{
    QImage img(400, 300, QImage::Format_RGB32);
    img.fill(Qt::white);
    const QString picture = dir.filePath("m.png");
    img.save(picture);
    CVelmDoc doc;
    QuietPrompt prompt;
    doc.OnOpenDocument(picture.toStdString(), prompt);
    for (int i = 0; i < n; ++i) {
        TiePoint t;
        t.x = 20 + 35 * i % 380;
        t.y = 20 + 27 * i % 280;
        t.lat = 46.1 - t.y * 1e-5;
        t.lon = 7 + t.x * 1.4e-5;
        t.use = std::find(disabled.begin(), disabled.end(), i) == disabled.end();
        doc.points().add(t);
    }
    doc.SetModifiedFlag(true);
    doc.OnSaveDocument(doc.documentPath(), prompt);
    return QString::fromStdString(doc.documentPath());
}

struct Frame {
    velm::testing::RecordingLauncher launcher;
    QuietPrompt prompt;
    CVelmFrame frame{launcher, prompt};
};

bool enabled(CVelmFrame &f, int id)
{
    f.updateCommandStates();
    return f.action(id)->isEnabled();
}

} // namespace

TEST(Frame, EnableRulesFollowTheDocument)
{
    QTemporaryDir dir;
    displaySettings() = DisplaySettings{};
    Frame empty;
    struct Expect {
        int id;
        bool value;
    };
    // An empty document.
    for (Expect e : {Expect{cmd::FileNew, true}, {cmd::FileOpen, true}, {cmd::FileSave, false},
                     {cmd::CalculateWeights, false}, {cmd::ResetWeights, false}, {cmd::SkiMap, true},
                     {cmd::CustomMap, true}, {cmd::AutomaticWeights, true}, {cmd::FilePrint, false},
                     {cmd::Logout, false}, {cmd::AppAbout, true}, {cmd::EditThumbnail, false}})
        EXPECT_EQ(enabled(empty.frame, e.id), e.value) << e.id;

    // Nine points, two disabled: content, weights, places (more than 8 points).
    Frame nine;
    ASSERT_TRUE(nine.frame.OpenDocumentFile(makeMap(dir, 9, {0, 1})));
    const CommandContext c = nine.frame.commandContext();
    EXPECT_TRUE(c.hasContent);
    EXPECT_EQ(c.points, 9u);
    EXPECT_EQ(c.enabledPoints, 7u);
    EXPECT_TRUE(findCommand(cmd::Places)->enabled(c));
    EXPECT_TRUE(findCommand(cmd::Elevation)->enabled(c));
    for (Expect e : {Expect{cmd::FileSave, true}, {cmd::CalculateWeights, true}, {cmd::ResetWeights, true},
                     {cmd::EditThumbnail, true}})
        EXPECT_EQ(enabled(nine.frame, e.id), e.value) << e.id;
    EXPECT_TRUE(enabled(nine.frame, cmd::Places));
    EXPECT_TRUE(enabled(nine.frame, cmd::GenerateTiles));
    EXPECT_TRUE(enabled(nine.frame, cmd::ExportCsv));

    // Automatic weights switch the weight commands off; so does the triangulation.
    ASSERT_TRUE(nine.frame.runCommand(cmd::AutomaticWeights));
    EXPECT_TRUE(nine.frame.action(cmd::AutomaticWeights)->isChecked());
    EXPECT_FALSE(enabled(nine.frame, cmd::CalculateWeights));
    nine.frame.runCommand(cmd::AutomaticWeights);
    nine.frame.document().UseTriangulation();
    EXPECT_FALSE(enabled(nine.frame, cmd::ResetWeights));
    EXPECT_FALSE(enabled(nine.frame, cmd::AutomaticWeights));
    EXPECT_FALSE(nine.frame.action(cmd::CustomMap)->isChecked());
    nine.frame.runCommand(cmd::FlatMap);
    EXPECT_TRUE(nine.frame.action(cmd::FlatMap)->isChecked());
    EXPECT_TRUE(enabled(nine.frame, cmd::ResetWeights));

    // Selection states as the rules of the point commands see them.
    CommandContext s;
    s.selectionState = 1;
    s.anySelected = true;
    EXPECT_TRUE(findCommand(cmd::DisablePoints)->enabled(s));
    EXPECT_FALSE(findCommand(cmd::EnablePoints)->enabled(s));
    s.selectionState = 0;
    EXPECT_FALSE(findCommand(cmd::DisablePoints)->enabled(s));
    EXPECT_TRUE(findCommand(cmd::RemovePoints)->enabled(s));
    // "Places" opens with the ninth point, "Elevation" and "Piste" with the fifth enabled one.
    CommandContext p;
    p.points = 8;
    EXPECT_FALSE(findCommand(cmd::Places)->enabled(p));
    p.points = 9;
    EXPECT_TRUE(findCommand(cmd::Places)->enabled(p));
    p.enabledPoints = 4;
    EXPECT_FALSE(findCommand(cmd::Piste)->enabled(p));
    p.enabledPoints = 5;
    EXPECT_TRUE(findCommand(cmd::Piste)->enabled(p));
}

TEST(Frame, KeysAndMenus)
{
    Frame f;
    // Ctrl+P belongs to "Piste"; the print entry only names it.
    EXPECT_EQ(f.frame.action(cmd::Piste)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
    EXPECT_TRUE(f.frame.action(cmd::FilePrint)->shortcut().isEmpty());
    EXPECT_EQ(f.frame.action(cmd::FilePrint)->text(), "&Print...\tCtrl+P");
    EXPECT_EQ(f.frame.action(cmd::CalculateWeights)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_W));
    // The start menu bar: Login and Logout in "&Server", no weights in "&Edit".
    EXPECT_EQ(f.frame.currentMenuSet(), MenuSet::Start);
    const auto menus = f.frame.menuBar()->actions();
    ASSERT_EQ(menus.size(), 5);
    EXPECT_EQ(menus[1]->text(), "&Server");
    EXPECT_TRUE(menus[1]->menu()->actions().contains(f.frame.action(cmd::Login)));
    EXPECT_FALSE(menus[2]->menu()->actions().contains(f.frame.action(cmd::CalculateWeights)));
    // The coordinate formats are one exclusive choice.
    f.frame.runCommand(cmd::CoordinateDecimal);
    EXPECT_EQ(displaySettings().coordinateFormat, 1);
    EXPECT_TRUE(f.frame.action(cmd::CoordinateDecimal)->isChecked());
    EXPECT_FALSE(f.frame.action(cmd::CoordinateSeconds)->isChecked());
    f.frame.runCommand(cmd::CoordinateSeconds);
    EXPECT_EQ(displaySettings().coordinateFormat, 2);
}

TEST(Frame, SecondMapOpensInANewProcess)
{
    QTemporaryDir dir;
    const QString map = makeMap(dir, 3);
    Frame f;
    // An empty window takes the map itself.
    ASSERT_TRUE(f.frame.OpenDocumentFile(map));
    EXPECT_TRUE(f.launcher.launched.empty());
    // With a map open, every other name starts another process with that name.
    EXPECT_FALSE(f.frame.OpenDocumentFile("/maps/other.velm"));
    EXPECT_FALSE(f.frame.OpenDocumentFile("prefix map::1234"));
    f.frame.OnFileNew();
    ASSERT_EQ(f.launcher.launched.size(), 3u);
    EXPECT_EQ(f.launcher.launched[0], QStringList{"/maps/other.velm"});
    EXPECT_EQ(f.launcher.launched[1], QStringList{"map::1234"});
    EXPECT_TRUE(f.launcher.launched[2].isEmpty());
    EXPECT_EQ(f.frame.document().documentPath(), map.toStdString());
    // A track file never starts another process.
    f.frame.OpenDocumentFile("/tracks/run.gpx");
    EXPECT_EQ(f.launcher.launched.size(), 3u);
    // The recent-file list has the map.
    EXPECT_EQ(AppSettings::recentFiles().value(0), map);
}

TEST(Frame, SettingsStoredAtExitAndReadAtStart)
{
    DisplaySettings &d = displaySettings();
    d = DisplaySettings{};
    d.pointFilter = 1;
    d.coordinateFormat = 3;
    d.showMesh = 1;
    d.autoWeights = 1;
    d.showPiste = 1;
    currentIdentity() = Identity{42, "maker@example.org"};
    AppSettings::storeIdentity(); // as the login does
    {
        Frame f;
        f.frame.close();
    }
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, "Quenlar", "QuenlarU");
    EXPECT_EQ(s.value("ShowPoints").toInt(), 1);
    EXPECT_EQ(s.value("LatLngFormat").toInt(), 3);
    EXPECT_EQ(s.value("ShowMesh").toInt(), 1);
    EXPECT_EQ(s.value("AutoWeights").toInt(), 1);
    EXPECT_EQ(s.value("UserId").toInt(), 42);

    DisplaySettings fresh;
    AppSettings::loadDisplaySettings(fresh);
    EXPECT_EQ(fresh.pointFilter, 3); // always "all points" at start
    EXPECT_EQ(fresh.coordinateFormat, 3);
    EXPECT_EQ(fresh.showMesh, 1);
    EXPECT_EQ(fresh.autoWeights, 1);
    EXPECT_EQ(fresh.showPiste, 0); // overlays start off
    currentIdentity() = Identity{};
    AppSettings::loadIdentity();
    EXPECT_EQ(currentIdentity().userId, 42);
    EXPECT_EQ(currentIdentity().email, "maker@example.org");

    // The title names the version and the logged-in user; Logout forgets the user.
    Frame f;
    EXPECT_TRUE(f.frame.windowTitle().endsWith("Quenlar Map Designer (ver 8.4.us) - maker@example.org"))
        << f.frame.windowTitle().toStdString();
    ASSERT_TRUE(f.frame.runCommand(cmd::Logout));
    EXPECT_EQ(currentIdentity().userId, 2);
    EXPECT_TRUE(f.frame.windowTitle().endsWith("(ver 8.4.us)"));
    displaySettings() = DisplaySettings{};
    currentIdentity() = Identity{};
}

TEST(Frame, StatusBarShowsTheSummary)
{
    QTemporaryDir dir;
    Frame f;
    EXPECT_EQ(f.frame.statusText(), "Ready");
    ASSERT_TRUE(f.frame.OpenDocumentFile(makeMap(dir, 5)));
    const QString summary = QString::fromStdString(f.frame.document().SummaryLine());
    EXPECT_EQ(f.frame.statusText(), summary);
    f.frame.SetMessageText("(46,30,00N 7,10,00E)");
    EXPECT_EQ(f.frame.statusText(), summary + ", (46,30,00N 7,10,00E)");
    EXPECT_TRUE(f.frame.windowTitle().startsWith("m.velm [png 400x300]"));
}

TEST(MapTypeDialogTest, TableClickAndZoom)
{
    QTemporaryDir dir;
    CVelmDoc doc;
    QuietPrompt prompt;
    ASSERT_TRUE(doc.OnOpenDocument(makeMap(dir, 12).toStdString(), prompt));
    MapTypeDialog dialog(doc);
    QTableWidget *table = dialog.table();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rowCount(), 13);
    EXPECT_EQ(table->item(0, 1)->text(), "1.000");
    EXPECT_EQ(table->item(0, 12)->text(), "6.500");
    EXPECT_TRUE(table->item(0, 1)->font().bold());
    EXPECT_EQ(table->item(3, 4)->text().toStdString(), formatFixed(dialog.grid().cell(3, 2).averageError, 1));
    // The smallest value is pure blue and underlined.
    bool sawMinimum = false;
    for (int r = 1; r <= 12; ++r)
        for (int c = 1; c <= 12; ++c)
            if (dialog.grid().isMinimum(c - 1, r - 1)) {
                sawMinimum = true;
                EXPECT_TRUE(table->item(r, c)->font().underline());
                EXPECT_EQ(table->item(r, c)->foreground().color(), QColor(0, 0, 255));
            }
    EXPECT_TRUE(sawMinimum);
    // A click puts the cell's exponents into the edits.
    emit table->cellClicked(3, 5);
    EXPECT_EQ(dialog.findChild<QLineEdit *>("P1")->text(), "3.000");
    EXPECT_EQ(dialog.findChild<QLineEdit *>("P2")->text(), "2.000");
    EXPECT_DOUBLE_EQ(dialog.p1(), 3.0);
    // Zoom to the first cell: the next table spans it.
    dialog.zoomTo(0, 0);
    EXPECT_EQ(table->item(0, 1)->text(), "1.000");
    EXPECT_EQ(table->item(0, 2)->text(), "1.042");
}

TEST(Frame, NewMapFromTheClipboard)
{
    QTemporaryDir dir;
    QImage picture(320, 240, QImage::Format_RGB32);
    picture.fill(QColor(10, 120, 200));
    QGuiApplication::clipboard()->setImage(picture);
    Frame f;
    EXPECT_TRUE(enabled(f.frame, cmd::NewFromClipboard));
    ASSERT_TRUE(f.frame.runCommand(cmd::NewFromClipboard));
    CVelmDoc &doc = f.frame.document();
    ASSERT_NE(doc.picture(), nullptr);
    EXPECT_TRUE(doc.hasContent());
    EXPECT_EQ(doc.width(), 320);
    EXPECT_TRUE(doc.picturePath().empty());
    EXPECT_TRUE(AppSettings::recentFiles().indexOf("clipboard::") < 0);
    // Saving writes the picture next to the document as JPEG.
    const std::string path = dir.filePath("clip.velm").toStdString();
    ASSERT_TRUE(doc.OnSaveDocument(path, f.prompt));
    EXPECT_EQ(doc.picturePath(), dir.filePath("clip.jpg").toStdString());
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("clip.jpg")));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("clip.thumb.jpg")));
    EXPECT_EQ(doc.info().localId.toStdString(), "clip");
    EXPECT_FALSE(doc.info().hashCode.isEmpty());

    // An empty clipboard: the message, and the window keeps its map.
    QGuiApplication::clipboard()->clear();
    Frame empty;
    EXPECT_FALSE(empty.frame.OpenDocumentFile("clipboard::"));
    EXPECT_EQ(empty.prompt.warnings.back(), "Cannot open 'clipboard::'");
}

TEST(MapTypeDialogTest, UneditedExponentsKeepTheirFullValue)
{
    QTemporaryDir dir;
    CVelmDoc doc;
    QuietPrompt prompt;
    ASSERT_TRUE(doc.OnOpenDocument(makeMap(dir, 6).toStdString(), prompt));
    doc.setCalibration(CalibrationSettings{WeightedAffine, 3.14159, 1.23456});
    MapTypeDialog dialog(doc);
    EXPECT_EQ(dialog.findChild<QLineEdit *>("P1")->text(), "3.142");
    // OK without touching the edits keeps the exponents as they are.
    EXPECT_EQ(dialog.p1(), 3.14159);
    EXPECT_EQ(dialog.p2(), 1.23456);
    // A typed value counts as typed.
    dialog.findChild<QLineEdit *>("P2")->setText("2.5");
    EXPECT_EQ(dialog.p2(), 2.5);
    EXPECT_EQ(dialog.p1(), 3.14159);
}

// Ctrl+W over hand-typed weights, then Ctrl+Z: the typed weights are back.
TEST(Frame, CalculatedWeightsAreUndone)
{
    QTemporaryDir dir;
    displaySettings() = DisplaySettings{};
    Frame f;
    ASSERT_TRUE(f.frame.OpenDocumentFile(makeMap(dir, 6)));
    CVelmDoc &doc = f.frame.document();
    for (size_t i = 0; i < doc.points().size(); ++i)
        doc.points().edit(i).weight = 1.5 + double(i);
    ASSERT_TRUE(f.frame.runCommand(cmd::CalculateWeights));
    EXPECT_NE(doc.points()[0].weight, 1.5);
    EXPECT_EQ(f.frame.action(cmd::EditUndo)->text(), "Undo Calculate Weights\tCtrl+Z");
    ASSERT_TRUE(f.frame.runCommand(cmd::EditUndo));
    for (size_t i = 0; i < doc.points().size(); ++i)
        EXPECT_EQ(doc.points()[i].weight, 1.5 + double(i)) << "point " << i;
}

// "Create new version" opens the new map in this window: a new map that fails to open
// leaves the current one in place.
TEST(Frame, NewVersionThatFailsToOpenKeepsTheCurrentMap)
{
    QTemporaryDir dir, second;
    const QString map = makeMap(dir, 5);
    Frame f;
    ASSERT_TRUE(f.frame.OpenDocumentFile(map));
    const QString broken = dir.filePath("broken.velm");
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<document");
    }
    EXPECT_FALSE(f.frame.OpenInPlace(broken));
    ASSERT_FALSE(f.prompt.warnings.empty());
    EXPECT_EQ(f.prompt.warnings.back().rfind("Cannot load '", 0), 0u) << f.prompt.warnings.back();
    EXPECT_EQ(f.frame.document().documentPath(), map.toStdString());
    EXPECT_EQ(f.frame.document().points().size(), 5u);
    EXPECT_TRUE(f.frame.document().hasContent());

    const QString other = makeMap(second, 3);
    EXPECT_TRUE(f.frame.OpenInPlace(other));
    EXPECT_EQ(f.frame.document().documentPath(), other.toStdString());
    EXPECT_EQ(f.frame.document().points().size(), 3u);
    EXPECT_TRUE(f.launcher.launched.empty());
}

// Closing with unsaved changes: "Yes" whose save fails keeps the window open and the
// map as it was.
TEST(Frame, CloseWhoseSaveFailsKeepsTheWindowAndTheMap)
{
    QTemporaryDir dir;
    const QString map = makeMap(dir, 5);
    Frame f;
    ASSERT_TRUE(f.frame.OpenDocumentFile(map));
    f.frame.show();
    CVelmDoc &doc = f.frame.document();
    doc.points().edit(0).x += 3;
    doc.SetModifiedFlag(true);
    // A folder where the document was: it cannot be written.
    ASSERT_TRUE(QFile::remove(map));
    ASSERT_TRUE(QDir().mkdir(map));

    velm::testing::MessageBoxWatcher boxes; // answers Yes
    EXPECT_FALSE(f.frame.close());
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, "Save changes to m.velm?");
    ASSERT_FALSE(f.prompt.warnings.empty());
    EXPECT_EQ(f.prompt.warnings.back(), "Cannot open '" + map.toStdString() + "' for writing");
    EXPECT_TRUE(f.frame.isVisible());
    EXPECT_TRUE(doc.IsModified());
    EXPECT_EQ(doc.documentPath(), map.toStdString());
    EXPECT_EQ(doc.points().size(), 5u);

    // Once the document can be written, "Yes" saves and closes.
    ASSERT_TRUE(QDir().rmdir(map));
    EXPECT_TRUE(f.frame.close());
    EXPECT_TRUE(QFileInfo(map).isFile());
    EXPECT_FALSE(doc.IsModified());
}

// Names typed relative to the working folder are kept absolute: in the recent-file
// list and for another process of the program.
TEST(Frame, RelativeNamesAreKeptAbsolute)
{
    QTemporaryDir dir;
    const QString map = makeMap(dir, 3);
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    Frame f;
    const bool opened = f.frame.OpenDocumentFile("m.velm");
    const bool second = f.frame.OpenDocumentFile("sub/other.velm");
    QDir::setCurrent(before);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(second);
    EXPECT_EQ(f.frame.document().documentPath(), map.toStdString());
    EXPECT_EQ(AppSettings::recentFiles().value(0), map);
    ASSERT_EQ(f.launcher.launched.size(), 1u);
    EXPECT_EQ(f.launcher.launched[0], QStringList{dir.filePath("sub/other.velm")});
}

// "New point" in the points pane: the picture view places the point, and the status
// bar then shows the summary of the map with the point where it was placed.
TEST(Frame, NewPointSummaryDescribesThePlacedPoint)
{
    QTemporaryDir dir;
    displaySettings() = DisplaySettings{};
    Frame f;
    ASSERT_TRUE(f.frame.OpenDocumentFile(makeMap(dir, 6)));
    f.frame.show();
    // The picture view places a new point at the centre of what it shows.
    ASSERT_TRUE(velm::testing::waitUntil([&] { return f.frame.picturePane()->isVisible() && f.frame.picturePane()->width() > 0; }));
    CVelmDoc &doc = f.frame.document();
    f.frame.pointsView()->newPointAction()->trigger();
    ASSERT_EQ(doc.points().size(), 7u);
    ASSERT_FALSE(doc.points()[6].x == 0 && doc.points()[6].y == 0) << "the picture view did not place the point";
    const QString shown = f.frame.statusText();
    const double lat = doc.info().latitude;
    doc.Recalculate();
    EXPECT_EQ(shown.toStdString(), doc.SummaryLine());
    EXPECT_EQ(lat, doc.info().latitude);
}

TEST(Frame, UsersCommandNeedsTheLogsFolder)
{
    displaySettings() = DisplaySettings{};
    // The tests' data folder has no logs and no "Logs" folder sits beside the test program.
    Frame f;
    EXPECT_FALSE(f.frame.commandContext().logsFolderExists);
    EXPECT_FALSE(enabled(f.frame, cmd::Users));
    const CommandEntry *users = findCommand(cmd::Users);
    ASSERT_NE(users, nullptr);
    EXPECT_EQ(users->key, QKeySequence(Qt::CTRL | Qt::Key_U));
    CommandContext c = f.frame.commandContext();
    c.logsFolderExists = true;
    EXPECT_TRUE(users->available);
    EXPECT_TRUE(users->enabled(c));
    EXPECT_TRUE(users->checked(c) == false);
    c.showUsers = true;
    EXPECT_TRUE(users->checked(c));
    // Disabled, Ctrl+U does nothing.
    EXPECT_FALSE(f.frame.runCommand(cmd::Users));
    EXPECT_EQ(displaySettings().showUsers, 0);
}

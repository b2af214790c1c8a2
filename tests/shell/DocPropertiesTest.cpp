/*
 * Covers the map properties dialog on its own and through the main window's command. Each test
 * builds the dialog from an `everyField()` record and checks that the widgets show it, that edits
 * and refusals come back in the record as expected, and that a confirmed dialog with no edits
 * leaves every written field unchanged. The auto-detect tests point the global `deployment()` at a
 * local development server's pages, and a closed port stands in for a site that is down. They
 * always restore the saved deployment afterwards. Message boxes raised by the dialog are answered
 * and recorded by `MessageBoxWatcher`, which is created after `show()` and before the click or
 * `accept()` that raises them. The last test saves a real map, opens it in a `CVelmFrame` and
 * checks when confirming the dialog rebuilds the lookup grid.
 */
#include "model/VelmDoc.h"
#include "platform/AppPaths.h"
#include "platform/Deployment.h"
#include "platform/Identity.h"
#include "platform/UserPrompt.h"
#include "server/MapProperties.h"
#include "shell/CommandTable.h"
#include "shell/DialogWatcher.h"
#include "shell/MessageBoxWatcher.h"
#include "shell/VelmDocPropertiesDlg.h"
#include "shell/VelmFrame.h"
#include "support/LoopbackDevServer.h"

#include <QAction>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QToolButton>

#include <tinyxml.h>

#include <gtest/gtest.h>

using namespace velm;
using velm::testing::LoopbackDevServer;
using velm::testing::MessageBoxWatcher;

namespace {

// Every stored field set to something other than its default.
MapInfo everyField()
{
    // Every value differs from its default, so a field dropped or reset anywhere shows up in the
    // XML comparison.
    MapInfo m;
    m.name = "Verbier 4 Vall\u00e9es";
    m.description = "Winter \"trail\" map";
    m.keywords = "ski, alps valais";
    m.rating = "4.5";
    m.price = "1.99";
    m.pictureUrl = "http://127.0.0.1/maps/1.jpg";
    m.origUrl = "http://127.0.0.1/orig/1.jpg";
    m.thumbnailUrl = "http://127.0.0.1/maps/1.thumb.jpg";
    m.hashCode = "0123456789abcdef0123456789abcdef";
    m.id = "1234";
    m.localId = "verbier";
    m.upgradeId = "-77";
    m.webPage = "http://www.verbier.test/";
    m.phone = "+41 27 775 25 11";
    m.twitter = "verbier";
    m.skiReport = "http://m.ski.test/valais/verbier/skireport.html";
    m.revision = 1700000000123;
    m.pointsRevision = 1700000000100;
    m.pointsStamp = 1700000000100;
    m.elevationRevision = 1;
    m.width = 4000;
    m.height = 3000;
    m.orientation = 6;
    // 3 × 1048576 bytes, shown as "3.00 MB"; 1048576 / 2 is shown as "0.50 MB".
    m.pictureSize = 3 * 1048576;
    m.tilesSize = 1048576 / 2;
    m.tileSize = 256;
    m.latitude = 46.1;
    m.longitude = 7.2;
    m.userId = "12";
    m.creatorId = "13";
    m.installDateTime = 1600000000000;
    m.category = MapCategorySki;
    m.state = MapStateHold;
    m.pointsLock = PointsLockLocked;
    m.tileSource = 3;
    m.gridCellsPerDegree = 2400;
    return m;
}

// Writes the record as XML text, so two whole records can be compared in one expectation.
std::string xmlOf(const MapInfo &m)
{
    TiXmlElement e("map");
    m.writeXml(e, true);
    TiXmlPrinter printer;
    e.Accept(&printer);
    return printer.CStr();
}

// A missing widget is recorded as a failure, but nullptr is still returned to the caller.
template <class T>
T *child(QWidget &parent, const char *name)
{
    T *w = parent.findChild<T *>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
}

QString textOf(QWidget &dlg, const char *name)
{
    QLineEdit *edit = child<QLineEdit>(dlg, name);
    return edit ? edit->text() : QString();
}

void setText(QWidget &dlg, const char *name, const QString &text)
{
    if (QLineEdit *edit = child<QLineEdit>(dlg, name))
        edit->setText(text);
}

// Texts of the message boxes, in the order they were shown.
std::vector<QString> texts(const MessageBoxWatcher &w)
{
    std::vector<QString> out;
    for (const auto &s : w.seen)
        out.push_back(s.text);
    return out;
}

} // namespace

TEST(DocProperties, ShowsTheRecordAndGivesItBackUnchanged)
{
    const MapInfo original = everyField();
    CVelmDocPropertiesDlg dlg(original, QPixmap());
    EXPECT_EQ(dlg.windowTitle(), "Map Properties");
    EXPECT_EQ(textOf(dlg, "Name"), original.name);
    EXPECT_EQ(textOf(dlg, "Description"), original.description);
    EXPECT_EQ(textOf(dlg, "Keywords"), original.keywords);
    EXPECT_EQ(textOf(dlg, "WebPage"), original.webPage);
    EXPECT_EQ(textOf(dlg, "Phone"), original.phone);
    EXPECT_EQ(textOf(dlg, "Twitter"), original.twitter);
    EXPECT_EQ(textOf(dlg, "SkiReport"), original.skiReport);
    EXPECT_EQ(textOf(dlg, "Dimensions"), "4000x3000");
    // The size line joins the picture size, tiles size and tile size, each megabyte value with two
    // decimals.
    EXPECT_EQ(textOf(dlg, "Size"), "3.00 MB (image), 0.50 MB (tiles), tile:256");
    EXPECT_EQ(textOf(dlg, "Hash"), original.hashCode);
    for (const char *readOnly : {"Dimensions", "Size", "Hash"})
        EXPECT_TRUE(child<QLineEdit>(dlg, readOnly)->isReadOnly()) << readOnly;
    EXPECT_EQ(child<QComboBox>(dlg, "Category")->currentText(), "Ski");
    // 2400 cells per degree is shown as "1/2400 (~60 meters)".
    EXPECT_EQ(child<QComboBox>(dlg, "Grid")->currentText(), "1/2400 (~60 meters)");
    EXPECT_EQ(child<QComboBox>(dlg, "State")->currentText(), "Hold");
    EXPECT_EQ(child<QComboBox>(dlg, "Category")->count(), 4);

    dlg.show();
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // Equal XML proves that an unedited OK writes back every serialized field as it came in;
    // revision and `origUrl` are also checked directly.
    EXPECT_EQ(xmlOf(dlg.info()), xmlOf(original));
    EXPECT_EQ(dlg.info().revision, original.revision);
    EXPECT_EQ(dlg.info().origUrl, original.origUrl);
}

TEST(DocProperties, EditsReachTheRecord)
{
    MapInfo original = everyField();
    CVelmDocPropertiesDlg dlg(original, QPixmap());
    setText(dlg, "Name", "Zermatt");
    setText(dlg, "Description", "Summer");
    setText(dlg, "Keywords", "hike");
    setText(dlg, "WebPage", "http://zermatt.test/");
    setText(dlg, "Phone", "+41 27 966 01 01");
    setText(dlg, "Twitter", "zermatt");
    setText(dlg, "SkiReport", "");
    // Index 3 is stored as `MapCategoryPark`, grid index 0 as 7200 and state index 1 as
    // `MapStatePending`.
    child<QComboBox>(dlg, "Category")->setCurrentIndex(3);
    child<QComboBox>(dlg, "Grid")->setCurrentIndex(0);
    child<QComboBox>(dlg, "State")->setCurrentIndex(1);
    dlg.show();
    dlg.accept();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    const MapInfo &m = dlg.info();
    EXPECT_EQ(m.name, "Zermatt");
    EXPECT_EQ(m.description, "Summer");
    EXPECT_EQ(m.keywords, "hike");
    EXPECT_EQ(m.webPage, "http://zermatt.test/");
    EXPECT_EQ(m.phone, "+41 27 966 01 01");
    EXPECT_EQ(m.twitter, "zermatt");
    EXPECT_EQ(m.skiReport, "");
    EXPECT_EQ(m.category, MapCategoryPark);
    EXPECT_EQ(m.gridCellsPerDegree, 7200);
    EXPECT_EQ(m.state, MapStatePending);
    // What the dialog does not edit stays.
    EXPECT_EQ(m.id, original.id);
    EXPECT_EQ(m.hashCode, original.hashCode);
    EXPECT_EQ(m.pointsLock, original.pointsLock);
}

// City is not among the four offered categories, so the box shows no item, and OK keeps City. 1800
// cells is not offered either; it shows as "No grid", and OK stores 0.
TEST(DocProperties, UnofferedValuesOnOk)
{
    MapInfo m = everyField();
    m.category = MapCategoryCity;
    m.skiReport.clear();
    m.gridCellsPerDegree = 1800;
    CVelmDocPropertiesDlg dlg(m, QPixmap());
    EXPECT_EQ(child<QComboBox>(dlg, "Category")->currentIndex(), -1);
    EXPECT_EQ(child<QComboBox>(dlg, "Grid")->currentText(), "No grid");
    dlg.show();
    dlg.accept();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.info().category, MapCategoryCity);
    EXPECT_EQ(dlg.info().gridCellsPerDegree, 0);
}

TEST(DocProperties, RefusedOkKeepsTheDialogOpen)
{
    const struct {
        const char *name;
        const char *skiReport;
        int category;
        const char *message;
    } cases[] = {
        {"", "", 1, "Map name must be specified"},
        {"Park map", "http://m.ski.test/skireport.html", 3, "Ski conditions page present, map not ski type"},
        {"Campus", "x", 2, "Ski conditions page present, map not ski type"},
    };
    for (const auto &c : cases) {
        const MapInfo original = everyField();
        CVelmDocPropertiesDlg dlg(original, QPixmap());
        setText(dlg, "Name", c.name);
        setText(dlg, "SkiReport", c.skiReport);
        child<QComboBox>(dlg, "Category")->setCurrentIndex(c.category);
        dlg.show();
        // Created after `show()` and before `accept()`, so the box that OK raises is answered and
        // recorded.
        MessageBoxWatcher boxes;
        dlg.accept();
        // Exactly one box, with that case's message.
        EXPECT_EQ(texts(boxes), std::vector<QString>{c.message}) << c.name;
        EXPECT_TRUE(dlg.isVisible()) << c.name;
        EXPECT_NE(dlg.result(), QDialog::Accepted) << c.name;
        // A refused OK leaves the whole record as it came in.
        EXPECT_EQ(xmlOf(dlg.info()), xmlOf(original)) << c.name;
        // Closes the dialog before the next case builds its own.
        dlg.reject();
    }
}

TEST(DocProperties, ButtonsAndThumbnail)
{
    // A solid red 96 x 96 picture, so the centre pixel at 48,48 must be red if the preview shows
    // it.
    QPixmap thumb(96, 96);
    thumb.fill(Qt::red);
    CVelmDocPropertiesDlg dlg(everyField(), thumb);
    const struct {
        const char *name;
        const char *tip;
        bool enabled;
    } buttons[] = {
        {"GridHelp", "More info on grid settings", true},
        {"DetectWebPage", "Auto-detect web page and phone by map location", true},
        {"DetectTwitter", "Auto-detect twitter", true},
        {"DetectSkiReport", "Auto-detect ski url", true},
    };
    for (const auto &b : buttons) {
        QToolButton *button = child<QToolButton>(dlg, b.name);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->toolTip(), b.tip);
        EXPECT_EQ(button->isEnabled(), b.enabled) << b.name;
    }
    QLabel *preview = child<QLabel>(dlg, "Thumbnail");
    ASSERT_NE(preview, nullptr);
    const QImage shown = preview->pixmap().toImage();
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.pixelColor(48, 48), QColor(Qt::red));
}

namespace {

// Takes the addresses the program hands to the browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> opened;
public slots:
    // Named as a slot because `setUrlHandler` calls it by the name "open".
    void open(const QUrl &url) { opened.push_back(url); }
};

} // namespace

TEST(DocProperties, GridHelpOpensTheConfiguredPage)
{
    const Deployment saved = deployment();
    UrlCatcher catcher;
    // All three schemes are caught here, so an opened address is recorded instead of going to a
    // real browser.
    for (const char *scheme : {"http", "https", "file"})
        QDesktopServices::setUrlHandler(scheme, &catcher, "open");
    const struct {
        const char *address;
        bool opened;
    } cases[] = {
        {"http://127.0.0.1:8765/designer/grid-help.html", true},
        {"https://help.example.test/grid", true},
        {"file:///etc/passwd", false}, // only web addresses go to the browser
    };
    for (const auto &c : cases) {
        Deployment d = saved;
        d.gridHelp = c.address;
        setDeployment(d);
        catcher.opened.clear();
        CVelmDocPropertiesDlg dlg(everyField(), QPixmap());
        child<QToolButton>(dlg, "GridHelp")->click();
        EXPECT_EQ(catcher.opened, c.opened ? std::vector<QUrl>{QUrl(c.address)} : std::vector<QUrl>{}) << c.address;
    }
    // Handlers and deployment are restored so later tests open addresses normally.
    for (const char *scheme : {"http", "https", "file"})
        QDesktopServices::unsetUrlHandler(scheme);
    setDeployment(saved);
}

// The auto-detect buttons against the development server's web pages.
class DocPropertiesDetect : public ::testing::Test {
protected:
    // The server member is constructed before `SetUp`, which only checks that it started and
    // points both ski sites at it.
    void SetUp() override
    {
        ASSERT_TRUE(server.started()) << server.startError();
        saved = deployment();
        Deployment d = saved;
        d.skiSiteMobile = server.base() + "/skisite/m";
        d.skiSiteDesktop = server.base() + "/skisite/www";
        setDeployment(d);
    }
    // Restores the deployment that `SetUp` replaced.
    void TearDown() override { setDeployment(saved); }

    QString base() const { return QString::fromStdString(server.base()); }

    LoopbackDevServer server;
    Deployment saved;
};

TEST_F(DocPropertiesDetect, Twitter)
{
    const struct {
        QString page;
        QString before;
        QString after;
        const char *message;
    } cases[] = {
        // A share button first, then a "#!/" link with a trailing slash.
        {base() + "/places/alpenhof.html", "old", "AlpenhofVerbier", nullptr},
        {base() + "/places/bergbahnen.html", "", "BergbahnenLive", nullptr},
        // A search link is passed over; doubled trailing slashes go.
        {base() + "/places/cabins.html", "", "lakeside_cabins", nullptr},
        {base() + "/places/campus.html", "kept", "kept", "Unable to detect twitter user"},
        {base() + "/places/missing.html", "kept", "kept", "Unable to detect twitter user"},
        {QString("http://127.0.0.1:%1/").arg(velm::testing::closedLoopbackPort()), "kept", "kept",
         "Unable to detect twitter user"},
        {"", "kept", "kept", "Map web page should be specified"},
    };
    for (const auto &c : cases) {
        MapInfo m = everyField();
        m.webPage = c.page;
        m.twitter = c.before;
        CVelmDocPropertiesDlg dlg(m, QPixmap());
        dlg.show();
        MessageBoxWatcher boxes;
        child<QToolButton>(dlg, "DetectTwitter")->click();
        // A failed detection leaves the previous text in the box.
        EXPECT_EQ(textOf(dlg, "Twitter"), c.after) << c.page.toStdString();
        EXPECT_EQ(texts(boxes), c.message ? std::vector<QString>{c.message} : std::vector<QString>{})
            << c.page.toStdString();
    }
    // The page is kept where the program keeps its data.
    QFile kept(QDir(appDataFolder("Velm")).filePath("web_page.html"));
    // The page fetched by the last successful detection stays in the program's data folder.
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_TRUE(kept.readAll().contains("twitter.com/"));
}

TEST_F(DocPropertiesDetect, SkiReport)
{
    const QString mobile = base() + "/skisite/m";
    const struct {
        QString name;
        QString after;
        const char *message;
    } cases[] = {
        // Listed with the site's redirect, followed on the desktop host.
        {"Vail", mobile + "/colorado/vail/skireport.html", nullptr},
        {"Verbier 4 Vallees OpenPisteMap", mobile + "/switzerland/valais/verbier/skireport.html", nullptr},
        // Listed with its page.
        {"Breckenridge - 2011", mobile + "/colorado/breckenridge/skireport.html", nullptr},
        {"Zermatt backside", mobile + "/switzerland/valais/zermatt/skireport.html", nullptr},
        {"S\u00f6lden", mobile + "/austria/tirol/soelden/skireport.html", nullptr},
        {"Nowhere Hills", "kept", "Unable to detect ski report url"},
        {"", "kept", "Map name should be specified"},
    };
    for (const auto &c : cases) {
        MapInfo m = everyField();
        m.name = c.name;
        // "kept" is put in first, so a failed detection can be seen leaving the field alone.
        m.skiReport = "kept";
        CVelmDocPropertiesDlg dlg(m, QPixmap());
        dlg.show();
        MessageBoxWatcher boxes;
        child<QToolButton>(dlg, "DetectSkiReport")->click();
        EXPECT_EQ(textOf(dlg, "SkiReport"), c.after) << c.name.toStdString();
        EXPECT_EQ(texts(boxes), c.message ? std::vector<QString>{c.message} : std::vector<QString>{})
            << c.name.toStdString();
    }
    QFile kept(QDir(appDataFolder("Velm")).filePath("ski_page.html"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The site's search results are kept in the data folder too.
    EXPECT_TRUE(kept.readAll().contains("results"));
}

TEST_F(DocPropertiesDetect, SiteDown)
{
    Deployment d = deployment();
    // Only the mobile site is redirected to the closed port; `everyField()`'s ski report is
    // expected to stay.
    d.skiSiteMobile = "http://127.0.0.1:" + std::to_string(velm::testing::closedLoopbackPort()) + "/m";
    setDeployment(d);
    MapInfo m = everyField();
    m.name = "Vail";
    CVelmDocPropertiesDlg dlg(m, QPixmap());
    dlg.show();
    MessageBoxWatcher boxes;
    child<QToolButton>(dlg, "DetectSkiReport")->click();
    EXPECT_EQ(textOf(dlg, "SkiReport"), m.skiReport);
    EXPECT_EQ(texts(boxes), std::vector<QString>{"Unable to detect ski report url"});
}

// ---- the command in the main window

namespace {

// `launch` reports success without starting anything.
class CountingLauncher : public InstanceLauncher {
public:
    bool launch(const QStringList &) override { return true; }
};

// Unlike the other prompt, questions are answered Yes and information is dropped; only warnings
// are kept.
class RecordingPrompt : public UserPrompt {
public:
    std::vector<std::string> warnings;
    void warn(const std::string &t) override { warnings.push_back(t); }
    void inform(const std::string &) override {}
    Answer ask(const std::string &) override { return Answer::Yes; }
};

// A saved map of a 400 x 300 picture with a grid of points over a small area.
QString makeMap(const QTemporaryDir &dir)
{
    // A plain white 400 x 300 picture.
    QImage img(400, 300, QImage::Format_RGB32);
    img.fill(Qt::white);
    const QString picture = dir.filePath("m.png");
    img.save(picture);
    CVelmDoc doc;
    RecordingPrompt prompt;
    doc.OnOpenDocument(picture.toStdString(), prompt);
    // A 4 x 3 grid: x is 30, 140, 250 or 360 and y is 30, 140 or 250. At x = 360, y = 250 this
    // gives lat 46.0975 and lon 7.00504.
    for (int i = 0; i < 12; ++i) {
        TiePoint t;
        t.x = 30 + (i % 4) * 110;
        t.y = 30 + (i / 4) * 110;
        t.lat = 46.1 - t.y * 1e-5;
        t.lon = 7 + t.x * 1.4e-5;
        doc.points().add(t);
    }
    doc.info().name = "Grid test";
    // Marked as modified so the save below writes the points and name to the map file.
    doc.SetModifiedFlag(true);
    doc.OnSaveDocument(doc.documentPath(), prompt);
    return QString::fromStdString(doc.documentPath());
}

} // namespace

// Confirming the dialog rebuilds the lookup grid only when the grid value differs from the
// document's.
TEST(DocPropertiesCommand, OkRebuildsTheGridOnlyWhenItChanged)
{
    QTemporaryDir dir;
    const QString map = makeMap(dir);
    CountingLauncher launcher;
    RecordingPrompt prompt;
    CVelmFrame frame(launcher, prompt);
    ASSERT_TRUE(frame.OpenDocumentFile(map));
    CVelmDoc &doc = frame.document();
    frame.updateCommandStates();
    QAction *action = frame.action(cmd::MapInfo);
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(action->isEnabled());
    EXPECT_EQ(action->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_I));
    // A freshly opened map starts unmodified, so any later change comes from the dialog.
    ASSERT_FALSE(doc.IsModified());

    // The preview shows the thumbnail file, or one made from the picture without it.
    for (bool withFile : {true, false}) {
        // The second pass removes the thumbnail file, so the preview must be made from the picture
        // at the same square size.
        if (!withFile)
            ASSERT_TRUE(QFile::remove(QString::fromStdString(doc.thumbnailPath())));
        else
            ASSERT_TRUE(QFile::exists(QString::fromStdString(doc.thumbnailPath())));
        const QPixmap thumb = CVelmDocPropertiesDlg::documentThumbnail(doc);
        EXPECT_EQ(thumb.width(), CVelmDoc::kThumbnailSize) << withFile;
        EXPECT_EQ(thumb.height(), CVelmDoc::kThumbnailSize) << withFile;
    }
    // Recorded so that confirming the dialog can be shown to add no undo step.
    const bool hadUndo = doc.undoStack().canUndo();

    // Cancel changes nothing.
    {
        velm::testing::DialogWatcher<CVelmDocPropertiesDlg> watcher([](CVelmDocPropertiesDlg *d) {
            // The grid is changed and then cancelled: the document must keep grid 0 and no lookup
            // grid.
            d->findChild<QComboBox *>("Grid")->setCurrentIndex(1);
            d->reject();
        });
        ASSERT_TRUE(frame.runCommand(cmd::MapInfo));
        EXPECT_EQ(watcher.seen, 1);
    }
    EXPECT_FALSE(doc.IsModified());
    EXPECT_EQ(doc.info().gridCellsPerDegree, 0);
    EXPECT_EQ(doc.geoLookupGrid(), nullptr);

    // A new grid value: modified, marked for the server, grid built without a file.
    QFile::remove(QString::fromStdString(doc.gridFilePath()));
    {
        velm::testing::DialogWatcher<CVelmDocPropertiesDlg> watcher([](CVelmDocPropertiesDlg *d) {
            // Grid index 1 is stored as 3600 cells per degree.
            d->findChild<QComboBox *>("Grid")->setCurrentIndex(1);
            d->findChild<QLineEdit *>("Description")->setText("with grid");
            d->accept();
        });
        ASSERT_TRUE(frame.runCommand(cmd::MapInfo));
        EXPECT_EQ(watcher.seen, 1);
    }
    EXPECT_TRUE(doc.IsModified());
    EXPECT_NE(doc.needServerUpdate(), 0);
    EXPECT_EQ(doc.info().gridCellsPerDegree, 3600);
    EXPECT_EQ(doc.info().description, "with grid");
    ASSERT_NE(doc.geoLookupGrid(), nullptr);
    // The lookup grid exists in memory, while the removed grid file is not written back.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(doc.gridFilePath())));
    EXPECT_EQ(doc.undoStack().canUndo(), hadUndo); // no undo step of its own

    // Confirming with the same grid keeps the document's calibration from the fits.
    {
        // OK with no edits: the grid value stays 3600, and no lookup grid remains.
        velm::testing::DialogWatcher<CVelmDocPropertiesDlg> watcher([](CVelmDocPropertiesDlg *d) { d->accept(); });
        ASSERT_TRUE(frame.runCommand(cmd::MapInfo));
    }
    EXPECT_EQ(doc.info().gridCellsPerDegree, 3600);
    EXPECT_EQ(doc.geoLookupGrid(), nullptr);
    EXPECT_TRUE(prompt.warnings.empty());
}

#include "DocPropertiesTest.moc"

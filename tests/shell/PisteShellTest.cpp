// Pistes and the phone preview in the desktop program: the pistes and lifts drawn on
// the picture, the Piste command against the development server, and the
// "Visualization" dialog with its device list and picture window.

#include "overlays/piste/PisteData.h"
#include "platform/Deployment.h"
#include "shell/CommandTable.h"
#include "shell/DialogWatcher.h"
#include "shell/PictureFixtures.h"
#include "shell/VelmImageView.h"
#include "shell/VelmVisualizationDlg.h"
#include "support/LoopbackDevServer.h"

#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QScrollBar>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace velm;
using namespace velm::testing;

namespace {

std::string osmNode(int id, double x, double y)
{
    const GeoPoint g = linearGeo(x, y);
    char text[128];
    std::snprintf(text, sizeof text, "<node id=\"%d\" lat=\"%.9f\" lon=\"%.9f\"/>", id, g.lat, g.lon);
    return text;
}

// A way across the picture at row `y`, from x 200 to 1400, drawn right to left in
// the file (the view draws it from the left).
std::string wayAcross(int id, double y, const std::string &tags)
{
    return osmNode(id * 10, 1400, y) + osmNode(id * 10 + 1, 200, y) + "<way id=\"" + std::to_string(id) +
           "\"><nd ref=\"" + std::to_string(id * 10) + "\"/><nd ref=\"" + std::to_string(id * 10 + 1) + "\"/>" + tags +
           "<tag k=\"name\" v=\"X\"/></way>";
}

// Deployment of this run with the Overpass service on `port`; the earlier one comes
// back at the end of the scope.
class OverpassAt {
public:
    explicit OverpassAt(int port) : m_saved(deployment())
    {
        Deployment d = m_saved;
        d.overpassHost = "127.0.0.1";
        d.overpassPort = port;
        setDeployment(d);
    }
    ~OverpassAt() { setDeployment(m_saved); }

private:
    Deployment m_saved;
};

} // namespace

TEST(PisteView, PistesInTheirColoursAndLiftsDashedRed)
{
    displaySettings() = DisplaySettings{};
    QTemporaryDir dir;
    CVelmDoc doc;
    ASSERT_TRUE(openMap(doc, writePng(dir.filePath("p.png"), 1600, 1200), {{400, 400}, {1200, 400}, {800, 900}}));
    const QString reply = dir.filePath("pistes.osm");
    {
        QFile f(reply);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const std::string piste = "<tag k=\"piste:type\" v=\"downhill\"/>";
        f.write(QByteArray::fromStdString(
            "<osm>" + wayAcross(1, 200, piste + "<tag k=\"piste:difficulty\" v=\"intermediate\"/>") +
            wayAcross(2, 400, piste) + wayAcross(3, 600, "<tag k=\"aerialway\" v=\"chair_lift\"/>") +
            wayAcross(4, 800, piste + "<tag k=\"piste:difficulty\" v=\"novice\"/>") +
            wayAcross(5, 1000, piste + "<tag k=\"piste:difficulty\" v=\"expert\"/>") + "</osm>"));
    }
    ASSERT_TRUE(ReadPisteFile(reply.toStdString(), doc.pistes()));
    ASSERT_EQ(doc.pistes().ways.size(), 5u);

    CVelmImageView view(doc);
    view.resize(800, 600);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const auto image = [&] { return view.renderArea(QRect(QPoint(0, 0), view.viewport()->size())); };
    const auto at = [&](double x, double y) { return image().pixelColor(view.clientFromStored({x, y})); };

    EXPECT_EQ(at(400, 200), QColor(Qt::white)); // off
    displaySettings().showPiste = 1;
    QColor c = at(400, 200);
    EXPECT_GT(c.blue(), 200);
    EXPECT_LT(c.red(), 150);
    EXPECT_EQ(at(400, 400), QColor(Qt::white)); // a piste without difficulty has no line
    c = at(400, 800);
    EXPECT_GT(c.green(), c.red() + 40);
    EXPECT_GT(c.green(), c.blue() + 40);
    c = at(400, 1000);
    EXPECT_LT(c.red(), 120);
    EXPECT_LT(c.blue(), 120);
    // The lift is dashed: red along its line with gaps.
    const QImage shown = image();
    int red = 0, white = 0;
    for (double x = 300; x < 500; x += 2) {
        const QColor p = shown.pixelColor(view.clientFromStored({x, 600}));
        red += p.red() > 200 && p.green() < 160;
        white += p == QColor(Qt::white);
    }
    EXPECT_GT(red, 10);
    EXPECT_GT(white, 3);
    // The stored order runs right to left; the view draws left to right.
    EXPECT_TRUE(PisteDrawnReversed(*doc.pistes().ways[0]));

    // Another calibration moves the lines before they are drawn next.
    for (size_t i = 0; i < doc.points().size(); ++i)
        doc.points().edit(i).y -= 100;
    doc.SetModifiedFlag(true);
    EXPECT_EQ(at(400, 200), QColor(Qt::white));
    EXPECT_GT(at(400, 100).blue(), 200);
    displaySettings().showPiste = 0;
}

TEST(PisteCommand, LoadsOnceAndSwitchesOffWhenLoadingFails)
{
    LoopbackDevServer server;
    ASSERT_TRUE(server.started()) << server.startError();
    OverpassAt overpass(server.port());
    MainWindow w;
    CVelmDoc map;
    ASSERT_TRUE(openMap(map, writePng(w.dir.filePath("m.png"), 1600, 1200),
                        {{200, 200}, {1400, 200}, {800, 600}, {200, 1000}, {1400, 1000}}));
    ASSERT_TRUE(map.OnSaveDocument(w.dir.filePath("m.velm").toStdString(), w.prompt));
    ASSERT_TRUE(w.frame.OpenDocumentFile(w.dir.filePath("m.velm"), false));
    CVelmFrame &frame = w.frame;
    ASSERT_TRUE(frame.action(cmd::Piste)->isEnabled());

    ASSERT_TRUE(frame.runCommand(cmd::Piste));
    EXPECT_EQ(displaySettings().showPiste, 1);
    EXPECT_TRUE(frame.action(cmd::Piste)->isChecked());
    const size_t ways = frame.document().pistes().ways.size();
    EXPECT_EQ(ways, 13u);
    EXPECT_TRUE(QFileInfo::exists(w.dir.filePath("m.velm.osm")));

    // Off, and on again: read from the reply file, each way once.
    ASSERT_TRUE(frame.runCommand(cmd::Piste));
    EXPECT_EQ(displaySettings().showPiste, 0);
    EXPECT_FALSE(frame.action(cmd::Piste)->isChecked());
    ASSERT_TRUE(frame.runCommand(cmd::Piste));
    EXPECT_EQ(displaySettings().showPiste, 1);
    EXPECT_EQ(frame.document().pistes().ways.size(), ways);

    // Without a reply file and with the service down, the overlay stays off.
    ASSERT_TRUE(frame.runCommand(cmd::Piste));
    ASSERT_TRUE(QFile::remove(w.dir.filePath("m.velm.osm")));
    OverpassAt down(closedLoopbackPort());
    ASSERT_TRUE(frame.runCommand(cmd::Piste));
    EXPECT_EQ(displaySettings().showPiste, 0);
    EXPECT_FALSE(frame.action(cmd::Piste)->isChecked());
    EXPECT_TRUE(frame.statusText().contains("Pistes: ")) << frame.statusText().toStdString();
    EXPECT_FALSE(QFileInfo::exists(w.dir.filePath("m.velm.osm")));
}

TEST(VisualizationDialog, DeviceSizedPictureWindowThatPansWithoutScrollBars)
{
    displaySettings() = DisplaySettings{};
    SetCurrentDeviceIndex(8); // iPhone 6
    QTemporaryDir dir;
    CVelmDoc doc;
    ASSERT_TRUE(openMap(doc, writePng(dir.filePath("p.png"), 1600, 1200), {{400, 400}, {1200, 400}, {800, 900}}));

    CVelmVisualizationDlg dialog(doc);
    EXPECT_EQ(dialog.windowTitle(), "Visualization");
    ASSERT_EQ(dialog.deviceList()->count(), 33);
    EXPECT_EQ(dialog.deviceList()->currentText(), "iPhone 6");
    EXPECT_EQ(dialog.findChildren<QLabel *>().size(), 1);
    EXPECT_EQ(dialog.findChildren<QLabel *>().front()->text(), "Current picture:");
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    const MonitorMetrics monitor = CVelmVisualizationDlg::monitorOf(&dialog);
    const ScreenSize size = ScreenSizeOnMonitor(CurrentDevice(), monitor);
    CVelmImageViewVisualization *picture = dialog.pictureWindow();
    ASSERT_GT(size.width, 50);
    EXPECT_EQ(picture->viewport()->size(), QSize(size.width, size.height));
    EXPECT_DOUBLE_EQ(picture->maximumZoom(), VisualizationMaximumZoom(CurrentDevice(), monitor.logicalDpiX));
    EXPECT_EQ(picture->zoom(), 0);
    EXPECT_EQ(dialog.document().width(), 1600);
    EXPECT_TRUE(dialog.document().points().empty());

    // Zooming stops at the device's largest zoom; no scroll bar ever shows.
    while (picture->CanZoomIn())
        picture->OnZoomIn();
    EXPECT_LE(picture->zoom(), picture->maximumZoom());
    EXPECT_DOUBLE_EQ(picture->zoom(), picture->maximumZoom());
    EXPECT_FALSE(picture->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(picture->verticalScrollBar()->isVisible());
    // Dragging pans the picture by the mouse movement.
    QWidget *surface = picture->viewport();
    const QPoint before = picture->scrollPosition();
    press(surface, {100, 150});
    moveHeld(surface, {70, 110});
    release(surface, {70, 110});
    EXPECT_EQ(picture->scrollPosition(), before + QPoint(30, 40));
    EXPECT_TRUE(dialog.document().points().empty()); // no point was made

    // The current device again changes nothing; another one ends the dialog with OK.
    dialog.deviceList()->setCurrentIndex(8);
    EXPECT_TRUE(dialog.isVisible());
    dialog.deviceList()->setCurrentIndex(17);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(CurrentDevice().name, "Samsung Galaxy S3");
    SetCurrentDeviceIndex(0);
}

TEST(VisualizeCommand, ReopensForTheChosenDeviceAndKeepsIt)
{
    SetCurrentDeviceIndex(0);
    MainWindow w;
    ASSERT_TRUE(w.openMap());
    ASSERT_TRUE(w.frame.action(cmd::Visualize)->isEnabled());
    std::vector<QString> shown;
    std::vector<QSize> sizes;
    DialogWatcher<CVelmVisualizationDlg> watcher([&](CVelmVisualizationDlg *d) {
        shown.push_back(d->deviceList()->currentText());
        sizes.push_back(d->pictureWindow()->size());
        if (shown.size() == 1)
            d->deviceList()->setCurrentIndex(26); // "Samsung Galaxy Tab 10"
        else
            d->reject();
    });
    ASSERT_TRUE(w.frame.runCommand(cmd::Visualize));
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], "Google Pixel 3");
    EXPECT_EQ(shown[1], "Samsung Galaxy Tab 10");
    EXPECT_GT(sizes[1].width(), sizes[0].width()); // the tablet's window is larger
    EXPECT_EQ(CurrentDeviceIndex(), 26);
    SetCurrentDeviceIndex(0);
}

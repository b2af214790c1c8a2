// The "Elevation" command and the reload key of the main window, against the
// development server's elevation tiles.

#include "model/VelmDoc.h"
#include "overlays/elevation/ContourSet.h"
#include "overlays/elevation/ElevationGrid.h"
#include "overlays/elevation/SrtmTile.h"
#include "platform/Deployment.h"
#include "platform/DisplaySettings.h"
#include "platform/UserPrompt.h"
#include "shell/CommandTable.h"
#include "shell/VelmFrame.h"
#include "support/LoopbackDevServer.h"
#include "support/RecordingPrompt.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velm;
using velm::testing::LoopbackDevServer;
using velm::testing::RecordingPrompt;

namespace {

class NoLauncher : public InstanceLauncher {
public:
    bool launch(const QStringList &) override { return false; }
};

void pointSrtmAt(const std::string &base)
{
    Deployment d = deployment();
    d.srtmBase = base;
    setDeployment(d);
}

// A saved map of a 400 x 300 picture with six points on tile N46E007.
QString makeMap(const QTemporaryDir &dir)
{
    QImage img(400, 300, QImage::Format_RGB32);
    img.fill(Qt::white);
    const QString picture = dir.filePath("hills.png");
    img.save(picture);
    CVelmDoc doc;
    RecordingPrompt prompt(UserPrompt::Answer::Yes);
    doc.OnOpenDocument(picture.toStdString(), prompt);
    const double xs[] = {20, 380, 200, 30, 370, 150}, ys[] = {20, 30, 150, 280, 270, 90};
    for (int i = 0; i < 6; ++i) {
        TiePoint t;
        t.x = xs[i];
        t.y = ys[i];
        t.lat = 46.32 - t.y * 1e-4;
        t.lon = 7.26 + t.x * 1.4e-4;
        doc.points().add(t);
    }
    doc.SetModifiedFlag(true);
    doc.OnSaveDocument(doc.documentPath(), prompt);
    return QString::fromStdString(doc.documentPath());
}

} // namespace

TEST(ElevationCommand, LoadsReloadsReleasesAndSwitchesOffWhenTheTilesCannotBeHad)
{
    LoopbackDevServer server([](const QString &data, int) {
        return velm::testing::runDevServerTool({"make-srtm", "--data", data, "N46E007"});
    });
    ASSERT_TRUE(server.started()) << server.startError();
    QFile::remove(QString::fromStdString(SrtmTile(1200, 46, 7).LocalPath()));
    QTemporaryDir dir;
    displaySettings() = DisplaySettings{};
    NoLauncher launcher;
    RecordingPrompt prompt(UserPrompt::Answer::Yes);
    CVelmFrame frame(launcher, prompt);
    ASSERT_TRUE(frame.OpenDocumentFile(makeMap(dir)));
    CVelmDoc &doc = frame.document();
    const Deployment saved = deployment();

    // No tile and no server: the message, and the overlay is off again.
    pointSrtmAt("http://127.0.0.1:" + std::to_string(velm::testing::closedLoopbackPort()));
    ASSERT_TRUE(frame.runCommand(cmd::Elevation));
    EXPECT_EQ(prompt.texts, std::vector<std::string>{"Failed to download srtm data"});
    EXPECT_EQ(displaySettings().showElevation, 0);
    EXPECT_TRUE(doc.contourSet().contours.empty());

    // With the tile: contours of the hill under the map and the boundary of the points.
    prompt.texts.clear();
    pointSrtmAt(server.base());
    ASSERT_TRUE(frame.runCommand(cmd::Elevation));
    EXPECT_TRUE(prompt.texts.empty());
    EXPECT_EQ(displaySettings().showElevation, 1);
    ASSERT_NE(doc.elevationGrid(), nullptr);
    const std::size_t traced = doc.contourSet().contours.size();
    EXPECT_GT(traced, 1u);
    EXPECT_EQ(doc.contourSet().contours.back()->level, Contour::kBoundaryLevel);

    // F5 loads again (from the cache file of the unchanged map): the same contours,
    // once, not added to the earlier ones.
    ASSERT_TRUE(frame.runCommand(cmd::ReloadElevation));
    EXPECT_EQ(displaySettings().showElevation, 1);
    EXPECT_EQ(doc.contourSet().contours.size(), traced);

    // Off: the contours go, the heights stay for the status bars; F5 does nothing now.
    ASSERT_TRUE(frame.runCommand(cmd::Elevation));
    EXPECT_EQ(displaySettings().showElevation, 0);
    EXPECT_TRUE(doc.contourSet().contours.empty());
    ASSERT_NE(doc.elevationGrid(), nullptr);
    frame.runCommand(cmd::ReloadElevation);
    EXPECT_TRUE(doc.contourSet().contours.empty());
    EXPECT_TRUE(prompt.texts.empty());
    setDeployment(saved);
}

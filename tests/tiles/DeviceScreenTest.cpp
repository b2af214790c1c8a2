// The phone and tablet screens of the picture preview: the table, its pixels per inch,
// the preview's size on a monitor and its largest zoom, and velm devices.

#include "support/VelmProcess.h"
#include "tiles/DeviceScreen.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace velm;

namespace {

const DeviceScreen &device(const std::string &name)
{
    for (const DeviceScreen &d : DeviceScreenTable())
        if (d.name == name)
            return d;
    ADD_FAILURE() << "no device " << name;
    return DeviceScreenTable().front();
}

TEST(DeviceScreens, TheTableWithItsPixelsPerInch)
{
    const auto &table = DeviceScreenTable();
    ASSERT_EQ(table.size(), 33u);
    EXPECT_EQ(table.front().name, "Google Pixel 3");
    EXPECT_EQ(table.back().name, "Dell Streak");
    struct Row {
        size_t index;
        const char *name;
        double ppi; // to one decimal
    };
    const Row rows[] = {{0, "Google Pixel 3", 439.1},      {1, "Google Pixel", 440.6},   {8, "iPhone 6", 325.6},
                        {11, "iPhone", 164.8},             {13, "Samsung Galaxy S8", 567.5},
                        {17, "Samsung Galaxy S3", 306.0},  {22, "Samsung Galaxy Mini", 127.4},
                        {25, "Nexus 9", 287.6},            {27, "iPad Pro", 264.7},      {32, "Dell Streak", 186.6}};
    for (const Row &r : rows) {
        EXPECT_EQ(table[r.index].name, r.name);
        EXPECT_NEAR(table[r.index].pixelsPerInch, r.ppi, 0.05) << r.name;
    }
    // Every row: pixels per inch from the diagonal.
    for (const DeviceScreen &d : table)
        EXPECT_DOUBLE_EQ(d.pixelsPerInch,
                         std::sqrt(double(d.horizontalPixels) * d.horizontalPixels +
                                   double(d.verticalPixels) * d.verticalPixels) /
                             d.diagonal)
            << d.name;
}

TEST(DeviceScreens, ZoomFactorFromTheDensity)
{
    struct Case {
        const char *name;
        double factor;
    };
    const Case cases[] = {
        {"iPhone 6", 4},            // density 2
        {"Samsung Galaxy S3", 2},   // no density, 306 ppi: 1
        {"Google Pixel 3", 4},      // no density, 439 ppi: 2
        {"Nexus 7 (2012)", 2},      // 1.3 gives 2
        {"LG G3", 6},               // 3
        {"Google Pixel", 5.2},      // 2.6
        {"Samsung Galaxy S8", 8},   // 4
        {"Samsung Galaxy Mini", 2}, // no density, 127 ppi
        {"iPhone", 2},              // 1
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(VisualizationZoomFactor(device(c.name)), c.factor) << c.name;
    // Without a density, the pixels per inch choose it: above 640 gives 4, above 480 gives 3.
    EXPECT_DOUBLE_EQ(VisualizationZoomFactor(DeviceScreen(2000, 2000, 4.0, 0, "dense")), 8); // 707 ppi
    EXPECT_DOUBLE_EQ(VisualizationZoomFactor(DeviceScreen(1500, 1500, 4.0, 0, "fine")), 6);  // 530 ppi
}

TEST(DeviceScreens, LargestZoomAndSizeOnTheMonitor)
{
    // iPhone 6 on a monitor of 96 logical pixels per inch: 96 × 4 / 325.6.
    EXPECT_NEAR(VisualizationMaximumZoom(device("iPhone 6"), 96), 1.18, 0.005);
    EXPECT_NEAR(VisualizationMaximumZoom(device("Samsung Galaxy S3"), 96), 96.0 * 2 / 305.94, 1e-3);

    // A monitor of exactly 96 pixels per inch: 1920 pixels on 508 mm, 1080 on 285.75 mm.
    const MonitorMetrics monitor{1920, 1080, 508.0, 285.75, 96};
    struct Case {
        const char *name;
        int width, height;
    };
    const Case cases[] = {
        {"iPhone 6", 221, 393},   // 96 × 750 / 325.6, 96 × 1334 / 325.6
        {"iPhone", 186, 279},     // 3.5 inch of 320 × 480
        {"Nexus 9", 683, 512},    // landscape tablet
        {"Dell Streak", 411, 246},
    };
    for (const Case &c : cases) {
        const ScreenSize s = ScreenSizeOnMonitor(device(c.name), monitor);
        EXPECT_EQ(s.width, c.width) << c.name;
        EXPECT_EQ(s.height, c.height) << c.name;
    }
    // Pixels that are twice as dense on the monitor give a window twice as large.
    const ScreenSize dense = ScreenSizeOnMonitor(device("iPhone 6"), {3840, 2160, 508.0, 285.75, 192});
    EXPECT_EQ(dense.width, 442);
    EXPECT_EQ(dense.height, 786);
    // A monitor that does not tell its size gives no window size rather than a division by 0.
    const ScreenSize unknown = ScreenSizeOnMonitor(device("iPhone 6"), {1920, 1080, 0, 0, 96});
    EXPECT_EQ(unknown.width, 0);
}

TEST(DeviceScreens, TheCurrentDeviceStaysForTheRun)
{
    EXPECT_EQ(CurrentDeviceIndex(), 0);
    EXPECT_EQ(CurrentDevice().name, "Google Pixel 3");
    SetCurrentDeviceIndex(8);
    EXPECT_EQ(CurrentDevice().name, "iPhone 6");
    SetCurrentDeviceIndex(33); // not a row
    SetCurrentDeviceIndex(-1);
    EXPECT_EQ(CurrentDeviceIndex(), 8);
    SetCurrentDeviceIndex(0);
}

TEST(VelmDevicesCommand, PrintsTheTable)
{
    QTemporaryDir dir;
    const velm::testing::VelmRun run = velm::testing::runVelmIn(dir.path(), {"devices"});
    EXPECT_EQ(run.status, 0);
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 33);
    EXPECT_EQ(lines[8], "9\tiPhone 6\t750\t1334\t4.70\t2.0\t325.6");
    EXPECT_EQ(lines[22], "23\tSamsung Galaxy Mini\t240\t320\t3.14\t0.0\t127.4");
    EXPECT_EQ(lines[23], "24\tNexus 7 (2012)\t800\t1280\t7.00\t1.3\t215.6");

    EXPECT_EQ(velm::testing::runVelmIn(dir.path(), {"devices", "extra"}).status, 2);
}

} // namespace

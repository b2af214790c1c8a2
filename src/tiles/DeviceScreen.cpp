/*
 * Keeps a fixed table of device screens and a process-wide selected row, and converts a device's
 * screen into monitor pixels and preview zoom limits. Each row's pixels per inch is computed once,
 * when the static table is first built, and the other functions read it. The selection is atomic,
 * and setting it rejects any index outside the table.
 */
#include "tiles/DeviceScreen.h"

#include <atomic>
#include <cmath>
#include <utility>

namespace velm {

namespace {

std::atomic<int> g_currentDevice{0};

} // namespace

// Pixels per inch is the diagonal in pixels over the diagonal in inches. For example, 1080 × 1920
// at 5.0 inches gives sqrt(4852800) ≈ 2202.9 pixels, over 5.0 that is about 440.6.
DeviceScreen::DeviceScreen(int horizontal, int vertical, double diagonalInches, double densityFactor,
                           std::string deviceName)
    : horizontalPixels(horizontal)
    , verticalPixels(vertical)
    , diagonal(diagonalInches)
    , pixelsPerInch(std::sqrt(double(horizontal) * horizontal + double(vertical) * vertical) / diagonalInches)
    , density(densityFactor)
    , name(std::move(deviceName))
{
}

const std::vector<DeviceScreen> &DeviceScreenTable()
{
    // Rows with density 0 get their density estimated later, by VisualizationZoomFactor.
    static const std::vector<DeviceScreen> table = {
        {1080, 2160, 5.5, 0, "Google Pixel 3"},
        {1080, 1920, 5.0, 2.6, "Google Pixel"},
        {1440, 2560, 5.5, 3.5, "Google Pixel XL"},
        {1080, 1920, 5.0, 3.0, "HTC One M9"},
        {1440, 2560, 5.5, 3.0, "LG G3"},
        {720, 1280, 4.5, 2.0, "Moto G"},
        {720, 1280, 4.7, 2.0, "Moto X"},
        {1080, 1920, 5.5, 3.0, "iPhone 6 Plus"},
        {750, 1334, 4.7, 2.0, "iPhone 6"},
        {640, 1136, 4.0, 2.0, "iPhone 5"},
        {640, 960, 3.5, 2.0, "iPhone 4"},
        {320, 480, 3.5, 1.0, "iPhone"},
        {1440, 2960, 6.2, 4.0, "Samsung Galaxy S8+"},
        {1440, 2960, 5.8, 4.0, "Samsung Galaxy S8"},
        {1440, 2560, 5.5, 4.0, "Samsung Galaxy S7 Edge"},
        {1440, 2560, 5.1, 4.0, "Samsung Galaxy S7/S6"},
        {1080, 1920, 5.1, 3.0, "Samsung Galaxy S5"},
        {720, 1280, 4.8, 0, "Samsung Galaxy S3"},
        {480, 800, 4.3, 0, "Samsung Galaxy S2"},
        {480, 800, 4.0, 0, "Samsung Galaxy S"},
        {1440, 2560, 5.7, 3.0, "Samsung Galaxy Note4"},
        {720, 1280, 5.5, 0, "Samsung Galaxy Note2"},
        {240, 320, 3.14, 0, "Samsung Galaxy Mini"},
        {800, 1280, 7.0, 1.3, "Nexus 7 (2012)"},
        {1200, 1920, 7.0, 2.0, "Nexus 7 (2013)"},
        {2048, 1536, 8.9, 2.0, "Nexus 9"},
        {800, 1280, 10.1, 1.0, "Samsung Galaxy Tab 10"},
        {2732, 2048, 12.9, 2.0, "iPad Pro"},
        {1536, 2048, 9.7, 2.0, "iPad Retina"},
        {1536, 2048, 7.9, 2.0, "iPad Mini Retina"},
        {768, 1024, 7.9, 1.0, "iPad Mini"},
        {768, 1024, 9.7, 1.0, "iPad"},
        {800, 480, 5.0, 0, "Dell Streak"},
    };
    return table;
}

int CurrentDeviceIndex()
{
    // The selection starts at 0, so the first row is current until it is changed.
    return g_currentDevice.load();
}

void SetCurrentDeviceIndex(int index)
{
    // An out-of-range index leaves the previous selection unchanged, which keeps CurrentDevice's
    // indexing inside the table.
    if (index >= 0 && size_t(index) < DeviceScreenTable().size())
        g_currentDevice.store(index);
}

const DeviceScreen &CurrentDevice()
{
    return DeviceScreenTable()[size_t(CurrentDeviceIndex())];
}

ScreenSize ScreenSizeOnMonitor(const DeviceScreen &device, const MonitorMetrics &monitor)
{
    // Without a known physical monitor size, the result is 0 × 0.
    if (monitor.widthMillimetres <= 0 || monitor.heightMillimetres <= 0 || device.pixelsPerInch <= 0)
        return {};
    // For example, 1920 pixels over 527 mm gives about 92.5 pixels per inch. A 1080-pixel-wide
    // screen at 440.6 ppi is then 92.5 × 1080 / 440.6 ≈ 226.8, truncated to 226 monitor pixels.
    const double perInchX = monitor.horizontalPixels / monitor.widthMillimetres * 25.4;
    const double perInchY = monitor.verticalPixels / monitor.heightMillimetres * 25.4;
    return {int(std::trunc(perInchX * device.horizontalPixels / device.pixelsPerInch)),
            int(std::trunc(perInchY * device.verticalPixels / device.pixelsPerInch))};
}

double VisualizationZoomFactor(const DeviceScreen &device)
{
    double density = device.density;
    // For example, 1080 × 2160 at 5.5 inches is about 439 ppi, which falls in the band above 320,
    // so its density is 2.
    if (density == 0) {
        const double ppi = device.pixelsPerInch;
        density = ppi > 640 ? 4 : ppi > 480 ? 3 : ppi > 320 ? 2 : 1;
    }
    // Densities below 2, such as 1.3, give 2; a density of 3.5 gives 7.
    return density >= 2 ? 2 * density : 2;
}

double VisualizationMaximumZoom(const DeviceScreen &device, double monitorLogicalDpiX)
{
    // For example, a 96 dpi monitor with a factor of 5.2 and a 440.6 ppi device gives 96 × 5.2 /
    // 440.6 ≈ 1.13.
    return monitorLogicalDpiX * VisualizationZoomFactor(device) / device.pixelsPerInch;
}

} // namespace velm

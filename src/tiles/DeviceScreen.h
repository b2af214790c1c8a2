#pragma once
// The phones and tablets whose screens a map picture can be previewed on: their
// screen sizes, and how large the preview is on the user's monitor and how far it
// may be magnified.

#include <string>
#include <vector>

namespace velm {

struct DeviceScreen {
    int horizontalPixels = 0;
    int verticalPixels = 0;
    double diagonal = 0;      // inches
    double pixelsPerInch = 0; // computed from the other three when the row is made
    double density = 0;       // the device's display density factor; 0 when not given
    std::string name;

    DeviceScreen(int horizontal, int vertical, double diagonalInches, double densityFactor, std::string deviceName);
};

// The built-in table, in the order the list shows it.
const std::vector<DeviceScreen> &DeviceScreenTable();

// The device shown in the preview; one row of the table for the whole run, starting
// with the first.
int CurrentDeviceIndex();
void SetCurrentDeviceIndex(int index);
const DeviceScreen &CurrentDevice();

// What the preview needs to know of the monitor.
struct MonitorMetrics {
    int horizontalPixels = 0; // logical pixels
    int verticalPixels = 0;
    double widthMillimetres = 0; // physical size
    double heightMillimetres = 0;
    double logicalDpiX = 96;
};

struct ScreenSize {
    int width = 0;
    int height = 0;
};

// The device's screen at its true physical size, in monitor pixels.
ScreenSize ScreenSizeOnMonitor(const DeviceScreen &device, const MonitorMetrics &monitor);

// How much the phone application magnifies a picture at most: twice the display
// density (guessed from the pixels per inch when the table gives none), at least 2.
double VisualizationZoomFactor(const DeviceScreen &device);

// The largest zoom of the preview window: the monitor's logical pixels per inch times
// the zoom factor, over the device's pixels per inch.
double VisualizationMaximumZoom(const DeviceScreen &device, double monitorLogicalDpiX);

} // namespace velm

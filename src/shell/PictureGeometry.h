#pragma once
// How the picture view lays a picture out: the turn of the shown picture against
// the stored pixels, the fitted size, and the zoom steps.

#include "model/GeoTypes.h"

#include <QSize>

namespace velm {

// The stored size and EXIF orientation of a picture. The view turns only the codes
// 3 (by 180°), 6 (90° clockwise) and 8 (90° counter-clockwise); every other code is
// shown as stored.
struct PictureGeometry {
    int width = 0;  // W, stored
    int height = 0; // H, stored
    int orientation = 0;

    static bool isTurned(int orientation) { return orientation == 3 || orientation == 6 || orientation == 8; }
    bool isEmpty() const { return width <= 0 || height <= 0; }

    // (Wd, Hd): the size as shown, W and H exchanged for the quarter turns.
    QSize displayedSize() const;
    // (u, v) in stored-size pixels from the top-left of the shown picture → stored.
    PicturePoint storedFromDisplayed(double u, double v) const;
    PicturePoint displayedFromStored(double x, double y) const
    {
        const double W = width, H = height;
        switch (orientation) {
        case 3: return {W - x, H - y};
        case 6: return {H - y, x};
        case 8: return {y, W - x};
        default: return {x, y};
        }
    }
    // The stored position limited to 0 … W and 0 … H.
    PicturePoint clamped(PicturePoint p) const;
};

// The size of a picture of `displayed` size fitted into `available`: never enlarged,
// the aspect kept, each reduced side rounded down to an even number of pixels.
QSize fittedSize(QSize displayed, QSize available);

// The zoom steps, largest first, as single-precision values.
inline constexpr float kZoomSteps[] = {4.0f, 3.0f, 2.0f, 1.0f, 0.667f, 0.5f, 0.333f, 0.25f, 0.167f, 0.125f, 0.083f};
inline constexpr double kMaximumZoom = 4.0;
// A zoomed picture must stay below this many pixels in both directions.
inline constexpr int kMaximumZoomedSide = 32000;

// The smallest step above `scale` (4.0 when none), limited to the maximum zoom and,
// for a turned picture, to 1.0.
double nextZoomIn(double scale, int orientation, double maximum = kMaximumZoom);
// The largest step below `scale` (the smallest step when none).
double nextZoomStepOut(double scale);

} // namespace velm

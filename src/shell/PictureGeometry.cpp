/*
 * Converts points between stored pixels and the turned picture on screen, fits a shown size into
 * the available space, and steps through the falling kZoomSteps list. storedFromDisplayed undoes
 * the header's displayedFromStored for codes 3, 6 and 8.
 */
#include "shell/PictureGeometry.h"

#include <algorithm>

namespace velm {

QSize PictureGeometry::displayedSize() const
{
    if (orientation == 6 || orientation == 8)
        return {height, width};
    return {width, height};
}

PicturePoint PictureGeometry::storedFromDisplayed(double u, double v) const
{
    const double W = width, H = height;
    switch (orientation) {
    case 3: return {W - u, H - v};
    // Example: W = 400, H = 300, code 6: shown point (0, 0) becomes stored (0, 300), which
    // displayedFromStored maps back to (0, 0).
    case 6: return {v, H - u};
    case 8: return {W - v, u};
    default: return {u, v};
    }
}

PicturePoint PictureGeometry::clamped(PicturePoint p) const
{
    return {std::clamp(p.x, 0.0, double(width)), std::clamp(p.y, 0.0, double(height))};
}

QSize fittedSize(QSize displayed, QSize available)
{
    // Negative values become 0 and the lowest bit is cleared, so 1333 becomes 1332.
    const auto even = [](long long v) { return int(std::max(0LL, v) & ~1LL); };
    long long w = displayed.width(), h = displayed.height();
    const long long aw = available.width(), ah = available.height();
    if (h > ah) {
        // Too high: the height decides, unless the width then still overflows.
        w = even(w * ah / h);
        h = even(ah);
        if (w > aw) {
            h = even(h * aw / w);
            w = even(aw);
        }
    } else if (w > aw) {
        h = even(h * aw / w);
        w = even(aw);
    }
    return {int(w), int(h)};
}

double nextZoomIn(double scale, int orientation, double maximum)
{
    double next = kZoomSteps[0];
    for (float step : kZoomSteps)
        if (step > scale)
            next = step; // the steps fall, so the last one above the scale is the smallest
    // Example: scale 1.0 gives 2.0, but a picture with code 3, 6 or 8 gets 1.0.
    next = std::min(next, maximum);
    if (PictureGeometry::isTurned(orientation))
        next = std::min(next, 1.0);
    return next;
}

double nextZoomStepOut(double scale)
{
    for (float step : kZoomSteps)
        if (step < scale)
            return step;
    return kZoomSteps[std::size(kZoomSteps) - 1];
}

} // namespace velm

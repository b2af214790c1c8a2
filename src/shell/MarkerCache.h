#pragma once
// The pictures the picture view puts on the map: numbered tie-point markers (a pin
// whose tip is the point) and the crosshair of the web map's mouse position. Drawn
// by our own code once per kind and number and kept.

#include <QImage>

#include <map>
#include <utility>

namespace velm {

enum class MarkerKind { Red, Green, Gray, Blue };

class MarkerCache {
public:
    // Marker size in pixels at 96 DPI; the tip is at the bottom centre.
    static constexpr int kWidth = 20;
    static constexpr int kHeight = 34;
    // The crosshair is a third of an inch wide.
    static constexpr int kCrosshairSize = 32;

    // `scale` is the screen DPI / 96, `ratio` the device pixel ratio; a change
    // drops every cached picture.
    void setScale(double scale, double ratio);
    double scale() const { return m_scale; }

    // The marker with `number` written in its head.
    const QImage &marker(MarkerKind kind, int number);
    const QImage &crosshair();

private:
    QImage blank(int width, int height) const;
    QImage drawMarker(MarkerKind kind, int number) const;
    QImage drawCrosshair() const;

    double m_scale = 1.0;
    double m_ratio = 1.0;
    std::map<std::pair<int, int>, QImage> m_markers;
    QImage m_crosshair;
};

} // namespace velm

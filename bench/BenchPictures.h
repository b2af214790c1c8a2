#pragma once
// The picture the picture benchmarks open: 50 megapixels of a pattern that a JPEG
// encoder cannot shrink to nothing.

#include <QImage>

namespace velm::bench {

inline QImage patternedPicture(int width = 8660, int height = 5774)
{
    QImage img(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb((x * 7 + y) & 255, (y * 3) & 255, ((x ^ y) * 5) & 255);
    }
    return img;
}

} // namespace velm::bench

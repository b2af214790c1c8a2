#pragma once
// Picture files that must not be decoded as they claim: a JPEG cut short, a JPEG
// whose header declares 20000 x 20000 pixels over less than a kilobyte, a PNG
// whose header declares more pixels than any computer's memory holds. Each is made
// from a small picture drawn on the spot.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QString>

#include <zlib.h>

namespace velm::testing {

// A picture with detail everywhere, so that its JPEG data is spread over the rows.
inline QImage patchwork(int width, int height)
{
    QImage img(width, height, QImage::Format_RGB32);
    QPainter painter(&img);
    for (int y = 0; y < height; y += 16)
        for (int x = 0; x < width; x += 16)
            painter.fillRect(x, y, 16, 16, QColor((x * 7) % 256, (y * 3) % 256, ((x + y) * 5) % 256));
    return img;
}

inline QByteArray encoded(const QImage &img, const char *format, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(90);
    writer.setProgressiveScanWrite(progressive);
    writer.write(img);
    return bytes;
}

// The JPEG with the frame header (baseline or progressive) declaring another size.
inline QByteArray withDeclaredJpegSize(QByteArray jpeg, int width, int height)
{
    for (qsizetype i = 2; i + 9 < jpeg.size(); ++i) {
        const auto marker = static_cast<unsigned char>(jpeg[i + 1]);
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF && (marker == 0xC0 || marker == 0xC2)) {
            // FF Cn, length (2), precision (1), height (2), width (2)
            jpeg[i + 5] = char(height >> 8);
            jpeg[i + 6] = char(height & 0xFF);
            jpeg[i + 7] = char(width >> 8);
            jpeg[i + 8] = char(width & 0xFF);
            break;
        }
    }
    return jpeg;
}

// A 64 x 64 JPEG (under a kilobyte) whose header says 20000 x 20000: decoded as
// it claims, it would fill 1.6 GB with grey.
inline QByteArray jpegDeclaring20000Square()
{
    return withDeclaredJpegSize(encoded(patchwork(64, 64), "jpeg"), 20000, 20000);
}

// The PNG with its header (IHDR, and its checksum) declaring another size.
inline QByteArray withDeclaredPngSize(QByteArray png, quint32 width, quint32 height)
{
    // 8-byte signature, then IHDR: length (4), "IHDR", width (4), height (4), 5 more, CRC.
    const auto put = [&png](int at, quint32 v) {
        for (int k = 0; k < 4; ++k)
            png[at + k] = char((v >> (24 - 8 * k)) & 0xFF);
    };
    put(16, width);
    put(20, height);
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(png.constData() + 12), 17));
    put(29, crc);
    return png;
}

// A PNG whose header says 300000 x 300000 pixels: 335 GB decoded.
inline QByteArray pngDeclaring300000Square()
{
    return withDeclaredPngSize(encoded(patchwork(64, 64), "png"), 300000, 300000);
}

inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace velm::testing

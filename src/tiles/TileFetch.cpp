#include "tiles/TileFetch.h"

#include "platform/HttpExchange.h"
#include "platform/UserPrompt.h"
#include "tiles/TileProviders.h"

#include <QByteArray>
#include <QFileInfo>
#include <QFont>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>

namespace velm {

namespace {

constexpr int kJpegQuality = 90;
// A layer picture larger than this on either edge is not decoded: tiles are 256
// pixels, and a tile server's reply must not make us allocate without bound.
constexpr int kLargestLayerEdge = 8192;
const char *const kFailureSavingTile = "Failure saving tile";

// More file extensions of an encoder than its format name (the bitmap encoder also
// writes ".dib" and ".rle" files, the JPEG encoder ".jpe" and ".jfif").
struct ExtraExtension {
    const char *extension;
    const char *format;
};
constexpr ExtraExtension kExtraExtensions[] = {
    {"DIB", "bmp"}, {"RLE", "bmp"}, {"JPE", "jpeg"}, {"JFIF", "jpeg"},
};

bool encoderHasExtension(const QByteArray &format, const QString &extension)
{
    if (QString::fromLatin1(format).toUpper() == extension)
        return true;
    for (const ExtraExtension &extra : kExtraExtensions)
        if (format == extra.format && extension == QLatin1String(extra.extension))
            return true;
    return false;
}

// The writer format for a file name: the first available encoder (in the platform's
// order) that lists the upper-cased extension. A name without extension takes the
// uncompressed bitmap, the first encoder of the platform's list; it is named here so
// that an image plugin sorted before it cannot take its place.
QByteArray encoderFor(const QString &file)
{
    const QList<QByteArray> formats = QImageWriter::supportedImageFormats();
    if (formats.isEmpty())
        return {};
    const QString extension = QFileInfo(file).suffix().toUpper();
    if (extension.isEmpty())
        return formats.contains("bmp") ? QByteArray("bmp") : formats.first();
    for (const QByteArray &format : formats)
        if (encoderHasExtension(format, extension))
            return format;
    return {};
}

bool download(const std::string &url, const std::string &file)
{
    if (url.empty())
        return false;
    return downloadToFile(url, file, kTileDownloadTimeoutSeconds).ok;
}

// Decodes a downloaded layer; a null image when it cannot be read or is too large.
QImage readLayer(const std::string &file)
{
    QImageReader reader(QString::fromStdString(file));
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > kLargestLayerEdge || size.height() > kLargestLayerEdge))
        return {};
    return reader.read();
}

bool savePlaceholder(const std::string &tileFile, UserPrompt &prompt)
{
    if (!SaveImage(QString::fromStdString(tileFile), MakePlaceholderTile()))
        prompt.warn(kFailureSavingTile);
    return false;
}

bool getSingleLayerTile(const CVelmTileProvider &provider, int zoom, long x, long y, const std::string &tileFile,
                        UserPrompt &prompt)
{
    const std::string url = provider.FormatTileUrl(0, zoom, x, y);
    if (QFileInfo::exists(QString::fromStdString(tileFile)))
        return true;
    if (download(url, tileFile))
        return true;
    return savePlaceholder(tileFile, prompt);
}

bool getLayeredTile(const CVelmTileProvider &provider, int zoom, long x, long y, const std::string &tileFile,
                    UserPrompt &prompt)
{
    QImage tile(kTileEdgePixels, kTileEdgePixels, QImage::Format_ARGB32);
    tile.fill(Qt::white);
    const int layers = provider.GetLayerCount();
    int failures = 0;
    {
        QPainter painter(&tile);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        for (int layer = 0; layer < layers; ++layer) {
            const std::string layerFile = tileFile + "." + std::to_string(layer);
            if (!download(provider.FormatTileUrl(layer, zoom, x, y), layerFile)) {
                ++failures;
                continue;
            }
            const QImage picture = readLayer(layerFile);
            if (!picture.isNull())
                painter.drawImage(QRect(0, 0, kTileEdgePixels, kTileEdgePixels), picture);
        }
    }
    if (failures == layers)
        return savePlaceholder(tileFile, prompt);
    if (!SaveImage(QString::fromStdString(tileFile), tile)) {
        prompt.warn(kFailureSavingTile);
        return false;
    }
    return true;
}

} // namespace

bool SaveImage(const QString &file, const QImage &image)
{
    const QByteArray format = encoderFor(file);
    if (format.isEmpty() || image.isNull())
        return false;
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    QImageWriter writer(&out, format);
    const QByteArray upper = format.toUpper();
    if (upper == "JPG" || upper == "JPEG")
        writer.setQuality(kJpegQuality);
    if (!writer.write(image)) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

QImage MakePlaceholderTile()
{
    QImage tile(kTileEdgePixels, kTileEdgePixels, QImage::Format_ARGB32);
    tile.fill(Qt::white);
    QPainter painter(&tile);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif); // the generic sans-serif face where Arial is missing
    font.setPixelSize(12);
    font.setWeight(QFont::Normal);
    painter.setFont(font);
    painter.setPen(QColor(255, 0, 0));
    painter.drawText(QRect(0, 0, kTileEdgePixels, kTileEdgePixels), Qt::AlignCenter | Qt::TextDontClip,
                     QStringLiteral("No tile for you"));
    return tile;
}

bool GetTile(const CVelmTileProvider &provider, int zoom, long x, long y, const std::string &tileFile,
             UserPrompt &prompt)
{
    if (provider.GetLayerCount() <= 1)
        return getSingleLayerTile(provider, zoom, x, y, tileFile, prompt);
    return getLayeredTile(provider, zoom, x, y, tileFile, prompt);
}

} // namespace velm

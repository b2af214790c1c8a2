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

// The writer format for a file name: the first available encoder whose name is the
// upper-cased extension; the first encoder of all when the name has none.
QByteArray encoderFor(const QString &file)
{
    const QList<QByteArray> formats = QImageWriter::supportedImageFormats();
    if (formats.isEmpty())
        return {};
    const QString extension = QFileInfo(file).suffix().toUpper();
    if (extension.isEmpty())
        return formats.first();
    for (const QByteArray &format : formats)
        if (QString::fromLatin1(format).toUpper() == extension)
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

#include "tiles/TileFetch.h"

#include "platform/HttpExchange.h"
#include "platform/UserPrompt.h"
#include "tiles/TileProviders.h"

#include <QByteArray>
#include <QFile>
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

enum class Download { Ok, Failed, Cancelled };

Download download(const std::string &url, const std::string &file, const TileCancel &cancelled)
{
    if (url.empty())
        return Download::Failed;
    std::function<bool(std::int64_t, std::int64_t)> progress;
    if (cancelled)
        progress = [&cancelled](std::int64_t, std::int64_t) { return !cancelled(); };
    const DownloadResult r = downloadToFile(url, file, kTileDownloadTimeoutSeconds, progress, kLargestTileBytes);
    if (r.stopped)
        return Download::Cancelled;
    return r.ok ? Download::Ok : Download::Failed;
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

TileStatus getSingleLayerTile(const CVelmTileProvider &provider, int zoom, long x, long y,
                              const std::string &tileFile, const TileCancel &cancelled)
{
    const std::string url = provider.FormatTileUrl(0, zoom, x, y);
    if (QFileInfo::exists(QString::fromStdString(tileFile)))
        return TileStatus::Ok;
    switch (download(url, tileFile, cancelled)) {
    case Download::Ok:
        return TileStatus::Ok;
    case Download::Cancelled:
        return TileStatus::Cancelled;
    case Download::Failed:
        break;
    }
    return TileStatus::Unavailable;
}

TileStatus getLayeredTile(const CVelmTileProvider &provider, int zoom, long x, long y, const std::string &tileFile,
                          UserPrompt &prompt, const TileCancel &cancelled)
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
            const Download got = download(provider.FormatTileUrl(layer, zoom, x, y), layerFile, cancelled);
            if (got == Download::Cancelled)
                return TileStatus::Cancelled;
            if (got == Download::Failed) {
                ++failures;
                continue;
            }
            const QImage picture = readLayer(layerFile);
            if (!picture.isNull())
                painter.drawImage(QRect(0, 0, kTileEdgePixels, kTileEdgePixels), picture);
        }
    }
    if (failures == layers)
        return TileStatus::Unavailable;
    if (!SaveImage(QString::fromStdString(tileFile), tile)) {
        prompt.warn(kFailureSavingTile);
        return TileStatus::SaveFailed;
    }
    return TileStatus::Ok;
}

} // namespace

bool SaveImage(const QString &file, const QImage &image)
{
    return SaveImage(file, image, encoderFor(file));
}

bool SaveImage(const QString &file, const QImage &image, const QByteArray &format)
{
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

TileStatus GetTile(const CVelmTileProvider &provider, int zoom, long x, long y, const std::string &tileFile,
                   UserPrompt &prompt, const TileCancel &cancelled)
{
    if (cancelled && cancelled())
        return TileStatus::Cancelled;
    if (provider.GetLayerCount() <= 1)
        return getSingleLayerTile(provider, zoom, x, y, tileFile, cancelled);
    return getLayeredTile(provider, zoom, x, y, tileFile, prompt, cancelled);
}

QImage ReadTileImage(const std::string &file)
{
    QImageReader reader(QString::fromStdString(file));
    const QSize announced = reader.size();
    if (announced.isValid() && announced != QSize(kTileEdgePixels, kTileEdgePixels))
        return {};
    QImage tile = reader.read();
    if (tile.size() != QSize(kTileEdgePixels, kTileEdgePixels))
        return {};
    return tile;
}

FetchedTile FetchTileImage(const CVelmTileProvider &provider, int zoom, long x, long y, const std::string &tileFile,
                           UserPrompt &prompt, const TileCancel &cancelled)
{
    FetchedTile result;
    for (int attempt = 0; attempt < 2; ++attempt) {
        result.status = GetTile(provider, zoom, x, y, tileFile, prompt, cancelled);
        if (result.status != TileStatus::Ok)
            return result;
        result.image = ReadTileImage(tileFile);
        if (!result.image.isNull())
            return result;
        // Not a tile: it must not stay in the cache, or every later run fails on it.
        QFile::remove(QString::fromStdString(tileFile));
    }
    result.status = TileStatus::Corrupted;
    return result;
}

} // namespace velm

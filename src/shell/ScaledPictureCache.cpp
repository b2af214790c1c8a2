/*
 * Paints the picture view's image, either from a cached whole reduction or by enlarging only the
 * part being repainted. draw chooses the path: a target wider than the picture's displayed size
 * goes to drawEnlarged, which works from upright(). Otherwise reduced() makes or reuses m_scaled,
 * starting from the reduced copy that reducedCopyIndex picks and sourceFor reads. The caches are
 * keyed on the image's cacheKey, and the reduction also on size and grey, so a different picture
 * image is seen as a miss.
 */
#include "shell/ScaledPictureCache.h"

#include "model/VelmPicture.h"
#include "shell/PictureGeometry.h"

#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace velm {

QImage toGrey(const QImage &image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    QImage grey(rgb.size(), QImage::Format_Grayscale8);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        uchar *out = grey.scanLine(y);
        for (int x = 0; x < rgb.width(); ++x)
            out[x] = uchar((299 * qRed(in[x]) + 587 * qGreen(in[x]) + 114 * qBlue(in[x]) + 500) / 1000);
    }
    return grey;
}

QImage turnedForView(const QImage &image, int orientation)
{
    switch (orientation) {
    // Orientation 3 is a half turn, made by mirroring both axes. 6 and 8 are turns of 90 and 270
    // degrees, and any other value returns the image as it is.
    case 3: return image.mirrored(true, true);
    case 6: return image.transformed(QTransform().rotate(90));
    case 8: return image.transformed(QTransform().rotate(270));
    default: return image;
    }
}

int ScaledPictureCache::reducedCopyIndex(int wantedWidth, int width, int copies)
{
    return ReducedCopyIndex(wantedWidth, width, copies);
}

void ScaledPictureCache::clear()
{
    // Releases the decoded disk copy too, which can hold a large picture.
    m_scaled = QImage();
    m_scaledKey = 0;
    m_copy = QImage();
    m_copyPath.clear();
    m_upright = QImage();
    m_uprightKey = 0;
}

const QImage &ScaledPictureCache::sourceFor(const VelmPicture &picture, int index)
{
    // Index 0 stands for the picture itself; copies start at index 1.
    if (index == 0)
        return picture.image();
    const QString &path = picture.reducedCopies().at(index);
    if (path != m_copyPath) {
        // Copies of a big picture are big too: decoded as the picture is, within the
        // memory budget and without Qt's allocation limit in the way.
        std::string error;
        // The decode error is not shown. A failed read leaves m_copy null with the path
        // remembered, so it is not retried until another path is asked for.
        m_copy = decodePictureFile(path, error);
        m_copyPath = path;
    }
    // A copy that cannot be read falls back to the picture itself.
    return m_copy.isNull() ? picture.image() : m_copy;
}

const QImage &ScaledPictureCache::reduced(const VelmPicture &picture, QSize size, bool grey)
{
    const qint64 key = picture.image().cacheKey();
    // A hit needs the same image, size and grey flag; any difference rebuilds.
    if (key == m_scaledKey && size == m_scaledSize && grey == m_scaledGrey)
        return m_scaled;
    m_scaledKey = key;
    m_scaledSize = size;
    m_scaledGrey = grey;

    const int o = PictureGeometry::isTurned(picture.orientation()) ? picture.orientation() : 0;
    // The wanted size along the stored picture's own axes.
    const QSize stored = (o == 6 || o == 8) ? size.transposed() : size;
    // An unturned, colour picture wanted at its stored size is shared as it is.
    if (stored == picture.image().size() && o == 0 && !grey) {
        m_scaled = picture.image(); // shared, no copy
        return m_scaled;
    }
    const QStringList &copies = picture.reducedCopies();
    // Example: a 300×400 target for an orientation-6 picture asks for width 400 on the stored
    // axes. An empty copies list is counted as 1.
    const int index = reducedCopyIndex(stored.width(), picture.width(), int(std::max<qsizetype>(1, copies.size())));
    const QImage &source = sourceFor(picture, index);
    QImage scaled = source.size() == stored
                        ? source
                        : source.scaled(stored, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    scaled = turnedForView(scaled, o);
    // Turning and greying come after scaling, so they work on the small image.
    m_scaled = grey ? toGrey(scaled) : scaled;
    return m_scaled;
}

const QImage &ScaledPictureCache::upright(const VelmPicture &picture)
{
    const int o = PictureGeometry::isTurned(picture.orientation()) ? picture.orientation() : 0;
    // An unturned picture needs no cache and returns the stored pixels.
    if (o == 0)
        return picture.image();
    const qint64 key = picture.image().cacheKey();
    if (key != m_uprightKey) {
        m_upright = turnedForView(picture.image(), o);
        m_uprightKey = key;
    }
    return m_upright;
}

void ScaledPictureCache::drawEnlarged(QPainter &painter, const VelmPicture &picture, const QRect &target,
                                      const QRect &area, bool grey)
{
    const QImage &source = upright(picture);
    const double fx = double(target.width()) / source.width();
    const double fy = double(target.height()) / source.height();
    // visible is taken relative to the target's corner, in shown pixels.
    const QRect visible = area.intersected(target).translated(-target.topLeft());
    // The stored pixels under the repainted part, one pixel more on each side so
    // that the interpolation at the edges sees its neighbours.
    QRect from(QPoint(int(std::floor(visible.left() / fx)) - 1, int(std::floor(visible.top() / fy)) - 1),
               QPoint(int(std::ceil((visible.right() + 1) / fx)) + 1, int(std::ceil((visible.bottom() + 1) / fy)) + 1));
    // Example: with fx = 4, visible columns 10 to 49 need source columns floor(10 / 4) − 1 = 1 to
    // ceil(50 / 4) + 1 = 14, and the result is then clipped to the picture.
    from &= source.rect();
    if (from.isEmpty())
        return;
    const QImage part = grey ? toGrey(source.copy(from)) : source.copy(from);
    // The enlarged part can reach past the repainted area because of the extra pixels, hence the
    // clip below.
    const QRectF to(target.left() + from.left() * fx, target.top() + from.top() * fy, from.width() * fx,
                    from.height() * fy);
    painter.save();
    painter.setClipRect(area.intersected(target));
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(to, part);
    painter.restore();
}

void ScaledPictureCache::draw(QPainter &painter, const VelmPicture &picture, const QRect &target, const QRect &area,
                              bool grey, int opacity)
{
    const QRect visible = area.intersected(target);
    if (visible.isEmpty() || picture.isNull())
        return;
    // White goes down first, at full opacity, so a faded picture blends over white rather than
    // over what was painted before.
    painter.fillRect(visible, Qt::white);
    painter.save();
    // Example: an opacity of 150 draws at 1.0, and -5 draws at 0.
    painter.setOpacity(std::clamp(opacity, 0, 100) / 100.0);
    const PictureGeometry geometry{picture.width(), picture.height(), picture.orientation()};
    if (target.width() > geometry.displayedSize().width()) {
        drawEnlarged(painter, picture, target, area, grey);
    } else {
        const QImage &image = reduced(picture, target.size(), grey);
        // Only the visible part of the cached image is drawn, taken at its offset from the
        // target's corner.
        painter.drawImage(visible.topLeft(), image, visible.translated(-target.topLeft()));
    }
    painter.restore();
}

} // namespace velm

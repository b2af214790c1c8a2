#pragma once
// The picture of the picture view as shown: reduced to the shown size (from the
// smallest reduced copy on disk that is still large enough), turned, in grey when
// the map is desaturated. Kept until the size or these parameters change, so that
// a repaint only copies pixels.
//
// A picture shown larger than stored is not kept whole (at four times its size a
// large picture would need gigabytes): the part being repainted is enlarged from
// the stored pixels at each paint.

#include <QImage>
#include <QRect>
#include <QString>

namespace velm {

class VelmPicture;

class ScaledPictureCache {
public:
    // Paints the part `area` of the picture shown in `target` (both in painter
    // coordinates) onto a white ground, with the opacity in percent as alpha.
    void draw(QPainter &painter, const VelmPicture &picture, const QRect &target, const QRect &area, bool grey,
              int opacity);
    void clear();

    // The stored-side width at which a picture of stored width `width` is wanted,
    // and the number of reduced copies, give the entry of the copies list to use.
    static int reducedCopyIndex(int wantedWidth, int width, int copies);

private:
    // The whole picture at `size` (shown orientation), or a null image when the
    // picture is shown larger than stored.
    const QImage &reduced(const VelmPicture &picture, QSize size, bool grey);
    // The picture turned as shown at full size (the stored pixels themselves when
    // no turn is needed).
    const QImage &upright(const VelmPicture &picture);
    const QImage &sourceFor(const VelmPicture &picture, int index);
    void drawEnlarged(QPainter &painter, const VelmPicture &picture, const QRect &target, const QRect &area,
                      bool grey);

    // The cached reduction and what it was made from.
    QImage m_scaled;
    qint64 m_scaledKey = 0;
    QSize m_scaledSize;
    bool m_scaledGrey = false;
    // The reduced copy last read from disk.
    QImage m_copy;
    QString m_copyPath;
    // The full-size turned picture, for a turned picture shown at full size or more.
    QImage m_upright;
    qint64 m_uprightKey = 0;
};

// Grey by luminance (0.299 R + 0.587 G + 0.114 B), one byte per pixel.
QImage toGrey(const QImage &image);
// The image turned as the picture view shows EXIF orientation 3, 6 or 8.
QImage turnedForView(const QImage &image, int orientation);

} // namespace velm

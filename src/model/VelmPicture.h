#pragma once
// The picture of a map: the decoded pixels as stored in the file (not turned), the
// EXIF orientation that says how to show them, the reduced copies next to the file,
// and the display parameters opacity and saturation.

#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

#include <string>

namespace velm {

// The EXIF orientation code (tag 274) of a picture file: 1 … 8, or 0 when the file
// carries none.
int readExifOrientation(const QString &path);

// Maps between the stored pixels and the upright picture the user sees.
QPoint uprightFromStored(QPoint stored, int orientation, QSize storedSize);
QPoint storedFromUpright(QPoint upright, int orientation, QSize storedSize);
QSize uprightSize(QSize stored, int orientation);
// Turns a small image from stored into upright orientation.
QImage turnUpright(const QImage &stored, int orientation);

// Reduced copies of a picture are kept next to it, each half the size of the one
// before. To draw a picture W pixels wide at width s (along its own horizontal axis),
// entry k of its copies list is used: the smallest k >= 0 with 2 s 2^k >= W, limited
// to the last of `entries`, so the file used is the smallest one still wider than s.
int ReducedCopyIndex(int drawnWidth, int pictureWidth, int entries);

class VelmPicture {
public:
    // Decodes JPEG, PNG, GIF or BMP. On failure returns false and keeps nothing.
    bool load(const QString &path);
    bool isNull() const { return m_image.isNull(); }

    const QImage &image() const { return m_image; }
    void setImage(const QImage &image, int orientation = 0);
    const QString &path() const { return m_path; }
    int width() const { return m_image.width(); }
    int height() const { return m_image.height(); }
    int orientation() const { return m_orientation; }
    QSize uprightSize() const { return velm::uprightSize(m_image.size(), m_orientation); }

    // Files P.1.jpg … P.16.jpg next to the picture P, up to the first missing one;
    // entry 0 is the picture itself.
    const QStringList &reducedCopies() const { return m_reduced; }
    // The file to draw the picture from at `drawnWidth` (empty for a picture
    // without file).
    QString reducedCopyFor(int drawnWidth) const;

    int opacity = 100;    // percent, as alpha when drawn
    int saturation = 100; // percent; 0 draws in grey

    // The default crop of an a × b output over the upright picture, centred across
    // the picture's longer side (integer arithmetic).
    QRect defaultCrop(int a, int b) const;
    // A thumbnail of `size` × `size` pixels from `crop` (upright pixels), upright,
    // encoded as JPEG at `quality`. Empty on failure.
    QByteArray makeThumbnail(const QRect &crop, int size, int quality) const;
    // Writes the picture as JPEG at quality 90.
    bool saveJpeg(const QString &path) const;

private:
    QImage m_image;
    QString m_path;
    int m_orientation = 0;
    QStringList m_reduced;
};

} // namespace velm

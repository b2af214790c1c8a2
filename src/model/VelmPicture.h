#pragma once
// The picture of a map: the decoded pixels as stored in the file (not turned), the
// EXIF orientation that says how to show them, the reduced copies next to the file,
// and the display parameters opacity and saturation.

#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

namespace velm {

// How much memory one decoded picture may take on this computer, in bytes: half of
// the physical memory, or of the process's control-group memory limit when that is
// lower. The picture has to live next to the rest of the program (scaled copies for
// the views, tiles being drawn) and the rest of the system; a picture beyond this
// would drive the machine into swapping or have the process killed. With 8 GB of
// memory that is 4 GB, about 1,000 megapixels (32,000 x 32,000 pixels); with 32 GB,
// 16 GB. The question about pictures over 12 megapixels is asked after the decode;
// this limit is what the machine can give, whatever the answer.
std::int64_t decodedPictureBudget();

// Why a picture of `size` cannot be decoded within `budget` bytes, at
// `bytesPerPixel` bytes per pixel (4 for the 32-bit pixels every picture ends up
// in); empty when it can. Also refuses sizes a QImage cannot describe (a line of
// more than INT_MAX bytes). The text: "the picture is too large to open: W x H
// pixels need N MB of memory, more than this computer can give (M MB)".
std::string pictureSizeRefusal(QSize size, std::int64_t budget, int bytesPerPixel = 4);

// The reason text for a file that ends before its picture is complete.
inline constexpr const char *kPictureEndsEarly = "the picture data ends early (premature end of JPEG file)";

// Decodes a picture file as stored (no EXIF turn), after checking its declared size
// against decodedPictureBudget(). JPEG files are decoded by libjpeg directly into
// 32-bit pixels, without Qt's image reader and its process-wide allocation limit;
// a JPEG whose data ends early is refused. Other formats go through QImageReader,
// whose allocation limit is raised for this one read only, to the size already
// checked. A null image on failure, with the reason in `error` (empty when the file
// is simply not a picture that can be read).
QImage decodePictureFile(const QString &path, std::string &error);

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
    // Decodes JPEG, PNG, GIF or BMP (see decodePictureFile). On failure returns false,
    // keeps nothing and sets `error` to the reason when there is one.
    bool load(const QString &path, std::string *error = nullptr);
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

#include "model/VelmPicture.h"

#include "platform/SafeFile.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QTransform>

#include <cmath>

namespace velm {

namespace {

std::uint32_t readUint(const unsigned char *p, int bytes, bool bigEndian)
{
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= std::uint32_t(p[bigEndian ? i : bytes - 1 - i]) << (8 * (bytes - 1 - i));
    return v;
}

// The orientation tag in a TIFF structure (the body of an EXIF block); 0 when absent.
int orientationInTiff(const unsigned char *tiff, size_t size)
{
    if (size < 8)
        return 0;
    bool big;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        big = false;
    else if (tiff[0] == 'M' && tiff[1] == 'M')
        big = true;
    else
        return 0;
    const std::uint32_t ifd = readUint(tiff + 4, 4, big);
    if (ifd + 2 > size)
        return 0;
    const std::uint32_t entries = readUint(tiff + ifd, 2, big);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const size_t e = ifd + 2 + size_t(i) * 12;
        if (e + 12 > size)
            return 0;
        if (readUint(tiff + e, 2, big) == 0x0112) {
            const std::uint32_t type = readUint(tiff + e + 2, 2, big);
            if (type != 3) // SHORT
                return 0;
            const std::uint32_t v = readUint(tiff + e + 8, 2, big);
            return v >= 1 && v <= 8 ? int(v) : 0;
        }
    }
    return 0;
}

int jpegOrientation(QFile &file)
{
    // Walk the markers before the image data looking for the APP1 "Exif" block.
    unsigned char head[4];
    if (file.read(reinterpret_cast<char *>(head), 2) != 2 || head[0] != 0xFF || head[1] != 0xD8)
        return 0;
    for (;;) {
        if (file.read(reinterpret_cast<char *>(head), 4) != 4 || head[0] != 0xFF)
            return 0;
        const int marker = head[1];
        const int length = (head[2] << 8) | head[3];
        if (marker == 0xDA || marker == 0xD9 || length < 2)
            return 0; // start of scan: no EXIF before the pixels
        if (marker == 0xE1) {
            const QByteArray block = file.read(length - 2);
            if (block.size() == length - 2 && block.startsWith(QByteArray("Exif\0\0", 6)))
                return orientationInTiff(reinterpret_cast<const unsigned char *>(block.constData()) + 6,
                                         size_t(block.size()) - 6);
            continue;
        }
        if (!file.seek(file.pos() + length - 2))
            return 0;
    }
}

int orientationFromTransformation(QImageIOHandler::Transformations t)
{
    switch (int(t)) {
    case QImageIOHandler::TransformationMirror:
        return 2;
    case QImageIOHandler::TransformationRotate180:
        return 3;
    case QImageIOHandler::TransformationFlip:
        return 4;
    case QImageIOHandler::TransformationFlipAndRotate90:
        return 5;
    case QImageIOHandler::TransformationRotate90:
        return 6;
    case QImageIOHandler::TransformationMirrorAndRotate90:
        return 7;
    case QImageIOHandler::TransformationRotate270:
        return 8;
    default:
        return 0;
    }
}

} // namespace

int readExifOrientation(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    if (const int o = jpegOrientation(file))
        return o;
    // Other formats (PNG's eXIf chunk, for one): what the image reader reports.
    // An explicit "upright" is indistinguishable from none there.
    QImageReader reader(path);
    return orientationFromTransformation(reader.transformation());
}

QSize uprightSize(QSize stored, int orientation)
{
    return orientation >= 5 && orientation <= 8 ? stored.transposed() : stored;
}

QPoint uprightFromStored(QPoint s, int orientation, QSize size)
{
    const int W = size.width(), H = size.height();
    switch (orientation) {
    case 2: return {W - s.x(), s.y()};
    case 3: return {W - s.x(), H - s.y()};
    case 4: return {s.x(), H - s.y()};
    case 5: return {s.y(), s.x()};
    case 6: return {H - s.y(), s.x()};
    case 7: return {H - s.y(), W - s.x()};
    case 8: return {s.y(), W - s.x()};
    default: return s;
    }
}

QPoint storedFromUpright(QPoint u, int orientation, QSize size)
{
    const int W = size.width(), H = size.height();
    switch (orientation) {
    case 2: return {W - u.x(), u.y()};
    case 3: return {W - u.x(), H - u.y()};
    case 4: return {u.x(), H - u.y()};
    case 5: return {u.y(), u.x()};
    case 6: return {u.y(), H - u.x()};
    case 7: return {W - u.y(), H - u.x()};
    case 8: return {W - u.y(), u.x()};
    default: return u;
    }
}

QImage turnUpright(const QImage &stored, int orientation)
{
    const QTransform quarter = QTransform().rotate(90); // clockwise on screen
    switch (orientation) {
    case 2: return stored.mirrored(true, false);
    case 3: return stored.mirrored(true, true);
    case 4: return stored.mirrored(false, true);
    case 5: return stored.transformed(quarter).mirrored(true, false);
    case 6: return stored.transformed(quarter);
    case 7: return stored.transformed(quarter).mirrored(false, true);
    case 8: return stored.transformed(QTransform().rotate(270));
    default: return stored;
    }
}

int ReducedCopyIndex(int drawnWidth, int pictureWidth, int entries)
{
    int k = 0;
    while (k + 1 < entries && 2.0 * drawnWidth * std::ldexp(1.0, k) < pictureWidth)
        ++k;
    return k;
}

QString VelmPicture::reducedCopyFor(int drawnWidth) const
{
    if (m_reduced.isEmpty())
        return {};
    return m_reduced.at(ReducedCopyIndex(drawnWidth, width(), int(m_reduced.size())));
}

bool VelmPicture::load(const QString &path)
{
    QImageReader reader(path);
    reader.setAutoTransform(false);
    // Pictures of hundreds of megapixels are what this program is for.
    QImageReader::setAllocationLimit(0);
    QImage image = reader.read();
    if (image.isNull())
        return false;
    m_image = std::move(image);
    m_path = path;
    m_orientation = readExifOrientation(path);
    m_reduced = QStringList{path};
    const QFileInfo info(path);
    const QString base = info.path() + '/' + info.completeBaseName();
    for (int n = 1; n <= 16; ++n) {
        const QString copy = base + '.' + QString::number(n) + ".jpg";
        if (!QFileInfo::exists(copy))
            break;
        m_reduced << copy;
    }
    return true;
}

void VelmPicture::setImage(const QImage &image, int orientation)
{
    m_image = image;
    m_orientation = orientation;
    m_path.clear();
    m_reduced.clear();
}

QRect VelmPicture::defaultCrop(int a, int b) const
{
    const QSize up = uprightSize();
    const int Wd = up.width(), Hd = up.height();
    if (a * Hd < b * Wd) {
        const int width = a * Hd / b;
        return QRect(Wd / 2 - width / 2, 0, width, Hd);
    }
    const int height = b * Wd / a;
    return QRect(0, Hd / 2 - height / 2, Wd, height);
}

QByteArray VelmPicture::makeThumbnail(const QRect &crop, int size, int quality) const
{
    if (m_image.isNull() || crop.isEmpty())
        return {};
    // Cut the crop out of the stored pixels and turn only the small result, so a
    // big turned picture is never made.
    const QSize stored = m_image.size();
    const QPoint a = storedFromUpright(crop.topLeft(), m_orientation, stored);
    const QPoint b = storedFromUpright(crop.topLeft() + QPoint(crop.width(), crop.height()), m_orientation, stored);
    const QRect region = QRect(a, b).normalized().adjusted(0, 0, -1, -1) & m_image.rect();
    if (region.isEmpty())
        return {};
    QImage small = m_image.copy(region)
                       .convertToFormat(QImage::Format_RGB32)
                       .scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    small = turnUpright(small, m_orientation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    if (!writer.write(small))
        return {};
    return bytes;
}

bool VelmPicture::saveJpeg(const QString &path) const
{
    if (m_image.isNull())
        return false;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    if (!writer.write(m_image.convertToFormat(QImage::Format_RGB32)))
        return false;
    return writeFileAtomically(path.toStdString(), std::string_view(bytes.constData(), size_t(bytes.size())));
}

} // namespace velm

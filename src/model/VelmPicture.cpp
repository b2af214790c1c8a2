#include "model/VelmPicture.h"

#include "platform/JpegRowReader.h"
#include "platform/SafeFile.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QTransform>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <unistd.h>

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

// A number from a control group's limit file; 0 for "max", a missing file or
// anything else that is no limit.
std::int64_t readLimitFile(const std::string &path)
{
    std::ifstream in(path);
    std::string text;
    if (!(in >> text))
        return 0;
    char *end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    return end != text.c_str() && *end == '\0' && value > 0 ? std::int64_t(value) : 0;
}

// The memory limit of the process's control group (version 2 "memory.max" or
// version 1 "memory.limit_in_bytes"), 0 when there is none that can be read.
std::int64_t controlGroupMemoryLimit()
{
    std::int64_t limit = 0;
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    while (std::getline(groups, line)) {
        // "0::/path" for version 2, "N:controller,...:/path" for version 1.
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string group = line.substr(second + 1);
        std::int64_t value = 0;
        if (controllers.empty())
            value = readLimitFile("/sys/fs/cgroup" + group + "/memory.max");
        else if (("," + controllers + ",").find(",memory,") != std::string::npos)
            value = readLimitFile("/sys/fs/cgroup/memory" + group + "/memory.limit_in_bytes");
        if (value > 0 && (limit == 0 || value < limit))
            limit = value;
    }
    return limit;
}

// Raises Qt's image allocation limit to at least `bytes` while it lives and then
// puts back the limit it found. The limit is one for the whole process, so decodes
// on other threads (map tiles, icons) see the raised limit meanwhile; it is only
// ever raised to the size of a picture already checked against the memory budget,
// for the time of one read, and raises are taken one at a time so that each puts
// back what was there before it.
class AllocationLimitRaise {
public:
    explicit AllocationLimitRaise(std::int64_t bytes) : m_lock(serial())
    {
        m_previous = QImageReader::allocationLimit();
        const std::int64_t megabytes = bytes / (std::int64_t(1) << 20) + 1;
        if (m_previous > 0 && megabytes > m_previous) {
            QImageReader::setAllocationLimit(int(std::min<std::int64_t>(megabytes, INT_MAX)));
            m_raised = true;
        }
    }
    ~AllocationLimitRaise()
    {
        if (m_raised)
            QImageReader::setAllocationLimit(m_previous);
    }
    AllocationLimitRaise(const AllocationLimitRaise &) = delete;
    AllocationLimitRaise &operator=(const AllocationLimitRaise &) = delete;

private:
    static std::mutex &serial()
    {
        static std::mutex mutex;
        return mutex;
    }
    std::lock_guard<std::mutex> m_lock;
    int m_previous = 0;
    bool m_raised = false;
};

} // namespace

std::int64_t decodedPictureBudget()
{
    static const std::int64_t budget = [] {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGE_SIZE);
        std::int64_t memory = pages > 0 && pageSize > 0 ? std::int64_t(pages) * pageSize : 0;
        const std::int64_t group = controlGroupMemoryLimit();
        if (group > 0 && (memory == 0 || group < memory))
            memory = group;
        // A machine that does not tell its memory is taken for one of 4 GB.
        return memory > 0 ? memory / 2 : std::int64_t(2) << 30;
    }();
    return budget;
}

std::string pictureSizeRefusal(QSize size, std::int64_t budget, int bytesPerPixel)
{
    if (size.width() <= 0 || size.height() <= 0)
        return {}; // not known before decoding: the decoder's own checks apply
    const std::int64_t perPixel = std::max(1, bytesPerPixel);
    const std::int64_t pixels = std::int64_t(size.width()) * size.height(); // below 2^62
    // QImage counts a line's bytes in an int (rounded up to 4 bytes).
    const bool lineFits = std::int64_t(size.width()) * perPixel <= INT_MAX - 3;
    if (lineFits && pixels <= budget / perPixel)
        return {};
    const double mb = std::ceil(double(pixels) * double(perPixel) / double(1 << 20));
    char text[256];
    if (!lineFits)
        std::snprintf(text, sizeof text, "the picture is too large to open: %d x %d pixels, wider than a picture can be",
                      size.width(), size.height());
    else
        std::snprintf(text, sizeof text,
                      "the picture is too large to open: %d x %d pixels need %.0f MB of memory, more than this "
                      "computer can give (%lld MB)",
                      size.width(), size.height(), mb, static_cast<long long>(budget >> 20));
    return text;
}

QImage decodePictureFile(const QString &path, std::string &error)
{
    error.clear();
    const std::int64_t budget = decodedPictureBudget();
    JpegRowReader jpeg;
    if (jpeg.open(path)) {
        error = pictureSizeRefusal(jpeg.size(), budget);
        if (!error.empty())
            return {};
        QImage picture = jpeg.allocatePicture();
        if (picture.isNull()) {
            char text[160];
            std::snprintf(text, sizeof text, "there is not enough memory for the picture's %d x %d pixels",
                          jpeg.size().width(), jpeg.size().height());
            error = text;
            return {};
        }
        const std::atomic<bool> never{false};
        if (jpeg.readInto(picture, [](int) {}, never))
            return picture;
        if (jpeg.endedEarly())
            error = kPictureEndsEarly;
        return {};
    }
    if (jpeg.endedEarly()) {
        error = kPictureEndsEarly;
        return {};
    }
    // PNG, GIF, BMP and the JPEGs libjpeg cannot turn into 32-bit pixels (CMYK).
    // Qt's reader fails on a PNG that ends early by itself.
    QImageReader reader(path);
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    const int bytesPerPixel = std::max(4, QImage::toPixelFormat(reader.imageFormat()).bitsPerPixel() / 8);
    error = pictureSizeRefusal(size, budget, bytesPerPixel);
    if (!error.empty())
        return {};
    if (!size.isValid())
        return reader.read(); // under the usual limit
    const AllocationLimitRaise raise(std::int64_t(size.width()) * size.height() * bytesPerPixel);
    return reader.read();
}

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

bool VelmPicture::load(const QString &path, std::string *error)
{
    std::string reason;
    QImage image = decodePictureFile(path, reason);
    if (image.isNull()) {
        if (error)
            *error = reason;
        return false;
    }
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

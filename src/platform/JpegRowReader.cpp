#include "platform/JpegRowReader.h"

#include <QFile>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace velm {

namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    bool endedEarly = false;
};

extern "C" void onJpegError(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1);
}

extern "C" void onJpegMessage(j_common_ptr) {}

// Counts warnings as libjpeg's own handler does, and notes data that ends early:
// the file ends ("Premature end of JPEG file"), or the compressed data stops at a
// marker before the pixels it should hold ("premature end of data segment", which
// is also how a header declaring more pixels than the data holds shows). libjpeg
// goes on with made-up grey pixels in both cases.
extern "C" void onJpegWarning(j_common_ptr cinfo, int level)
{
    auto *error = reinterpret_cast<ErrorManager *>(cinfo->err);
    if (level < 0) {
        ++error->base.num_warnings;
        if (error->base.msg_code == JWRN_JPEG_EOF || error->base.msg_code == JWRN_HIT_MARKER)
            error->endedEarly = true;
    }
}

void freePicture(void *memory)
{
    std::free(memory);
}

} // namespace

struct JpegRowReader::Impl {
    std::FILE *file = nullptr;
    jpeg_decompress_struct cinfo{};
    ErrorManager error{};
    bool created = false;
    bool started = false;

    ~Impl()
    {
        if (created)
            jpeg_destroy_decompress(&cinfo);
        if (file)
            std::fclose(file);
    }
};

JpegRowReader::JpegRowReader() : m(std::make_unique<Impl>()) {}
JpegRowReader::~JpegRowReader() = default;

bool JpegRowReader::open(const QString &path)
{
    Impl &d = *m;
    d.file = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!d.file)
        return false;
    d.cinfo.err = jpeg_std_error(&d.error.base);
    d.error.base.error_exit = onJpegError;
    d.error.base.output_message = onJpegMessage;
    d.error.base.emit_message = onJpegWarning;
    if (setjmp(d.error.jump))
        return false;
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    jpeg_stdio_src(&d.cinfo, d.file);
    if (jpeg_read_header(&d.cinfo, TRUE) != JPEG_HEADER_OK || d.error.endedEarly)
        return false;
    switch (d.cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
        break;
    default:
        return false;
    }
    d.cinfo.out_color_space = JCS_EXT_BGRA;
    jpeg_calc_output_dimensions(&d.cinfo);
    return d.cinfo.output_width > 0 && d.cinfo.output_height > 0 && d.cinfo.output_width <= 65535 &&
           d.cinfo.output_height <= 65535;
}

QSize JpegRowReader::size() const
{
    return QSize(int(m->cinfo.output_width), int(m->cinfo.output_height));
}

QImage JpegRowReader::allocatePicture() const
{
    const QSize s = size();
    if (s.isEmpty())
        return {};
    const std::size_t bytesPerLine = std::size_t(s.width()) * 4;
    constexpr std::size_t kHugePage = std::size_t(2) << 20;
    const std::size_t bytes = (bytesPerLine * std::size_t(s.height()) + kHugePage - 1) / kHugePage * kHugePage;
    void *memory = std::aligned_alloc(kHugePage, bytes);
    if (!memory)
        return {};
    madvise(memory, bytes, MADV_HUGEPAGE); // a hint; nothing depends on it
    QImage picture(static_cast<uchar *>(memory), s.width(), s.height(), qsizetype(bytesPerLine),
                   QImage::Format_RGB32, freePicture, memory);
    if (picture.isNull())
        std::free(memory);
    return picture;
}

bool JpegRowReader::readInto(const QImage &picture, const std::function<void(int)> &rowsDone,
                             const std::atomic<bool> &stop)
{
    Impl &d = *m;
    if (!d.created || picture.size() != size() || picture.format() != QImage::Format_RGB32)
        return false;
    // Row pointers are set up before the jump point: nothing with a destructor may
    // live between setjmp and a longjmp into it.
    std::vector<JSAMPROW> rows(std::size_t(picture.height()));
    for (int y = 0; y < picture.height(); ++y)
        rows[std::size_t(y)] = const_cast<uchar *>(picture.constScanLine(y));
    if (setjmp(d.error.jump))
        return false;
    if (!d.started) {
        // A progressive picture is read whole here, so its end of file shows now.
        if (!jpeg_start_decompress(&d.cinfo) || d.error.endedEarly)
            return false;
        d.started = true;
    }
    constexpr JDIMENSION kBatch = 16;
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
        if (stop.load(std::memory_order_relaxed)) {
            jpeg_abort_decompress(&d.cinfo);
            return false;
        }
        JDIMENSION want = std::min<JDIMENSION>(kBatch, d.cinfo.output_height - d.cinfo.output_scanline);
        JDIMENSION done = 0;
        while (done < want) {
            const JDIMENSION got = jpeg_read_scanlines(&d.cinfo, rows.data() + d.cinfo.output_scanline, want - done);
            if (got == 0 || d.error.endedEarly)
                return false;
            done += got;
        }
        // The end marker is read before the last rows are announced, so that a file
        // that ends just before it fails before anything has taken the whole picture.
        if (d.cinfo.output_scanline == d.cinfo.output_height &&
            (!jpeg_finish_decompress(&d.cinfo) || d.error.endedEarly))
            return false;
        rowsDone(int(d.cinfo.output_scanline));
    }
    return true;
}

bool JpegRowReader::endedEarly() const
{
    return m->error.endedEarly;
}

} // namespace velm

/*
 * Turns an RgbImage into JPEG bytes and makes square thumbnails. encodeJpeg has libjpeg compress
 * into a malloc'd memory buffer one RGB row at a time. libjpeg's fatal errors are routed back
 * through setjmp, so the compressor and buffer are released and empty text is returned.
 * squareThumbnail box-averages the centred square crop.
 */
#include "JpegImage.h"

#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <vector>

namespace devserver {

namespace {

// libjpeg reports fatal errors through a callback that must not return: it jumps back
// to the encoder with longjmp.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

void onError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorManager *>(info->err)->jump, 1);
}

// Drops libjpeg's warning and trace messages instead of printing them.
void onMessage(j_common_ptr) {}

} // namespace

std::string encodeJpeg(const RgbImage &image, int quality)
{
    // Everything the longjmp may cross is plain data owned outside the jump's scope.
    jpeg_compress_struct info{};
    ErrorManager errors{};
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    std::vector<JSAMPLE> row(static_cast<size_t>(image.width()) * 3);
    std::string out;

    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onError;
    errors.base.output_message = onMessage;
    // Control comes back here with a non-zero value when onError jumps. The setjmp comes before
    // jpeg_create_compress, so a failure in any later libjpeg call lands here.
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return {};
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(image.width());
    info.image_height = static_cast<JDIMENSION>(image.height());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    // Quality is clamped, so 0 becomes 1 and 150 becomes 100. TRUE forces baseline-compatible
    // quantisation tables.
    jpeg_set_quality(&info, std::clamp(quality, 1, 100), TRUE);
    jpeg_start_compress(&info, TRUE);
    // next_scanline advances by one per jpeg_write_scanlines call. Each row of `image` is
    // therefore copied into `row` as interleaved R, G, B bytes just before it is written.
    while (info.next_scanline < info.image_height) {
        const int y = static_cast<int>(info.next_scanline);
        for (int x = 0; x < image.width(); ++x) {
            const Rgb p = image.pixel(x, y);
            row[size_t(x) * 3] = p.r;
            row[size_t(x) * 3 + 1] = p.g;
            row[size_t(x) * 3 + 2] = p.b;
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    // The bytes are copied out before the buffer is freed.
    out.assign(reinterpret_cast<const char *>(buffer), size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

RgbImage squareThumbnail(const RgbImage &image, int edge)
{
    RgbImage out(edge, edge, Rgb{255, 255, 255});
    const int side = std::min(image.width(), image.height());
    if (side <= 0 || edge <= 0)
        return out;
    // Each offset is half the spare length; for example, a 300 x 200 picture keeps columns 50 to
    // 249 and all rows.
    const int left = (image.width() - side) / 2;
    const int top = (image.height() - side) / 2;
    for (int ty = 0; ty < edge; ++ty) {
        const int y0 = top + ty * side / edge;
        // Each target pixel covers source rows y0 up to y1. The max keeps at least one row when
        // the picture is smaller than the edge, so n is never 0. Example: side 200 and edge 64
        // give target row 0 source rows 0 to 2 (y1 = 3) and target row 1 rows 3 to 5.
        const int y1 = std::max(y0 + 1, top + (ty + 1) * side / edge);
        for (int tx = 0; tx < edge; ++tx) {
            const int x0 = left + tx * side / edge;
            const int x1 = std::max(x0 + 1, left + (tx + 1) * side / edge);
            long r = 0, g = 0, b = 0, n = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    const Rgb p = image.pixel(x, y);
                    r += p.r;
                    g += p.g;
                    b += p.b;
                    ++n;
                }
            out.setPixel(tx, ty, Rgb{std::uint8_t(r / n), std::uint8_t(g / n), std::uint8_t(b / n)});
        }
    }
    return out;
}

} // namespace devserver

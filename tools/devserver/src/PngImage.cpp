#include "PngImage.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace devserver {

namespace {

// A 5 x 7 font: five column bytes per character, bit 0 the top row.
struct Glyph {
    char ch;
    std::uint8_t columns[5];
};

constexpr Glyph kFont[] = {
    {'0', {0x3E, 0x51, 0x49, 0x45, 0x3E}}, {'1', {0x00, 0x42, 0x7F, 0x40, 0x00}},
    {'2', {0x42, 0x61, 0x51, 0x49, 0x46}}, {'3', {0x21, 0x41, 0x45, 0x4B, 0x31}},
    {'4', {0x18, 0x14, 0x12, 0x7F, 0x10}}, {'5', {0x27, 0x45, 0x45, 0x45, 0x39}},
    {'6', {0x3C, 0x4A, 0x49, 0x49, 0x30}}, {'7', {0x01, 0x71, 0x09, 0x05, 0x03}},
    {'8', {0x36, 0x49, 0x49, 0x49, 0x36}}, {'9', {0x06, 0x49, 0x49, 0x29, 0x1E}},
    {'A', {0x7E, 0x11, 0x11, 0x11, 0x7E}}, {'B', {0x7F, 0x49, 0x49, 0x49, 0x36}},
    {'C', {0x3E, 0x41, 0x41, 0x41, 0x22}}, {'D', {0x7F, 0x41, 0x41, 0x22, 0x1C}},
    {'E', {0x7F, 0x49, 0x49, 0x49, 0x41}}, {'F', {0x7F, 0x09, 0x09, 0x09, 0x01}},
    {'G', {0x3E, 0x41, 0x49, 0x49, 0x7A}}, {'H', {0x7F, 0x08, 0x08, 0x08, 0x7F}},
    {'I', {0x00, 0x41, 0x7F, 0x41, 0x00}}, {'J', {0x20, 0x40, 0x41, 0x3F, 0x01}},
    {'K', {0x7F, 0x08, 0x14, 0x22, 0x41}}, {'L', {0x7F, 0x40, 0x40, 0x40, 0x40}},
    {'M', {0x7F, 0x02, 0x0C, 0x02, 0x7F}}, {'N', {0x7F, 0x04, 0x08, 0x10, 0x7F}},
    {'O', {0x3E, 0x41, 0x41, 0x41, 0x3E}}, {'P', {0x7F, 0x09, 0x09, 0x09, 0x06}},
    {'Q', {0x3E, 0x41, 0x51, 0x21, 0x5E}}, {'R', {0x7F, 0x09, 0x19, 0x29, 0x46}},
    {'S', {0x46, 0x49, 0x49, 0x49, 0x31}}, {'T', {0x01, 0x01, 0x7F, 0x01, 0x01}},
    {'U', {0x3F, 0x40, 0x40, 0x40, 0x3F}}, {'V', {0x1F, 0x20, 0x40, 0x20, 0x1F}},
    {'W', {0x3F, 0x40, 0x38, 0x40, 0x3F}}, {'X', {0x63, 0x14, 0x08, 0x14, 0x63}},
    {'Y', {0x07, 0x08, 0x70, 0x08, 0x07}}, {'Z', {0x61, 0x51, 0x49, 0x45, 0x43}},
    {'/', {0x20, 0x10, 0x08, 0x04, 0x02}}, {'.', {0x00, 0x60, 0x60, 0x00, 0x00}},
    {'-', {0x08, 0x08, 0x08, 0x08, 0x08}}, {':', {0x00, 0x36, 0x36, 0x00, 0x00}},
};

const Glyph *findGlyph(char ch)
{
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const Glyph &g : kFont)
        if (g.ch == upper)
            return &g;
    return nullptr;
}

void appendUint32(std::string &out, std::uint32_t value)
{
    out += static_cast<char>(value >> 24);
    out += static_cast<char>(value >> 16);
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value);
}

// Length, type, data and the CRC-32 of type and data.
void appendChunk(std::string &out, const char *type, const std::string &data)
{
    appendUint32(out, static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    const auto *bytes = reinterpret_cast<const Bytef *>(typed.data());
    appendUint32(out, static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), bytes, static_cast<uInt>(typed.size()))));
}

std::string deflate(const std::string &raw)
{
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(raw.data()),
                  static_cast<uLong>(raw.size()), Z_BEST_SPEED) != Z_OK)
        throw std::runtime_error("PNG compression failed");
    out.resize(size);
    return out;
}

} // namespace

RgbImage::RgbImage(int width, int height, Rgb background)
    : width_(width)
    , height_(height)
    , rgb_(static_cast<std::size_t>(width) * height * 3)
{
    fillRect(0, 0, width, height, background);
}

Rgb RgbImage::pixel(int x, int y) const
{
    const std::size_t at = (static_cast<std::size_t>(y) * width_ + x) * 3;
    return {rgb_[at], rgb_[at + 1], rgb_[at + 2]};
}

void RgbImage::setPixel(int x, int y, Rgb colour)
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return;
    const std::size_t at = (static_cast<std::size_t>(y) * width_ + x) * 3;
    rgb_[at] = colour.r;
    rgb_[at + 1] = colour.g;
    rgb_[at + 2] = colour.b;
}

void RgbImage::fillRect(int x, int y, int width, int height, Rgb colour)
{
    const int x0 = std::max(x, 0), x1 = std::min(x + width, width_);
    const int y0 = std::max(y, 0), y1 = std::min(y + height, height_);
    for (int py = y0; py < y1; ++py)
        for (int px = x0; px < x1; ++px)
            setPixel(px, py, colour);
}

void RgbImage::drawText(int x, int y, const std::string &text, int scale, Rgb colour)
{
    for (const char ch : text) {
        if (const Glyph *glyph = findGlyph(ch)) {
            for (int column = 0; column < 5; ++column)
                for (int row = 0; row < 7; ++row)
                    if (glyph->columns[column] & (1u << row))
                        fillRect(x + column * scale, y + row * scale, scale, scale, colour);
        }
        x += 6 * scale;
    }
}

int RgbImage::textWidth(const std::string &text, int scale)
{
    return text.empty() ? 0 : static_cast<int>(text.size()) * 6 * scale - scale;
}

std::string RgbImage::encodePng() const
{
    static const char kSignature[] = "\x89PNG\r\n\x1a\n";
    std::string png(kSignature, 8);

    std::string header;
    appendUint32(header, static_cast<std::uint32_t>(width_));
    appendUint32(header, static_cast<std::uint32_t>(height_));
    header += '\x08'; // bits per sample
    header += '\x02'; // colour type: RGB
    header += '\0';   // compression: deflate
    header += '\0';   // filter method 0
    header += '\0';   // no interlace
    appendChunk(png, "IHDR", header);

    // The transparent colour: three 16-bit samples, of which 8-bit pictures use the low byte.
    if (transparent_) {
        const std::string key{'\0', static_cast<char>(transparent_->r), '\0', static_cast<char>(transparent_->g),
                              '\0', static_cast<char>(transparent_->b)};
        appendChunk(png, "tRNS", key);
    }

    // Each row starts with filter type 0 (none).
    std::string raw;
    raw.reserve(static_cast<std::size_t>(height_) * (1 + width_ * 3));
    for (int y = 0; y < height_; ++y) {
        raw += '\0';
        const auto *row = rgb_.data() + static_cast<std::size_t>(y) * width_ * 3;
        raw.append(reinterpret_cast<const char *>(row), static_cast<std::size_t>(width_) * 3);
    }
    appendChunk(png, "IDAT", deflate(raw));
    appendChunk(png, "IEND", {});
    return png;
}

} // namespace devserver

#pragma once
// A small RGB picture with the few drawing operations the test-pattern tiles and the
// marker icons need, and its PNG encoding (8-bit RGB, no interlace, one deflated IDAT,
// zlib's CRC-32). One colour may be declared transparent (a tRNS chunk), which gives
// pictures with a see-through background without an alpha channel.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace devserver {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb &, const Rgb &) = default;
};

class RgbImage {
public:
    RgbImage(int width, int height, Rgb background);

    int width() const { return width_; }
    int height() const { return height_; }
    Rgb pixel(int x, int y) const;

    // Drawing clips to the picture, so callers may pass positions outside it.
    void setPixel(int x, int y, Rgb colour);
    void fillRect(int x, int y, int width, int height, Rgb colour);
    // Text in the built-in 5 x 7 font, each font pixel drawn as scale x scale pixels,
    // 6 * scale pixels per character. Lower-case letters are drawn as capitals;
    // characters the font lacks are drawn as blanks.
    void drawText(int x, int y, const std::string &text, int scale, Rgb colour);
    static int textWidth(const std::string &text, int scale);

    // Every pixel of this colour is shown as fully transparent; without it (the
    // default) the picture is opaque and its PNG has no tRNS chunk.
    void setTransparentColour(Rgb key) { transparent_ = key; }

    // The whole picture as a PNG file.
    std::string encodePng() const;

private:
    int width_;
    int height_;
    std::vector<std::uint8_t> rgb_;
    std::optional<Rgb> transparent_;
};

} // namespace devserver

#pragma once
// JPEG encoding of the devserver's drawn pictures (libjpeg), and the square thumbnail
// that the map lists show.

#include "PngImage.h"

#include <string>

namespace devserver {

// The picture as a baseline JPEG file at `quality` (1 to 100); empty text when the
// encoder fails.
std::string encodeJpeg(const RgbImage &image, int quality);

// The largest centred square of `image`, scaled to `edge` x `edge` by averaging the
// pixels that fall on each target pixel.
RgbImage squareThumbnail(const RgbImage &image, int edge);

} // namespace devserver

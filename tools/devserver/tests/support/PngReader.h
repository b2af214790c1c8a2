#pragma once
// Enough of a PNG reader for the server's pictures: 8-bit RGB rows, the transparent
// colour of a tRNS chunk, every chunk's CRC checked. What does not fit fails the
// calling test through gtest and leaves the result partly filled.

#include <cstdint>
#include <set>
#include <string>

namespace devserver::testing {

struct PngPicture {
    std::uint32_t width = 0, height = 0;
    int bitDepth = 0, colourType = 0;
    std::set<std::string> chunks; // the chunk types met
    std::string rows;             // inflated, each row led by its filter byte
    std::string transparent;      // the tRNS key as three bytes, empty without one

    // The three bytes of a pixel of an unfiltered row.
    std::string rgb(int x, int y) const
    {
        return rows.substr(static_cast<std::size_t>(y) * (1 + width * 3) + 1 + static_cast<std::size_t>(x) * 3, 3);
    }
    bool opaque(int x, int y) const { return rgb(x, y) != transparent; }
};

PngPicture readPng(const std::string &png);

} // namespace devserver::testing

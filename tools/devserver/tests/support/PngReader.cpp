#include "support/PngReader.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace devserver::testing {

namespace {

std::uint32_t readUint32(const std::string &data, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + i])); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

} // namespace

PngPicture readPng(const std::string &png)
{
    PngPicture out;
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    std::string idat;
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        const std::uint32_t length = readUint32(png, at);
        if (at + 12 + length > png.size()) {
            ADD_FAILURE() << "chunk runs past the end";
            return out;
        }
        const std::string type = png.substr(at + 4, 4);
        const std::string data = png.substr(at + 8, length);
        const auto *typed = reinterpret_cast<const Bytef *>(png.data() + at + 4);
        EXPECT_EQ(readUint32(png, at + 8 + length), crc32(crc32(0L, Z_NULL, 0), typed, length + 4)) << type;
        if (type == "IHDR") {
            out.width = readUint32(data, 0);
            out.height = readUint32(data, 4);
            out.bitDepth = static_cast<unsigned char>(data[8]);
            out.colourType = static_cast<unsigned char>(data[9]);
        } else if (type == "tRNS") {
            EXPECT_EQ(length, 6u) << "an RGB key colour";
            if (length == 6)
                out.transparent = {data[1], data[3], data[5]};
        } else if (type == "IDAT") {
            idat += data;
        }
        out.chunks.insert(type);
        at += 12 + length;
        if (type == "IEND")
            break;
    }
    EXPECT_EQ(at, png.size()) << "bytes after IEND";
    EXPECT_TRUE(out.chunks.count("IHDR") && out.chunks.count("IDAT") && out.chunks.count("IEND"));
    EXPECT_EQ(out.bitDepth, 8);
    EXPECT_EQ(out.colourType, 2) << "RGB";
    uLongf size = static_cast<uLongf>(out.height) * (1 + out.width * 3);
    out.rows.assign(size, '\0');
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef *>(out.rows.data()), &size,
                         reinterpret_cast<const Bytef *>(idat.data()), static_cast<uLong>(idat.size())),
              Z_OK);
    EXPECT_EQ(size, out.rows.size());
    return out;
}

} // namespace devserver::testing

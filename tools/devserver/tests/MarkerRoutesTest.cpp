// The numbered marker pins: which names are served, and what the picture looks like
// where it matters to the map (its size, see-through background, colour, anchor tip).

#include "support/DevServerProcess.h"
#include "support/TestClient.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace devserver::testing {
namespace {

std::uint32_t readUint32(const std::string &data, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + i])); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

// Just enough of a PNG reader for the pins: 8-bit RGB, unfiltered rows, and the
// transparent colour of a tRNS chunk. Anything else fails the test.
struct Picture {
    int width = 0, height = 0;
    std::string rows;        // inflated, each row led by its filter byte
    std::string transparent; // the tRNS key as three bytes, empty without one

    std::string rgb(int x, int y) const
    {
        return rows.substr(static_cast<std::size_t>(y) * (1 + width * 3) + 1 + static_cast<std::size_t>(x) * 3, 3);
    }
    bool opaque(int x, int y) const { return rgb(x, y) != transparent; }
};

Picture readPicture(const std::string &png)
{
    Picture out;
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    std::string idat;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = readUint32(png, at);
        const std::string type = png.substr(at + 4, 4);
        const std::string data = png.substr(at + 8, length);
        if (type == "IHDR") {
            out.width = static_cast<int>(readUint32(data, 0));
            out.height = static_cast<int>(readUint32(data, 4));
            EXPECT_EQ(data.substr(8, 2), std::string("\x08\x02", 2)) << "8-bit RGB";
        } else if (type == "tRNS") {
            EXPECT_EQ(length, 6u);
            out.transparent = {data[1], data[3], data[5]};
        } else if (type == "IDAT") {
            idat += data;
        }
        at += 12 + length;
    }
    uLongf size = static_cast<uLongf>(out.height) * (1 + out.width * 3);
    out.rows.assign(size, '\0');
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef *>(out.rows.data()), &size,
                         reinterpret_cast<const Bytef *>(idat.data()), static_cast<uLong>(idat.size())),
              Z_OK);
    EXPECT_EQ(size, out.rows.size());
    return out;
}

std::string bytes(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return {static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
}

class MarkerRoutes : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = std::make_unique<TempFolder>();
        server = std::make_unique<DevServerProcess>(folder->path() + "/data");
    }
    static void TearDownTestSuite()
    {
        server.reset();
        folder.reset();
    }
    void SetUp() override { ASSERT_TRUE(server->started()) << server->startError(); }
    static TestClient client() { return TestClient(server->port()); }

    inline static std::unique_ptr<TempFolder> folder;
    inline static std::unique_ptr<DevServerProcess> server;
};

TEST_F(MarkerRoutes, OnlyTheFourColoursWithAPlainIndexAreServed)
{
    const struct {
        const char *target;
        int status;
    } cases[] = {
        {"/markers/red0.png", 200},        {"/markers/green17.png", 200},
        {"/markers/blue999999.png", 200},  {"/markers/gray5.png?v=2", 200},
        {"/markers/yellow1.png", 404},     {"/markers/Red1.png", 404},
        {"/markers/red.png", 404},         {"/markers/red-1.png", 404},
        {"/markers/red1000000.png", 404},  {"/markers/red01.png", 404},
        {"/markers/red1.jpg", 404},        {"/markers/red1.png.png", 404},
        {"/markers/red1x.png", 404},       {"/markers/sub/red1.png", 404},
        {"/marker/red1.png", 404},
    };
    for (const auto &c : cases) {
        const Reply reply = client().get(c.target);
        EXPECT_EQ(reply.status, c.status) << c.target;
        if (c.status == 200) {
            EXPECT_EQ(reply.header("Content-Type"), "image/png") << c.target;
        }
    }
}

TEST_F(MarkerRoutes, APinIsTransparentAroundItsColouredDiscAndItsTipIsTheAnchor)
{
    const struct {
        const char *colour;
        std::string fill;
    } cases[] = {
        {"red", bytes(0xd3, 0x2f, 0x2f)},
        {"green", bytes(0x2e, 0x7d, 0x32)},
        {"blue", bytes(0x15, 0x65, 0xc0)},
        {"gray", bytes(0x8a, 0x8a, 0x8a)},
    };
    const std::string white = bytes(255, 255, 255);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.colour);
        const Picture pin = readPicture(client().get(std::string("/markers/") + c.colour + "3.png").body);
        ASSERT_EQ(pin.width, 24);
        ASSERT_EQ(pin.height, 34);
        ASSERT_EQ(pin.transparent.size(), 3u);
        for (const auto &[x, y] : {std::pair{0, 0}, {23, 0}, {0, 33}, {23, 33}, {12, 0}, {4, 30}})
            EXPECT_FALSE(pin.opaque(x, y)) << x << "," << y;
        // Inside the disc, clear of the digit; the outline; the pointer; the tip.
        EXPECT_EQ(pin.rgb(6, 12), c.fill);
        EXPECT_EQ(pin.rgb(12, 5), c.fill);
        EXPECT_EQ(pin.rgb(1, 12), white);
        EXPECT_EQ(pin.rgb(12, 26), c.fill);
        EXPECT_TRUE(pin.opaque(12, 33));
        EXPECT_FALSE(pin.opaque(11, 33));
        EXPECT_FALSE(pin.opaque(13, 33));
    }
}

TEST_F(MarkerRoutes, TheDiscShowsTheIndexPlusOneCentredInWhite)
{
    // White pixels inside the disc (the outline ring excluded) belong to the digits:
    // their left- and rightmost columns centre on column 12, and more digits are wider.
    const auto digitColumns = [](const Picture &pin) {
        int left = 99, right = -1;
        for (int y = 9; y <= 15; ++y)
            for (int x = 3; x <= 21; ++x)
                if (pin.rgb(x, y) == bytes(255, 255, 255)) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        return std::pair{left, right};
    };
    const Picture one = readPicture(client().get("/markers/red0.png").body);
    const Picture eight = readPicture(client().get("/markers/red7.png").body);
    const Picture eightyEight = readPicture(client().get("/markers/red87.png").body);
    // "1" in the 5 x 7 font is three columns wide around its middle; "8" fills all five.
    EXPECT_EQ(digitColumns(one), std::pair(11, 13));
    EXPECT_EQ(digitColumns(eight), std::pair(10, 14));
    EXPECT_EQ(digitColumns(eightyEight), std::pair(7, 17));
    EXPECT_NE(client().get("/markers/red1.png").body, client().get("/markers/red2.png").body);
}

} // namespace
} // namespace devserver::testing

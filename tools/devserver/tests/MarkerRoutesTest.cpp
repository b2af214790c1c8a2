// The numbered marker pins: which names are served, and what the picture looks like
// where it matters to the map (its size, see-through background, colour, anchor tip).

#include "support/PngReader.h"
#include "support/SharedServerTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace devserver::testing {
namespace {

std::string bytes(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return {static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
}

class MarkerRoutes : public SharedServerTest {};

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
        const PngPicture pin = readPng(client().get(std::string("/markers/") + c.colour + "3.png").body);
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
    const auto digitColumns = [](const PngPicture &pin) {
        int left = 99, right = -1;
        for (int y = 9; y <= 15; ++y)
            for (int x = 3; x <= 21; ++x)
                if (pin.rgb(x, y) == bytes(255, 255, 255)) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        return std::pair{left, right};
    };
    const PngPicture one = readPng(client().get("/markers/red0.png").body);
    const PngPicture eight = readPng(client().get("/markers/red7.png").body);
    const PngPicture eightyEight = readPng(client().get("/markers/red87.png").body);
    // "1" in the 5 x 7 font is three columns wide around its middle; "8" fills all five.
    EXPECT_EQ(digitColumns(one), std::pair(11, 13));
    EXPECT_EQ(digitColumns(eight), std::pair(10, 14));
    EXPECT_EQ(digitColumns(eightyEight), std::pair(7, 17));
    EXPECT_NE(client().get("/markers/red1.png").body, client().get("/markers/red2.png").body);
}

TEST_F(MarkerRoutes, TheSitePinIsABluePinWithoutANumber)
{
    const Reply reply = client().get("/markers/quenlar_pin.png");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "image/png");
    const PngPicture pin = readPng(reply.body);
    ASSERT_EQ(pin.width, 24);
    ASSERT_EQ(pin.height, 34);
    EXPECT_EQ(pin.rgb(6, 12), bytes(0x15, 0x65, 0xc0));
    EXPECT_EQ(pin.rgb(12, 12), bytes(255, 255, 255));
    EXPECT_TRUE(pin.opaque(12, 33));
    EXPECT_FALSE(pin.opaque(0, 0));
}

// The handles of the geo design page: white squares with a blue border and a blue
// arrow through the centre along the handle's axis.
TEST_F(MarkerRoutes, AreaHandlesShowTheirArrowOnAWhiteSquare)
{
    const std::string blue = bytes(0x15, 0x65, 0xc0);
    const std::string white = bytes(255, 255, 255);
    const struct {
        const char *name;
        bool up, across;
    } cases[] = {{"resize_vert", true, false}, {"resize_horz", false, true}, {"move", true, true}};
    for (const auto &c : cases) {
        const Reply reply = client().get(std::string("/markers/") + c.name + ".png");
        ASSERT_EQ(reply.status, 200) << c.name;
        EXPECT_EQ(reply.header("Content-Type"), "image/png");
        const PngPicture icon = readPng(reply.body);
        ASSERT_EQ(icon.width, 24);
        ASSERT_EQ(icon.height, 24);
        EXPECT_EQ(icon.rgb(0, 12), blue) << c.name;
        EXPECT_EQ(icon.rgb(3, 3), white) << c.name;
        EXPECT_EQ(icon.rgb(12, 12), blue) << c.name;
        EXPECT_EQ(icon.rgb(12, 6) == blue, c.up) << c.name;
        EXPECT_EQ(icon.rgb(6, 12) == blue, c.across) << c.name;
    }
    EXPECT_EQ(client().get("/markers/resize.png").status, 404);
}

// The QR-code pictures of the catalogue balloons: size from the module size, a white
// quiet zone, and the finder pattern in the top left corner (dark ring, light ring,
// dark centre), which every QR code carries.
TEST_F(MarkerRoutes, QrCodePicturesAreServedForTheirData)
{
    const std::string target = "/img.php?s=3&d=quenlar%3A%2F%2Fapp%2F%3Fmap%3D1234";
    const Reply reply = client().get(target);
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "image/png");
    const PngPicture qr = readPng(reply.body);
    ASSERT_EQ(qr.width, qr.height);
    ASSERT_EQ(qr.width % 3, 0);
    const int modules = qr.width / 3 - 8;
    EXPECT_GE(modules, 21);
    EXPECT_EQ((modules - 17) % 4, 0) << "QR codes are 17 + 4 v modules wide";
    const auto module = [&](int col, int row) { return qr.rgb((col + 4) * 3 + 1, (row + 4) * 3 + 1); };
    const std::string dark = bytes(0, 0, 0), light = bytes(255, 255, 255);
    EXPECT_EQ(qr.rgb(1, 1), light);
    EXPECT_EQ(module(-1, -1), light);
    EXPECT_EQ(module(0, 0), dark);
    EXPECT_EQ(module(6, 6), dark);
    EXPECT_EQ(module(1, 1), light);
    EXPECT_EQ(module(5, 1), light);
    EXPECT_EQ(module(3, 3), dark);
    EXPECT_EQ(module(7, 7), light);
    // The same finder at the top right corner.
    EXPECT_EQ(module(modules - 1, 0), dark);
    EXPECT_EQ(module(modules - 2, 1), light);

    EXPECT_NE(client().get("/img.php?s=3&d=quenlar%3A%2F%2Fapp%2F%3Fmap%3D1235").body, reply.body);
    EXPECT_EQ(readPng(client().get("/img.php?s=5&d=quenlar%3A%2F%2Fapp%2F%3Fmap%3D1234").body).width,
              (modules + 8) * 5);
    EXPECT_EQ(readPng(client().get("/img.php?d=x").body).width % 3, 0) << "module size 3 by default";
    for (const char *bad : {"/img.php?s=3", "/img.php?s=3&d=", "/img.php?s=0&d=x", "/img.php?s=11&d=x",
                            "/img.php?s=a&d=x"})
        EXPECT_EQ(client().get(bad).status, 400) << bad;
    EXPECT_EQ(client().get("/img.php?d=" + std::string(1025, 'x')).status, 400);
}

} // namespace
} // namespace devserver::testing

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

} // namespace
} // namespace devserver::testing

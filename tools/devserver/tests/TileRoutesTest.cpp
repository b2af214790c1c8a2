// The test-pattern tiles: one tile for every path shape of the tile providers, each a
// well-formed 256 x 256 PNG; tiles outside the grid and unknown paths are 404.

#include "support/DevServerProcess.h"
#include "support/TestClient.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <set>

namespace devserver::testing {
namespace {

std::uint32_t readUint32(const std::string &data, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + i])); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

struct DecodedPng {
    std::uint32_t width = 0, height = 0;
    int bitDepth = 0, colourType = 0;
    std::string pixels; // the inflated rows, each with its filter byte
};

// Walks the chunks, checking each CRC, and inflates the image data. Failures are
// reported through gtest and leave the result partly filled.
DecodedPng decodePng(const std::string &png)
{
    DecodedPng out;
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    std::string idat;
    std::set<std::string> seen;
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
        } else if (type == "IDAT") {
            idat += data;
        }
        seen.insert(type);
        at += 12 + length;
        if (type == "IEND")
            break;
    }
    EXPECT_EQ(at, png.size()) << "bytes after IEND";
    EXPECT_TRUE(seen.count("IHDR") && seen.count("IDAT") && seen.count("IEND"));
    uLongf size = out.height * (1 + out.width * 3);
    out.pixels.assign(size, '\0');
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef *>(out.pixels.data()), &size,
                         reinterpret_cast<const Bytef *>(idat.data()), static_cast<uLong>(idat.size())),
              Z_OK);
    EXPECT_EQ(size, out.height * (1 + out.width * 3));
    return out;
}

class TileRoutes : public ::testing::Test {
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

TEST_F(TileRoutes, EveryProviderPathShapeServesA256PixelPng)
{
    const char *const targets[] = {
        "/10/163/395.png",
        "/landshaded/10/163/395.png",
        "/nocontours/10/163/395.png",
        "/toposm-contours/10/163/395.png",
        "/toposm-features/10/163/395.png",
        "/toposm-color-relief/10/163/395.jpg",
        "/cycle/10/163/395.png",
        "/cgi-bin/tilecache.cgi/1.0.0/osm/10/163/395.png",
        "/tiles/1.0.0/osm/10/163/395.png",
        "/tiles/r0230102033?g=761&mkt=en-us&shading=hill",
        "/tiles/h0230102033?g=761&mkt=en-us",
        "/tiles/tcr.cgi/10/163/395",
        "/tiles/tilecache.cgi/1.0.0/drg/10/163/395",
        "/tiles/tilecache.cgi/1.0.0/naip/10/163/395",
        "/ArcGIS/rest/services/World_Topo_Map/MapServer/tile/10/395/163",
        "/ArcGIS/rest/services/USA_Topo_Maps/MapServer/tile/10/395/163",
        "/maptiler/maptile/newest/satellite.day/10/163/395/256/png8",
    };
    std::set<std::string> bodies;
    for (const char *target : targets) {
        SCOPED_TRACE(target);
        const Reply reply = client().get(target);
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("Content-Type"), "image/png");
        const DecodedPng png = decodePng(reply.body);
        EXPECT_EQ(png.width, 256u);
        EXPECT_EQ(png.height, 256u);
        EXPECT_EQ(png.bitDepth, 8);
        EXPECT_EQ(png.colourType, 2);
        // Each source draws its own name, so no two paths give the same picture.
        EXPECT_TRUE(bodies.insert(reply.body).second);
    }
}

TEST_F(TileRoutes, TheTileDrawnDependsOnItsAddressAndArcGisReadsRowFirst)
{
    const std::string osm = client().get("/10/163/395.png").body;
    EXPECT_NE(osm, client().get("/10/164/395.png").body);
    EXPECT_NE(osm, client().get("/11/163/395.png").body);
    // ArcGIS paths are zoom/row/column: row 1, column 6 exists at zoom 3, while a row
    // or column of 8 does not.
    const std::string arcgis = "/ArcGIS/rest/services/World_Topo_Map/MapServer/tile/";
    EXPECT_EQ(client().get(arcgis + "3/1/6").status, 200);
    EXPECT_EQ(client().get(arcgis + "3/8/1").status, 404);
    EXPECT_EQ(client().get(arcgis + "3/1/8").status, 404);
    // A Bing quadkey of zoom 0 is the one tile of the world.
    EXPECT_EQ(client().get("/tiles/r?g=761").status, 200);
}

TEST_F(TileRoutes, TilesOutsideTheGridAndUnknownPathsAreNotFound)
{
    for (const char *target : {"/3/8/0.png", "/3/0/8.png", "/31/0/0.png", "/cycle/10/163/395.gif",
                               "/tiles/r0124", "/tiles/x012", "/tiles/tilecache.cgi/1.0.0/other/1/0/0",
                               "/maptiler/maptile/newest/satellite.day/1/0/0/512/png8", "/toposm-contours/1/0.png"}) {
        EXPECT_EQ(client().get(target).status, 404) << target;
    }
}

TEST_F(TileRoutes, ATileShowsAGraticuleAcrossItsSurface)
{
    // Zoom 1, tile 0/0: the meridian 0 is its eastern edge, so the lines at -150, -100
    // and -50 degrees cross it; the first crosses at x = (30 / 180) * 256 = 43.
    const DecodedPng png = decodePng(client().get("/cycle/1/0/0.png").body);
    ASSERT_EQ(png.pixels.size(), 256u * (1 + 256 * 3));
    const auto rgb = [&](int x, int y) {
        const std::size_t at = static_cast<std::size_t>(y) * (1 + 256 * 3) + 1 + static_cast<std::size_t>(x) * 3;
        return std::string(png.pixels, at, 3);
    };
    const std::string line = rgb(43, 60);
    EXPECT_EQ(line, rgb(43, 200));
    EXPECT_NE(line, rgb(50, 60));
    for (int y = 0; y < 256; ++y)
        EXPECT_EQ(png.pixels[static_cast<std::size_t>(y) * (1 + 256 * 3)], '\0') << "filter byte of row " << y;
}

} // namespace
} // namespace devserver::testing

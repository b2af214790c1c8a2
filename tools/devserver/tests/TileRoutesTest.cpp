// The test-pattern tiles: one tile for every path shape of the tile providers, each a
// well-formed 256 x 256 PNG; tiles outside the grid and unknown paths are 404.

#include "support/DevServerProcess.h"
#include "support/PngReader.h"
#include "support/TestClient.h"
#include "support/SharedServerTest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

namespace devserver::testing {
namespace {

class TileRoutes : public SharedServerTest {};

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
        const PngPicture png = readPng(reply.body);
        EXPECT_EQ(png.width, 256u);
        EXPECT_EQ(png.height, 256u);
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
    const PngPicture png = readPng(client().get("/cycle/1/0/0.png").body);
    ASSERT_EQ(png.rows.size(), 256u * (1 + 256 * 3));
    const auto rgb = [&](int x, int y) {
        const std::size_t at = static_cast<std::size_t>(y) * (1 + 256 * 3) + 1 + static_cast<std::size_t>(x) * 3;
        return std::string(png.rows, at, 3);
    };
    const std::string line = rgb(43, 60);
    EXPECT_EQ(line, rgb(43, 200));
    EXPECT_NE(line, rgb(50, 60));
    for (int y = 0; y < 256; ++y)
        EXPECT_EQ(png.rows[static_cast<std::size_t>(y) * (1 + 256 * 3)], '\0') << "filter byte of row " << y;
}

TEST_F(TileRoutes, OverlayLayersAreSeeThroughAndBaseLayersOpaque)
{
    struct Case {
        const char *target;
        bool overlay;
    };
    const Case cases[] = {
        {"/10/163/395.png", false},           {"/toposm-color-relief/10/163/395.jpg", false},
        {"/cycle/10/163/395.png", false},     {"/landshaded/10/163/395.png", true},
        {"/nocontours/10/163/395.png", true}, {"/toposm-contours/10/163/395.png", true},
        {"/toposm-features/10/163/395.png", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        const PngPicture png = readPng(client().get(c.target).body);
        ASSERT_EQ(png.width, 256u);
        EXPECT_EQ(png.chunks.count("tRNS"), c.overlay ? 1u : 0u);
        if (!c.overlay)
            continue;
        // Most of the background shows through; the frame at the top does not.
        int seeThrough = 0;
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                seeThrough += png.opaque(x, y) ? 0 : 1;
        EXPECT_GT(seeThrough, 256 * 256 / 2);
        EXPECT_TRUE(png.opaque(128, 0));
    }
}

TEST(TileFaults, ANamedLayerFailsAsToldAndTheOthersAreServed)
{
    TempFolder folder;
    DevServerProcess server(folder.path() + "/data",
                            {"--unreachable-layer", "OSM.OPM:2", "--cut-off-layer", "OSM.Cycle:0",
                             "--big-tile-layer", "ArcGIS.World:0"});
    ASSERT_TRUE(server.started()) << server.startError();
    TestClient client(server.port());

    // Layer 2 of OpenPisteMap is the contours path, which TopOSM's layer 1 shares.
    EXPECT_EQ(client.get("/toposm-contours/10/163/395.png").status, 503);
    for (const char *target : {"/10/163/395.png", "/landshaded/10/163/395.png", "/nocontours/10/163/395.png",
                               "/toposm-features/10/163/395.png"}) {
        const Reply reply = client.get(target);
        EXPECT_EQ(reply.status, 200) << target;
        EXPECT_EQ(readPng(reply.body).width, 256u) << target;
    }
    // A cut-off tile gives the client no complete reply.
    const Reply cut = client.get("/cycle/10/163/395.png");
    EXPECT_TRUE(cut.status == 0 || cut.body.size() < 200) << cut.status << " " << cut.body.size();
    // A big tile is a whole, well-formed picture of twice the edge; ArcGIS/USA has a
    // path of its own and stays at 256.
    const Reply big = client.get("/ArcGIS/rest/services/World_Topo_Map/MapServer/tile/10/395/163");
    ASSERT_EQ(big.status, 200);
    EXPECT_EQ(readPng(big.body).width, 512u);
    EXPECT_EQ(readPng(big.body).height, 512u);
    EXPECT_EQ(readPng(client.get("/ArcGIS/rest/services/USA_Topo_Maps/MapServer/tile/10/395/163").body).width, 256u);
}

TEST(TileFaults, UnknownLayersAreRefusedAtStart)
{
    for (const char *option : {"--unreachable-layer", "--big-tile-layer"})
        for (const char *layer :
             {"OSM.OPM:4", "TopOSM:3", "OSM.Mapnik:1", "Nowhere:0", "OSM.OPM", "OSM.OPM:", "OSM.OPM:x"}) {
            const CommandResult result = runDevServerCommand({"--port", "0", option, layer});
            EXPECT_EQ(result.exitCode, 2) << option << " " << layer;
        }
}

} // namespace
} // namespace devserver::testing

// The tile provider catalogue: its order and identifiers, the addresses each provider
// forms, and the tile server bases taken from the deployment configuration.

#include "platform/Deployment.h"
#include "tiles/TileProviders.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace velm {
namespace {

// Points every provider at one base for the duration of a test.
class TileProviders : public ::testing::Test {
protected:
    // The saved deployment is restored in TearDown, so one test's bases never reach another.
    // Clearing the per-provider bases makes every address start with the single test base.
    void SetUp() override
    {
        saved_ = deployment();
        Deployment d = saved_;
        d.tileDefaultBase = "http://tiles.test:81";
        d.tileBases.clear();
        setDeployment(d);
    }
    void TearDown() override { setDeployment(saved_); }

    // The index must be below kTileProviderCount; the table entry is dereferenced without a check.
    static const CVelmTileProvider &provider(int index) { return *TileProviderTable()[index]; }

private:
    Deployment saved_;
};

TEST_F(TileProviders, TableListsTheFourteenProvidersInMapTypeOrder)
{
    struct Row {
        const char *name;
        const char *id;
        int numericId;
        int layers;
        int maxZoom;
    };
    // The numeric ids are not in table order. OpenPisteMap has 4 layers and TopOSM has 3.
    // ArcGIS/USA stops at zoom 15, and the two multi-layer providers stop at 17.
    const Row rows[] = {
        {"OpenStreetMap", "OSM.Mapnik", 11, 1, 18},   {"OpenPisteMap", "OSM.OPM", 13, 4, 17},
        {"OSM/Cycle", "OSM.Cycle", 12, 1, 18},        {"Petrose", "Petrose", 14, 1, 18},
        {"MapQuest", "MapQuest", 50, 1, 18},          {"Bing/Normal", "Bing.Normal", 110, 1, 18},
        {"USGS/National", "USGS.National", 122, 1, 18}, {"ArcGIS/World", "ArcGIS.World", 60, 1, 18},
        {"ArcGIS/USA", "ArcGIS.USA", 61, 1, 15},      {"USGS/Topo", "USGS.Topo", 121, 1, 18},
        {"TopOSM", "TopOSM", 90, 3, 17},              {"Bing/Satellite", "Bing.Satellite", 111, 1, 18},
        {"USGS/Aerial", "USGS.Aerial", 123, 1, 18},   {"Ovi/Satellite", "Ovi.Satellite", 42, 1, 18},
    };
    const auto table = TileProviderTable();
    // An ASSERT is used so that a table of the wrong size stops the test before the loop indexes
    // past rows.
    ASSERT_EQ(table.size(), std::size(rows));
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(table[i]->GetDisplayName(), rows[i].name);
        EXPECT_EQ(table[i]->GetIdString(), rows[i].id);
        EXPECT_EQ(table[i]->GetNumericId(), rows[i].numericId);
        EXPECT_EQ(table[i]->GetLayerCount(), rows[i].layers);
        EXPECT_EQ(table[i]->GetMaxZoom(), rows[i].maxZoom);
    }
}

TEST_F(TileProviders, IdentifiersAreDistinctSoNoTwoProvidersShareCacheOrDocumentId)
{
    std::set<std::string> names, ids;
    std::set<std::int32_t> numbers;
    // std::set::insert returns false as .second when the value is already present, which flags any
    // duplicate.
    for (const CVelmTileProvider *p : TileProviderTable()) {
        EXPECT_TRUE(names.insert(p->GetDisplayName()).second) << p->GetDisplayName();
        EXPECT_TRUE(ids.insert(p->GetIdString()).second) << p->GetIdString();
        EXPECT_TRUE(numbers.insert(p->GetNumericId()).second) << p->GetNumericId();
    }
    // Both lookups return the table's own pointers, and an unknown numeric id gives nullptr.
    EXPECT_EQ(FindTileProviderByNumericId(123), TileProviderTable()[12]);
    EXPECT_EQ(FindTileProviderByNumericId(61), TileProviderTable()[8]);
    EXPECT_EQ(FindTileProviderByNumericId(0), nullptr);
    for (const CVelmTileProvider *p : TileProviderTable())
        EXPECT_EQ(FindTileProviderByIdString(p->GetIdString()), p) << p->GetIdString();
    EXPECT_EQ(FindTileProviderByIdString(""), nullptr);
    EXPECT_EQ(FindTileProviderByIdString("osm.mapnik"), nullptr); // exact spelling only
}

TEST_F(TileProviders, AddressesFillTheTemplatesInTheirArgumentOrder)
{
    // Tile zoom 10, column 163, row 395 for every provider's first layer.
    const char *const expected[] = {
        "http://tiles.test:81/10/163/395.png",
        "http://tiles.test:81/10/163/395.png",
        "http://tiles.test:81/cycle/10/163/395.png",
        "http://tiles.test:81/cgi-bin/tilecache.cgi/1.0.0/osm/10/163/395.png",
        "http://tiles.test:81/tiles/1.0.0/osm/10/163/395.png",
        "http://tiles.test:81/tiles/r0230102033?g=761&mkt=en-us&shading=hill",
        "http://tiles.test:81/tiles/tcr.cgi/10/163/395",
        "http://tiles.test:81/ArcGIS/rest/services/World_Topo_Map/MapServer/tile/10/395/163",
        "http://tiles.test:81/ArcGIS/rest/services/USA_Topo_Maps/MapServer/tile/10/395/163",
        "http://tiles.test:81/tiles/tilecache.cgi/1.0.0/drg/10/163/395",
        "http://tiles.test:81/toposm-color-relief/10/163/395.jpg",
        "http://tiles.test:81/tiles/h0230102033?g=761&mkt=en-us",
        "http://tiles.test:81/tiles/tilecache.cgi/1.0.0/naip/10/163/395",
        "http://tiles.test:81/maptiler/maptile/newest/satellite.day/10/163/395/256/png8",
    };
    // The ArcGIS templates put the row before the column. The Bing templates replace zoom, column
    // and row with the quadkey of tile 10/163/395, written after the letter r or h.
    for (int i = 0; i < kTileProviderCount; ++i)
        EXPECT_EQ(provider(i).FormatTileUrl(0, 10, 163, 395), expected[i]) << i;
    // Zoom 0 gives an empty quadkey right after the letter.
    EXPECT_EQ(provider(5).FormatTileUrl(0, 0, 0, 0), "http://tiles.test:81/tiles/r?g=761&mkt=en-us&shading=hill");
}

TEST_F(TileProviders, LayeredProvidersFormatOnlyTheirLayers)
{
    const CVelmTileProvider &opm = provider(1);
    EXPECT_EQ(opm.FormatTileUrl(1, 12, 2150, 1440), "http://tiles.test:81/landshaded/12/2150/1440.png");
    EXPECT_EQ(opm.FormatTileUrl(2, 12, 2150, 1440), "http://tiles.test:81/toposm-contours/12/2150/1440.png");
    EXPECT_EQ(opm.FormatTileUrl(3, 12, 2150, 1440), "http://tiles.test:81/nocontours/12/2150/1440.png");
    // Layers past the provider's count, and negative layers, give an empty address.
    EXPECT_EQ(opm.FormatTileUrl(4, 12, 2150, 1440), "");
    EXPECT_EQ(opm.FormatTileUrl(-1, 12, 2150, 1440), "");

    const CVelmTileProvider &topOsm = provider(10);
    EXPECT_EQ(topOsm.FormatTileUrl(1, 12, 2150, 1440), "http://tiles.test:81/toposm-contours/12/2150/1440.png");
    EXPECT_EQ(topOsm.FormatTileUrl(2, 12, 2150, 1440), "http://tiles.test:81/toposm-features/12/2150/1440.png");
    EXPECT_EQ(topOsm.FormatTileUrl(3, 12, 2150, 1440), "");

    // Single-layer providers ignore the layer.
    for (int i : {0, 5, 7, 13})
        EXPECT_EQ(provider(i).FormatTileUrl(7, 12, 2150, 1440), provider(i).FormatTileUrl(0, 12, 2150, 1440)) << i;
}

TEST_F(TileProviders, DeploymentSetsTheBasePerProviderAndPerLayer)
{
    Deployment d = deployment();
    // The per-provider key is the id string, and a per-layer key adds a dot and the layer number.
    // A base ending in a slash still gives only one slash before the path.
    d.tileBases["OSM.Mapnik"] = "http://osm.example/";
    d.tileBases["OSM.OPM.1"] = "http://hills.example:8080";
    setDeployment(d);
    EXPECT_EQ(provider(0).FormatTileUrl(0, 1, 0, 1), "http://osm.example/1/0/1.png");
    // The provider's own key does not reach another provider using the same path.
    EXPECT_EQ(provider(1).FormatTileUrl(0, 1, 0, 1), "http://tiles.test:81/1/0/1.png");
    EXPECT_EQ(provider(1).FormatTileUrl(1, 1, 0, 1), "http://hills.example:8080/landshaded/1/0/1.png");
    // Layer 2 has no key of its own, so it uses the default base.
    EXPECT_EQ(provider(1).FormatTileUrl(2, 1, 0, 1), "http://tiles.test:81/toposm-contours/1/0/1.png");
}

TEST(TileDeployment, TileBasesAreReadFromTheTilesSection)
{
    Deployment built;
    // A Deployment that has not loaded a file already has a base for every provider.
    EXPECT_EQ(built.tileBase("OSM.Mapnik", 0), "http://127.0.0.1:8765");

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("deployment.ini").toStdString();
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before load reads it.
    std::ofstream(path) << "[tiles]\n"
                           "default=http://tiles.example:9000\n"
                           "Bing.Satellite=http://bing.example\n"
                           "OSM.OPM.2=http://stamen.example\n";
    Deployment d;
    ASSERT_TRUE(d.load(path));
    EXPECT_EQ(d.tileBase("OSM.Mapnik", 0), "http://tiles.example:9000");
    EXPECT_EQ(d.tileBase("Bing.Satellite", 0), "http://bing.example");
    EXPECT_EQ(d.tileBase("OSM.OPM", 2), "http://stamen.example");
    // OSM.OPM.3 is absent from the file, so layer 3 falls back to the default key.
    EXPECT_EQ(d.tileBase("OSM.OPM", 3), "http://tiles.example:9000");
}

} // namespace
} // namespace velm

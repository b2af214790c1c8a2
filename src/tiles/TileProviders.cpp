/*
 * Gives each tile source its display name, identifiers, highest zoom, layer count and path, and
 * builds its tile addresses. Each FormatTileUrl fills a printf-style path template through
 * formatPath and passes it to TileAddress, which prefixes the deployment's base address for the
 * source's id string and the layer. Single-layer sources ignore the layer argument, while the two
 * layered ones index a template array and return empty outside it. TileProviderTable owns one
 * static instance per class in a fixed order, and both lookups scan it linearly.
 */
#include "tiles/TileProviders.h"

#include "platform/Deployment.h"
#include "tiles/TileGeometry.h"

#include <cstdio>
#include <iterator>

namespace velm {

namespace {

// Fills a path template with three integers in the order given.
std::string formatPath(const char *pathTemplate, long a, long b, long c)
{
    // snprintf writes at most 255 characters plus the terminator, so a longer path is cut short
    // rather than overflowing; the template must consume three long arguments.
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, pathTemplate, a, b, c);
    return buffer;
}

// Fills a path template with one text (the Bing quadkey).
std::string formatPath(const char *pathTemplate, const std::string &text)
{
    char buffer[256];
    // Same limit; this template takes a single %s.
    std::snprintf(buffer, sizeof buffer, pathTemplate, text.c_str());
    return buffer;
}

// The layers of OpenPisteMap, bottom first: the OpenStreetMap map, hill shading (from
// the OpenPisteMap hill-shading server), contours (Stamen) and the pistes without
// contours (OpenPisteMap). All (z, x, y).
constexpr const char *kOpmLayers[] = {
    "/%ld/%ld/%ld.png",
    "/landshaded/%ld/%ld/%ld.png",
    "/toposm-contours/%ld/%ld/%ld.png",
    "/nocontours/%ld/%ld/%ld.png",
};

// The layers of TopOSM, bottom first, all from Stamen and all (z, x, y).
constexpr const char *kTopOsmLayers[] = {
    "/toposm-color-relief/%ld/%ld/%ld.jpg",
    "/toposm-contours/%ld/%ld/%ld.png",
    "/toposm-features/%ld/%ld/%ld.png",
};

} // namespace

std::string CVelmTileProvider::TileAddress(int layer, const std::string &path) const
{
    // The base depends on the id string and the layer, so each layer of a source may come from a
    // different server.
    std::string base = deployment().tileBase(GetIdString(), layer);
    // Trailing slashes are dropped because every path starts with '/': a base ending "host/" plus
    // "/5/1/2.png" gives "host/5/1/2.png", not a double slash.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + path;
}

// CVelmTileProviderOsmMapnik

std::string CVelmTileProviderOsmMapnik::GetDisplayName() const
{
    return "OpenStreetMap";
}

std::string CVelmTileProviderOsmMapnik::GetIdString() const
{
    // Also the key FindTileProviderByIdString matches, so renaming it changes both that lookup and
    // the download folder the header ties to it.
    return "OSM.Mapnik";
}

std::int32_t CVelmTileProviderOsmMapnik::GetNumericId() const
{
    // FindTileProviderByNumericId finds a source only by this number, so changing it leaves maps
    // saved with the old number without a source. The numbers in this file are all different.
    return 11;
}

std::string CVelmTileProviderOsmMapnik::FormatTileUrl(int, int zoom, long x, long y) const
{
    // Example: zoom 3, column 4, row 2 gives base + "/3/4/2.png".
    return TileAddress(0, formatPath("/%ld/%ld/%ld.png", zoom, x, y));
}

// CVelmTileProviderOsmOpm

std::string CVelmTileProviderOsmOpm::GetDisplayName() const
{
    return "OpenPisteMap";
}

std::string CVelmTileProviderOsmOpm::GetIdString() const
{
    return "OSM.OPM";
}

std::int32_t CVelmTileProviderOsmOpm::GetNumericId() const
{
    return 13;
}

std::string CVelmTileProviderOsmOpm::FormatTileUrl(int layer, int zoom, long x, long y) const
{
    // The bounds come from the template array itself, so a layer outside 0..3 yields an empty
    // address.
    if (layer < 0 || layer >= static_cast<int>(std::size(kOpmLayers)))
        return {};
    return TileAddress(layer, formatPath(kOpmLayers[layer], zoom, x, y));
}

int CVelmTileProviderOsmOpm::GetLayerCount() const
{
    // Must stay equal to the number of entries in kOpmLayers; a larger count would ask for layers
    // that FormatTileUrl answers with an empty address.
    return 4;
}

int CVelmTileProviderOsmOpm::GetMaxZoom() const
{
    // One below the base class default of 18.
    return 17;
}

// CVelmTileProviderOsmCycle

std::string CVelmTileProviderOsmCycle::GetDisplayName() const
{
    return "OSM/Cycle";
}

std::string CVelmTileProviderOsmCycle::GetIdString() const
{
    return "OSM.Cycle";
}

std::int32_t CVelmTileProviderOsmCycle::GetNumericId() const
{
    return 12;
}

std::string CVelmTileProviderOsmCycle::FormatTileUrl(int, int zoom, long x, long y) const
{
    // The same zoom/column/row order as the standard server, under /cycle.
    return TileAddress(0, formatPath("/cycle/%ld/%ld/%ld.png", zoom, x, y));
}

// CVelmTileProviderPetrose

std::string CVelmTileProviderPetrose::GetDisplayName() const
{
    return "Petrose";
}

std::string CVelmTileProviderPetrose::GetIdString() const
{
    return "Petrose";
}

std::int32_t CVelmTileProviderPetrose::GetNumericId() const
{
    return 14;
}

std::string CVelmTileProviderPetrose::FormatTileUrl(int, int zoom, long x, long y) const
{
    return TileAddress(0, formatPath("/cgi-bin/tilecache.cgi/1.0.0/osm/%ld/%ld/%ld.png", zoom, x, y));
}

// CVelmTileProviderMapQuest

std::string CVelmTileProviderMapQuest::GetDisplayName() const
{
    return "MapQuest";
}

std::string CVelmTileProviderMapQuest::GetIdString() const
{
    return "MapQuest";
}

std::int32_t CVelmTileProviderMapQuest::GetNumericId() const
{
    return 50;
}

std::string CVelmTileProviderMapQuest::FormatTileUrl(int, int zoom, long x, long y) const
{
    return TileAddress(0, formatPath("/tiles/1.0.0/osm/%ld/%ld/%ld.png", zoom, x, y));
}

// CVelmTileProviderBingNormal

std::string CVelmTileProviderBingNormal::GetDisplayName() const
{
    return "Bing/Normal";
}

std::string CVelmTileProviderBingNormal::GetIdString() const
{
    return "Bing.Normal";
}

std::int32_t CVelmTileProviderBingNormal::GetNumericId() const
{
    return 110;
}

std::string CVelmTileProviderBingNormal::FormatTileUrl(int, int zoom, long x, long y) const
{
    // The address carries one quadkey instead of zoom/column/row; zoom 3, column 3, row 5 gives
    // "/tiles/r213?…".
    return TileAddress(0, formatPath("/tiles/r%s?g=761&mkt=en-us&shading=hill", MakeQuadKey(zoom, x, y)));
}

// CVelmTileProviderUsgsNational

std::string CVelmTileProviderUsgsNational::GetDisplayName() const
{
    return "USGS/National";
}

std::string CVelmTileProviderUsgsNational::GetIdString() const
{
    return "USGS.National";
}

std::int32_t CVelmTileProviderUsgsNational::GetNumericId() const
{
    return 122;
}

std::string CVelmTileProviderUsgsNational::FormatTileUrl(int, int zoom, long x, long y) const
{
    return TileAddress(0, formatPath("/tiles/tcr.cgi/%ld/%ld/%ld", zoom, x, y));
}

// CVelmTileProviderArcGISWorld

std::string CVelmTileProviderArcGISWorld::GetDisplayName() const
{
    return "ArcGIS/World";
}

std::string CVelmTileProviderArcGISWorld::GetIdString() const
{
    return "ArcGIS.World";
}

std::int32_t CVelmTileProviderArcGISWorld::GetNumericId() const
{
    return 60;
}

// ArcGIS puts the row before the column.
std::string CVelmTileProviderArcGISWorld::FormatTileUrl(int, int zoom, long x, long y) const
{
    // Arguments are passed as zoom, row, column: zoom 3, column 4, row 2 gives ".../tile/3/2/4".
    return TileAddress(0, formatPath("/ArcGIS/rest/services/World_Topo_Map/MapServer/tile/%ld/%ld/%ld", zoom, y, x));
}

// CVelmTileProviderArcGISUSA

std::string CVelmTileProviderArcGISUSA::GetDisplayName() const
{
    return "ArcGIS/USA";
}

std::string CVelmTileProviderArcGISUSA::GetIdString() const
{
    return "ArcGIS.USA";
}

std::int32_t CVelmTileProviderArcGISUSA::GetNumericId() const
{
    return 61;
}

// ArcGIS puts the row before the column.
std::string CVelmTileProviderArcGISUSA::FormatTileUrl(int, int zoom, long x, long y) const
{
    return TileAddress(0, formatPath("/ArcGIS/rest/services/USA_Topo_Maps/MapServer/tile/%ld/%ld/%ld", zoom, y, x));
}

int CVelmTileProviderArcGISUSA::GetMaxZoom() const
{
    // The lowest maximum zoom among the sources in this file.
    return 15;
}

// CVelmTileProviderUsgsTopo

std::string CVelmTileProviderUsgsTopo::GetDisplayName() const
{
    return "USGS/Topo";
}

std::string CVelmTileProviderUsgsTopo::GetIdString() const
{
    return "USGS.Topo";
}

std::int32_t CVelmTileProviderUsgsTopo::GetNumericId() const
{
    return 121;
}

std::string CVelmTileProviderUsgsTopo::FormatTileUrl(int, int zoom, long x, long y) const
{
    return TileAddress(0, formatPath("/tiles/tilecache.cgi/1.0.0/drg/%ld/%ld/%ld", zoom, x, y));
}

// CVelmTileProviderTopOSM

std::string CVelmTileProviderTopOSM::GetDisplayName() const
{
    return "TopOSM";
}

std::string CVelmTileProviderTopOSM::GetIdString() const
{
    return "TopOSM";
}

std::int32_t CVelmTileProviderTopOSM::GetNumericId() const
{
    return 90;
}

std::string CVelmTileProviderTopOSM::FormatTileUrl(int layer, int zoom, long x, long y) const
{
    // The bounds come from kTopOsmLayers, so only layers 0..2 give an address.
    if (layer < 0 || layer >= static_cast<int>(std::size(kTopOsmLayers)))
        return {};
    return TileAddress(layer, formatPath(kTopOsmLayers[layer], zoom, x, y));
}

int CVelmTileProviderTopOSM::GetLayerCount() const
{
    // Must match the three entries of kTopOsmLayers.
    return 3;
}

int CVelmTileProviderTopOSM::GetMaxZoom() const
{
    return 17;
}

// CVelmTileProviderBingSatellite

std::string CVelmTileProviderBingSatellite::GetDisplayName() const
{
    return "Bing/Satellite";
}

std::string CVelmTileProviderBingSatellite::GetIdString() const
{
    return "Bing.Satellite";
}

std::int32_t CVelmTileProviderBingSatellite::GetNumericId() const
{
    return 111;
}

std::string CVelmTileProviderBingSatellite::FormatTileUrl(int, int zoom, long x, long y) const
{
    // Same quadkey scheme as the road map, with the h prefix instead of r.
    return TileAddress(0, formatPath("/tiles/h%s?g=761&mkt=en-us", MakeQuadKey(zoom, x, y)));
}

// CVelmTileProviderUsgsAerial

std::string CVelmTileProviderUsgsAerial::GetDisplayName() const
{
    return "USGS/Aerial";
}

std::string CVelmTileProviderUsgsAerial::GetIdString() const
{
    return "USGS.Aerial";
}

std::int32_t CVelmTileProviderUsgsAerial::GetNumericId() const
{
    return 123;
}

std::string CVelmTileProviderUsgsAerial::FormatTileUrl(int, int zoom, long x, long y) const
{
    return TileAddress(0, formatPath("/tiles/tilecache.cgi/1.0.0/naip/%ld/%ld/%ld", zoom, x, y));
}

// CVelmTileProviderOviSatellite

std::string CVelmTileProviderOviSatellite::GetDisplayName() const
{
    return "Ovi/Satellite";
}

std::string CVelmTileProviderOviSatellite::GetIdString() const
{
    return "Ovi.Satellite";
}

std::int32_t CVelmTileProviderOviSatellite::GetNumericId() const
{
    return 42;
}

std::string CVelmTileProviderOviSatellite::FormatTileUrl(int, int zoom, long x, long y) const
{
    // Unlike the other sources, the zoom/column/row part is followed by further fixed path
    // segments.
    return TileAddress(0, formatPath("/maptiler/maptile/newest/satellite.day/%ld/%ld/%ld/256/png8", zoom, x, y));
}

std::span<const CVelmTileProvider *const> TileProviderTable()
{
    // One instance per provider, created on first use (thread-safe).
    static const CVelmTileProviderOsmMapnik osmMapnik;
    static const CVelmTileProviderOsmOpm osmOpm;
    static const CVelmTileProviderOsmCycle osmCycle;
    static const CVelmTileProviderPetrose petrose;
    static const CVelmTileProviderMapQuest mapQuest;
    static const CVelmTileProviderBingNormal bingNormal;
    static const CVelmTileProviderUsgsNational usgsNational;
    static const CVelmTileProviderArcGISWorld arcGISWorld;
    static const CVelmTileProviderArcGISUSA arcGISUSA;
    static const CVelmTileProviderUsgsTopo usgsTopo;
    static const CVelmTileProviderTopOSM topOSM;
    static const CVelmTileProviderBingSatellite bingSatellite;
    static const CVelmTileProviderUsgsAerial usgsAerial;
    static const CVelmTileProviderOviSatellite oviSatellite;
    // The array order is the map type index; inserting or reordering entries shifts the index of
    // every later source.
    static const CVelmTileProvider *const table[] = {
        &osmMapnik,
        &osmOpm,
        &osmCycle,
        &petrose,
        &mapQuest,
        &bingNormal,
        &usgsNational,
        &arcGISWorld,
        &arcGISUSA,
        &usgsTopo,
        &topOSM,
        &bingSatellite,
        &usgsAerial,
        &oviSatellite,
    };
    // Fails the build when the table and kTileProviderCount disagree.
    static_assert(std::size(table) == kTileProviderCount);
    // The span points at function-local statics, so it stays valid for the rest of the program.
    return table;
}

const CVelmTileProvider *FindTileProviderByNumericId(std::int32_t numericId)
{
    // Linear scan in table order; the first match wins.
    for (const CVelmTileProvider *provider : TileProviderTable())
        if (provider->GetNumericId() == numericId)
            return provider;
    return nullptr;
}

const CVelmTileProvider *FindTileProviderByIdString(std::string_view idString)
{
    // GetIdString builds a new string on each call, which is compared with the view by content;
    // the id strings here are all different.
    for (const CVelmTileProvider *provider : TileProviderTable())
        if (provider->GetIdString() == idString)
            return provider;
    return nullptr;
}

} // namespace velm

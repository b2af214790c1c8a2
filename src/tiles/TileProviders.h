#pragma once
// The fixed catalogue of online tile sources. A provider has no state: each class has
// exactly one instance, listed in TileProviderTable(), whose position is the map type
// index shared with the web map page. Addresses are the deployment's base address of
// the tile server (Deployment::tileBase) followed by the provider's path.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velm {

class CVelmTileProvider {
public:
    virtual ~CVelmTileProvider() = default;

    // Name shown to the user (status bar, dialogs, map names).
    virtual std::string GetDisplayName() const = 0;
    // Short identifier; names the provider's tile download folder.
    virtual std::string GetIdString() const = 0;
    // Identifier stored in documents (MapInfo "tileSource").
    virtual std::int32_t GetNumericId() const = 0;
    // Address of one tile image of one layer; empty when the layer does not exist.
    virtual std::string FormatTileUrl(int layer, int zoom, long x, long y) const = 0;
    // Layers drawn over one another (layer 0 at the bottom) to make one tile.
    virtual int GetLayerCount() const { return 1; }
    // Highest zoom the provider is used with.
    virtual int GetMaxZoom() const { return 18; }

protected:
    // The deployment's base address for a layer of this provider + the formatted path.
    std::string TileAddress(int layer, const std::string &path) const;
};

// The OpenStreetMap standard tile server.
class CVelmTileProviderOsmMapnik final : public CVelmTileProvider {
public:
    std::string GetDisplayName() const override;
    std::string GetIdString() const override;
    std::int32_t GetNumericId() const override;
    std::string FormatTileUrl(int layer, int zoom, long x, long y) const override;
};

// OpenPisteMap: the OpenStreetMap map, hill shading, contours and pistes.
class CVelmTileProviderOsmOpm final : public CVelmTileProvider {
public:
    std::string GetDisplayName() const override;
    std::string GetIdString() const override;
    std::int32_t GetNumericId() const override;
    std::string FormatTileUrl(int layer, int zoom, long x, long y) const override;
    int GetLayerCount() const override;
    int GetMaxZoom() const override;
};

// The OpenCycleMap tile server.
class CVelmTileProviderOsmCycle final : public CVelmTileProvider {
public:
    std::string GetDisplayName() const override;
    std::string GetIdString() const override;
    std::int32_t GetNumericId() const override;
    std::string FormatTileUrl(int layer, int zoom, long x, long y) const override;
};

// The Petrose tile cache server.
class CVelmTileProviderPetrose final : public CVelmTileProvider {
public:
    std::string GetDisplayName() const override;
    std::string GetIdString() const override;
    std::int32_t GetNumericId() const override;
    std::string FormatTileUrl(int layer, int zoom, long x, long y) const override;
};

// The MapQuest open tile server.
class CVelmTileProviderMapQuest final : public CVelmTileProvider {
public:
    std::string GetDisplayName() const override;
    std::string GetIdString() const override;
    std::int32_t GetNumericId() const override;
    std::string FormatTileUrl(int layer, int zoom, long x, long y) const override;
};

// Bing Maps road map with hill shading.
class CVelmTileProviderBingNormal final : public CVelmTileProvider {
public:
    std::string GetDisplayName() const override;
    std::string GetIdString() const override;
    std::int32_t GetNumericId() const override;
    std::string FormatTileUrl(int layer, int zoom, long x, long y) const override;
};

// The USGS National Map.
class CVelmTileProviderUsgsNational final : public CVelmTileProvider {
public:
    std::string GetDisplayName() const override;
    std::string GetIdString() const override;
    std::int32_t GetNumericId() const override;
    std::string FormatTileUrl(int layer, int zoom, long x, long y) const override;
};

// The ArcGIS Online world topographic map.
class CVelmTileProviderArcGISWorld final : public CVelmTileProvider {
public:
    std::string GetDisplayName() const override;
    std::string GetIdString() const override;
    std::int32_t GetNumericId() const override;
    std::string FormatTileUrl(int layer, int zoom, long x, long y) const override;
};

// The ArcGIS Online USA topographic maps.
class CVelmTileProviderArcGISUSA final : public CVelmTileProvider {
public:
    std::string GetDisplayName() const override;
    std::string GetIdString() const override;
    std::int32_t GetNumericId() const override;
    std::string FormatTileUrl(int layer, int zoom, long x, long y) const override;
    int GetMaxZoom() const override;
};

// The USGS National Map topographic maps.
class CVelmTileProviderUsgsTopo final : public CVelmTileProvider {
public:
    std::string GetDisplayName() const override;
    std::string GetIdString() const override;
    std::int32_t GetNumericId() const override;
    std::string FormatTileUrl(int layer, int zoom, long x, long y) const override;
};

// TopOSM: colour relief, contours and features.
class CVelmTileProviderTopOSM final : public CVelmTileProvider {
public:
    std::string GetDisplayName() const override;
    std::string GetIdString() const override;
    std::int32_t GetNumericId() const override;
    std::string FormatTileUrl(int layer, int zoom, long x, long y) const override;
    int GetLayerCount() const override;
    int GetMaxZoom() const override;
};

// Bing Maps aerial pictures with labels.
class CVelmTileProviderBingSatellite final : public CVelmTileProvider {
public:
    std::string GetDisplayName() const override;
    std::string GetIdString() const override;
    std::int32_t GetNumericId() const override;
    std::string FormatTileUrl(int layer, int zoom, long x, long y) const override;
};

// The USGS National Map aerial pictures (NAIP).
class CVelmTileProviderUsgsAerial final : public CVelmTileProvider {
public:
    std::string GetDisplayName() const override;
    std::string GetIdString() const override;
    std::int32_t GetNumericId() const override;
    std::string FormatTileUrl(int layer, int zoom, long x, long y) const override;
};

// The Ovi (Nokia) satellite map.
class CVelmTileProviderOviSatellite final : public CVelmTileProvider {
public:
    std::string GetDisplayName() const override;
    std::string GetIdString() const override;
    std::int32_t GetNumericId() const override;
    std::string FormatTileUrl(int layer, int zoom, long x, long y) const override;
};

inline constexpr int kTileProviderCount = 14;

// The providers in map type order.
std::span<const CVelmTileProvider *const> TileProviderTable();
// The first provider with this numeric identifier (documents store only the number),
// or nullptr.
const CVelmTileProvider *FindTileProviderByNumericId(std::int32_t numericId);
// The provider with this short identifier (GetIdString), or nullptr.
const CVelmTileProvider *FindTileProviderByIdString(std::string_view idString);

} // namespace velm

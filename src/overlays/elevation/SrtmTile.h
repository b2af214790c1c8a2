#pragma once
// One SRTM 3 arc-second elevation tile: its name, its place in the per-user tile
// folder, its download address, the download (a zip holding the ".hgt" file) and the
// reading of its 1201 × 1201 big-endian 16-bit heights.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velm {

class SrtmTile {
public:
    static constexpr int kSide = 1201;
    static constexpr std::int64_t kFileSize = 2LL * kSide * kSide;

    SrtmTile(int samplesPerDegree, int lat, int lon)
        : samplesPerDegree(samplesPerDegree)
        , lat(lat)
        , lon(lon)
    {
    }

    // "N37W120": the tile from 37° to 38° north and 120° to 119° west.
    std::string Name() const;
    // The tile of such a name (exactly seven characters, upper case); none for any
    // other text.
    static std::optional<SrtmTile> FromName(const std::string &name, int samplesPerDegree = 1200);
    // The folder "Velm/Srtm3" of the per-user data folder (created when missing); empty
    // when it cannot be had (a file of that name in the way), with the reason in
    // `error` when given.
    static std::string Folder(std::string *error = nullptr);
    // The ".hgt" file in Folder(); empty when that folder cannot be had, so that a tile
    // is never read from or written to any other place.
    std::string LocalPath() const;
    // The address of the zipped tile on the SRTM host of the deployment.
    std::string DownloadUrl() const;
    // Fetches the zip next to LocalPath and unpacks its one entry, which must be a whole
    // tile, to LocalPath; the zip is deleted afterwards, also on failure. False with
    // `error` set on any failure (the folder cannot be had, the download fails or is
    // larger than a zipped tile can be, the zip holds no tile).
    bool Download();
    // Reads LocalPath into `samples` in host order. False with `error` set.
    bool Read();
    // The same for a tile file elsewhere.
    bool ReadFile(const std::string &path);

    int samplesPerDegree;
    int lat; // south edge, whole degrees
    int lon; // west edge, whole degrees
    std::vector<std::int16_t> samples; // row 0 is the north edge, column 0 the west edge
    std::string error;
};

} // namespace velm

/*
 * Builds, masks, stores and samples a lattice of 16-bit heights. Build sizes the lattice from a
 * latitude/longitude box at 1200 samples per degree. It then reads each whole-degree SRTM tile
 * under the box, downloading missing ones, and copies in the overlapping samples with AddTile.
 * MaskToHull then blanks samples outside a polygon. SaveCache writes the grid as a little-endian
 * record, a 48-byte header followed by the samples, in a single zip entry. LoadCache reads that
 * zip, or a bare record, back. ElevationAt interpolates between the four samples around a
 * position.
 */
#include "overlays/elevation/ElevationGrid.h"

#include "model/ZipArchive.h"
#include "overlays/elevation/SrtmTile.h"
#include "platform/UserPrompt.h"

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <cmath>

namespace velm {

namespace {

constexpr int kCacheFormat = 1;
constexpr int kHeaderBytes = 48;
// A cache never holds more than a few degrees of lattice; larger spans in a header
// are damage, refused before anything is allocated.
constexpr std::int64_t kMaxCacheSamples = std::int64_t(4) * 3601 * 3601;

QString q(const std::string &s) { return QString::fromStdString(s); }

// Low byte first. getInt reverses it, so negative ints written through the unsigned cast read back
// unchanged.
void putInt(unsigned char *p, std::uint32_t v)
{
    p[0] = v & 0xff;
    p[1] = (v >> 8) & 0xff;
    p[2] = (v >> 16) & 0xff;
    p[3] = (v >> 24) & 0xff;
}

// Reassembles four little-endian bytes and reinterprets them as signed, so 0xFFFFFFFF reads as −1.
std::int32_t getInt(const unsigned char *p)
{
    return std::int32_t(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                        std::uint32_t(p[3]) << 24);
}

} // namespace

bool ElevationGrid::Build(double north, double east, double south, double west)
{
    const int k = samplesPerDegree = 1200;
    // West and south round down, east rounds up and north rounds down. South 37.25, north 37.5
    // gives rows 152700 to 153000, i.e. 301 rows.
    minCol = int(std::floor((west + 180) * k));
    maxCol = int(std::ceil((east + 180) * k));
    minRow = int(std::floor((south + 90) * k));
    maxRow = int(std::floor((north + 90) * k));
    samples.clear();
    // An inverted or oversized box leaves max one below min, so width and height are 0 and the
    // grid is empty.
    if (maxCol < minCol || maxRow < minRow || std::int64_t(width()) * height() > kMaxCacheSamples) {
        error = "Map is too large to show elevation data";
        maxCol = minCol - 1;
        maxRow = minRow - 1;
        return false;
    }
    samples.assign(std::size_t(width()) * std::size_t(height()), 0);

    // Visits every whole-degree tile under the box: south 37.25, north 37.5 visits only tile 37.
    for (int lat = int(std::floor(south)); lat < std::ceil(north); ++lat) {
        for (int lon = int(std::floor(west)); lon < std::ceil(east); ++lon) {
            SrtmTile tile(k, lat, lon);
            // A tile already on disk is used as it is; only a missing one is downloaded. Any
            // failure stops the build with the tile's own message.
            if (!QFileInfo::exists(q(tile.LocalPath())) && !tile.Download()) {
                error = tile.error;
                return false;
            }
            if (!tile.Read()) {
                error = tile.error;
                return false;
            }
            AddTile(tile);
        }
    }
    return true;
}

void ElevationGrid::AddTile(const SrtmTile &tile)
{
    const int k = samplesPerDegree;
    // Tile row 0 is the north edge, so it lands on lattice row k·(lat+91) and row i lies i samples
    // south of it. Tile 37 puts row 0 at 153600 and row 1200 at 152400.
    const int baseCol = k * (tile.lon + 180);
    const int baseRow = k * (tile.lat + 91);
    for (int i = 0; i < SrtmTile::kSide; ++i) {
        const int r = baseRow - i;
        // Neighbouring tiles share their edge rows and columns; the tile added later overwrites
        // the shared samples.
        if (r < minRow || r > maxRow)
            continue;
        for (int j = 0; j < SrtmTile::kSide; ++j) {
            const int c = baseCol + j;
            if (c >= minCol && c <= maxCol)
                z(c, r) = tile.samples[std::size_t(i) * SrtmTile::kSide + std::size_t(j)];
        }
    }
}

void ElevationGrid::CoverTile(const SrtmTile &tile)
{
    samplesPerDegree = 1200;
    minCol = 1200 * (tile.lon + 180);
    // Spans of 1201 (max = min + 1200) match the 1201 × 1201 samples assigned below, keeping every
    // z index inside the vector.
    maxCol = minCol + 1200;
    minRow = 1200 * (tile.lat + 90);
    maxRow = minRow + 1200;
    samples.assign(std::size_t(SrtmTile::kSide) * SrtmTile::kSide, 0);
    AddTile(tile);
}

void ElevationGrid::MaskToHull(const std::vector<GeoPoint> &hull)
{
    const double k = samplesPerDegree;
    const std::size_t n = hull.size();
    for (int r = minRow; r <= maxRow; ++r) {
        const double phi = r / k - 90;
        // The edges crossed by this row, as longitudes where they cross, in edge order.
        std::vector<double> crossings;
        // e % n closes the polygon back to hull[0]. With n == 0 no crossings are found, so every
        // sample is cleared.
        for (std::size_t e = 1; e <= n && n > 0; ++e) {
            const GeoPoint &a = hull[e - 1];
            const GeoPoint &b = hull[e % n];
            // The half-open test counts a vertex on the row once and skips horizontal edges, so
            // the division below never divides by zero.
            if ((a.lat <= phi && phi < b.lat) || (b.lat <= phi && phi < a.lat))
                crossings.push_back(a.lon + (b.lon - a.lon) * (phi - a.lat) / (b.lat - a.lat));
        }
        for (int c = minCol; c <= maxCol; ++c) {
            const double lambda = c / k - 180;
            int count = 0;
            for (double x : crossings)
                if (lambda < x)
                    ++count;
            // Even-odd rule counting crossings east of the sample. For a square spanning lon 1 to
            // 2, a sample at 1.5 has one crossing (at 2) and is kept; one at 2.5 has none and is
            // cleared.
            if (count % 2 == 0)
                z(c, r) = kNoElevation;
        }
    }
}

bool ElevationGrid::SaveCache(const std::string &path, UserPrompt &prompt) const
{
    // The header is zero-filled and only bytes 0 and 2 to 21 are set. Byte 1 stays zero, so
    // LoadCache's two-byte format reads 1. Spans are stored as max − min, one less than the width.
    std::string record(kHeaderBytes + samples.size() * 2, '\0');
    auto *bytes = reinterpret_cast<unsigned char *>(record.data());
    bytes[0] = kCacheFormat;
    putInt(bytes + 2, std::uint32_t(samplesPerDegree));
    putInt(bytes + 6, std::uint32_t(minCol));
    putInt(bytes + 10, std::uint32_t(minRow));
    putInt(bytes + 14, std::uint32_t(maxCol - minCol));
    putInt(bytes + 18, std::uint32_t(maxRow - minRow));
    unsigned char *body = bytes + kHeaderBytes;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // kNoElevation (−32768) becomes 0x8000 and is written as 0x00, 0x80; LoadCache turns it
        // back into −32768.
        const auto v = std::uint16_t(samples[i]);
        body[2 * i] = v & 0xff;
        body[2 * i + 1] = v >> 8;
    }

    // Any earlier file at path is deleted before the archive is created.
    QFile::remove(q(path));
    ZipWriter zip;
    if (const ZipResult created = zip.create(path); created != ZipResult::Ok) {
        // No file can be made in that folder at all.
        if (created == ZipResult::NoFile)
            prompt.inform("cannot open " + path);
        else
            prompt.warn(std::string("Error saving archive: ") + zip.lastResultText());
        return false;
    }
    // The entry takes the archive's own file name: "D.ele" holds an entry "D.ele".
    const std::string entry = QFileInfo(q(path)).fileName().toStdString();
    if (zip.add(entry, record) != ZipResult::Ok) {
        prompt.warn(std::string("Error saving map data: ") + zip.lastResultText());
        return false;
    }
    if (zip.close() != ZipResult::Ok) {
        prompt.warn(std::string("Error closing map data: ") + zip.lastResultText());
        return false;
    }
    return true;
}

bool ElevationGrid::LoadCache(const std::string &path, UserPrompt &prompt)
{
    QFile raw(q(path));
    // An unopenable file returns false with no message, which LoadElevation answers by building
    // from tiles.
    if (!raw.open(QIODevice::ReadOnly))
        return false;
    // The record: the one entry of an archive, or (older caches) the whole file. No
    // valid record is longer than the largest header-allowed lattice.
    constexpr std::uint64_t kMaxRecordBytes = kHeaderBytes + 2 * std::uint64_t(kMaxCacheSamples);
    std::string record;
    // "PK" at the start marks a zip; anything else is read as a bare record. Both paths are capped
    // at kMaxRecordBytes.
    if (raw.peek(2) == "PK") {
        raw.close();
        ZipReader zip;
        ZipEntryInfo info;
        std::string message;
        if (!openSingleEntry(zip, path, info, message)) {
            prompt.warn(message);
            return false;
        }
        if (zip.extract(0, record, kMaxRecordBytes) != ZipResult::Ok) {
            prompt.warn(std::string("Error extracting archive data: ") + zip.lastResultText());
            return false;
        }
    } else {
        record.resize(std::size_t(std::min<std::uint64_t>(std::uint64_t(raw.size()), kMaxRecordBytes)));
        const qint64 got = raw.read(record.data(), qint64(record.size()));
        // A short read shrinks the record, and a failed read (−1) empties it, which the format
        // check below then refuses.
        record.resize(std::size_t(std::max<qint64>(got, 0)));
    }
    const auto *bytes = reinterpret_cast<const unsigned char *>(record.data());

    // A record shorter than two bytes reports a version mismatch rather than corruption.
    const int format = record.size() < 2 ? 0 : bytes[0] | bytes[1] << 8;
    if (format != kCacheFormat) {
        prompt.inform("version does not match");
        return false;
    }
    if (record.size() < 6) {
        prompt.inform("file corrupted");
        return false;
    }
    const int k = getInt(bytes + 2);
    // Only 1200 or 3600 per degree is accepted, though Build always writes 1200.
    if (k != 1200 && k != 3600) {
        prompt.inform("grid size invalid");
        return false;
    }
    if (record.size() < std::size_t(kHeaderBytes)) {
        prompt.inform("file corrupted");
        return false;
    }
    const std::int64_t colSpan = getInt(bytes + 14);
    const std::int64_t rowSpan = getInt(bytes + 18);
    // Spans are read signed, and negatives or oversized lattices are refused before any
    // allocation. Spans 1200 × 1200 give 1201·1201 samples, far under the limit.
    if (colSpan < 0 || rowSpan < 0 || (colSpan + 1) * (rowSpan + 1) > kMaxCacheSamples) {
        prompt.inform("file corrupted");
        return false;
    }
    // The extents are set before the body length is checked. A short body therefore leaves them in
    // place with every sample marked as no value.
    samplesPerDegree = k;
    minCol = getInt(bytes + 6);
    minRow = getInt(bytes + 10);
    maxCol = minCol + int(colSpan);
    maxRow = minRow + int(rowSpan);
    const std::size_t count = std::size_t(colSpan + 1) * std::size_t(rowSpan + 1);
    // record.size() is at least the header size here, so the subtraction cannot wrap.
    if (record.size() - kHeaderBytes < count * 2) {
        samples.assign(count, kNoElevation);
        prompt.inform("file corrupted");
        return false;
    }
    const unsigned char *body = bytes + kHeaderBytes;
    samples.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = std::int16_t(std::uint16_t(body[2 * i] | body[2 * i + 1] << 8));
    return true;
}

double ElevationAt(const ElevationGrid &grid, double lat, double lon)
{
    const double k = grid.samplesPerDegree;
    const double fy = (lat + 90) * k;
    const double fx = (lon + 180) * k;
    // The 1e9 bound keeps the int conversions below in range and also rejects NaN and infinities.
    if (!std::isfinite(fx) || !std::isfinite(fy) || std::fabs(fx) > 1e9 || std::fabs(fy) > 1e9)
        return kNoElevation;
    const int r = int(std::trunc(fy));
    const int c = int(std::trunc(fx));
    // The north-east neighbour must lie in the grid too, so a position on the last row or column
    // has no elevation.
    if (!grid.contains(c, r) || !grid.contains(c + 1, r + 1))
        return kNoElevation;
    const double z00 = grid.z(c, r), z10 = grid.z(c + 1, r), z01 = grid.z(c, r + 1), z11 = grid.z(c + 1, r + 1);
    if (z00 == kNoElevation || z10 == kNoElevation || z01 == kNoElevation || z11 == kNoElevation)
        return kNoElevation;
    // Bilinear blend: with tx 0.25, ty 0.5 and corners 100, 200, 300, 400, a is 125, b is 325 and
    // the result is 225.
    const double tx = fx - c;
    const double ty = fy - r;
    const double a = z00 + (z10 - z00) * tx;
    const double b = z01 + (z11 - z01) * tx;
    return a + (b - a) * ty;
}

} // namespace velm

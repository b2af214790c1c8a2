/*
 * Generates synthetic elevation tiles and packs bytes into one-entry zip archives. syntheticHeight
 * depends only on the position inside the one-degree tile, syntheticHgt samples it on a 1201 by
 * 1201 grid as big-endian 16-bit values, and zipOneEntry raw-deflates the data and wraps it in a
 * local header, a central directory entry and an end record.
 */
#include "SyntheticSrtm.h"

#include <zlib.h>

#include <cmath>
#include <cstdio>

namespace devserver {

namespace {

struct Hill {
    double lat, lon; // position inside the tile, 0..1
    double height;   // metres
    double radius;   // degrees
};

// Kept away from the tile edges, where they have faded to nothing.
constexpr Hill kHills[] = {
    {0.30, 0.30, 900, 0.07},
    {0.62, 0.58, 650, 0.09},
    {0.42, 0.78, 420, 0.045},
};

void put16(std::string &out, unsigned v)
{
    out.push_back(char(v & 0xff));
    out.push_back(char((v >> 8) & 0xff));
}

void put32(std::string &out, unsigned long v)
{
    put16(out, unsigned(v & 0xffff));
    put16(out, unsigned((v >> 16) & 0xffff));
}

} // namespace

bool parseSrtmName(const std::string &name, int &lat, int &lon)
{
    if (name.size() != 7 || (name[0] != 'N' && name[0] != 'S') || (name[3] != 'E' && name[3] != 'W'))
        return false;
    // Digits sit at positions 1, 2 and 4 to 6; N46E008 gives lat 46, lon 8, and S12W077 gives lat
    // -12, lon -77.
    for (size_t i : {1u, 2u, 4u, 5u, 6u})
        if (name[i] < '0' || name[i] > '9')
            return false;
    const int a = (name[1] - '0') * 10 + (name[2] - '0');
    const int o = (name[4] - '0') * 100 + (name[5] - '0') * 10 + (name[6] - '0');
    if (a > 90 || o > 180)
        return false;
    lat = name[0] == 'N' ? a : -a;
    lon = name[3] == 'E' ? o : -o;
    return true;
}

int syntheticHeight(double lat, double lon)
{
    // Fractions are taken from the floor, so negative positions still count from the south-west
    // corner: latitude -11.25 has floor -12 and gives fy 0.75.
    const double fy = lat - std::floor(lat);
    const double fx = lon - std::floor(lon);
    // A round hole without values, as radar shadows and lakes leave them.
    if (std::hypot(fy - 0.80, fx - 0.22) < 0.012)
        return -32768;
    // Gentle waves with the period of a tile, so tiles meet without a step.
    constexpr double kTwoPi = 6.28318530717958647692;
    // cos is 1 at fy 0 and 1 and sin is 0 at fx 0 and 1, so the waves join without a step at tile
    // edges.
    double h = 600 + 100 * (1 - std::cos(kTwoPi * fy)) + 60 * std::sin(kTwoPi * fx);
    for (const Hill &hill : kHills) {
        const double d2 = (fy - hill.lat) * (fy - hill.lat) + (fx - hill.lon) * (fx - hill.lon);
        // Each hill adds a Gaussian bump: its full height at the centre, about 61 percent of it
        // one radius away.
        h += hill.height * std::exp(-d2 / (2 * hill.radius * hill.radius));
    }
    // A ridge running from south-west to north-east across the middle of the tile,
    // fading towards the tile's edges.
    const double along = (fx + fy) / 2;
    const double across = (fy - fx) / std::sqrt(2.0);
    // sin(pi * along) is zero at the south-west and north-east corners, so the ridge fades there;
    // across is the distance from the diagonal, and the ridge is 0.025 of a tile wide.
    const double fade = std::sin(3.14159265358979 * along);
    h += 350 * fade * fade * std::exp(-across * across / (2 * 0.025 * 0.025));
    return int(std::lround(h));
}

std::string syntheticHgt(int lat, int lon)
{
    constexpr int kSide = 1201;
    std::string out;
    out.reserve(2 * kSide * kSide);
    for (int i = 0; i < kSide; ++i) {
        // Row 0 lies at lat + 1 and row 1200 at lat, column 0 at lon and column 1200 at lon + 1,
        // so edge samples are shared with neighbouring tiles.
        const double rowLat = lat + 1 - double(i) / 1200;
        for (int j = 0; j < kSide; ++j) {
            const int height = syntheticHeight(rowLat, lon + double(j) / 1200);
            // Casting through int16 to uint16 keeps the two's-complement bits, so -32768 becomes
            // 0x8000; the high byte goes first because .hgt files are big-endian.
            const auto v = unsigned(std::uint16_t(std::int16_t(height)));
            out.push_back(char(v >> 8));
            out.push_back(char(v & 0xff));
        }
    }
    return out;
}

std::string zipOneEntry(const std::string &name, const std::string &data)
{
    std::string packed(compressBound(uLong(data.size())) + 64, '\0');
    z_stream z{};
    // Negative window bits give raw deflate without zlib header or checksum, which is what a zip
    // entry holds.
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(packed.data());
    z.avail_out = uInt(packed.size());
    deflate(&z, Z_FINISH);
    packed.resize(z.total_out);
    deflateEnd(&z);
    const unsigned long crc = crc32(0, reinterpret_cast<const Bytef *>(data.data()), uInt(data.size()));

    const unsigned dosTime = 0, dosDate = (46u << 9) | (1u << 5) | 1u; // 2026-01-01
    std::string out;
    // Local header: version 20, no flags, method 8 for deflate, then CRC, packed and plain sizes
    // and the name length, with no extra field.
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);
    put16(out, 8);
    put16(out, dosTime);
    put16(out, dosDate);
    put32(out, crc);
    put32(out, packed.size());
    put32(out, data.size());
    put16(out, unsigned(name.size()));
    put16(out, 0);
    out += name;
    out += packed;
    const size_t central = out.size();
    put32(out, 0x02014b50);
    put16(out, 20);
    put16(out, 20);
    put16(out, 0);
    put16(out, 8);
    put16(out, dosTime);
    put16(out, dosDate);
    put32(out, crc);
    put32(out, packed.size());
    put32(out, data.size());
    put16(out, unsigned(name.size()));
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put32(out, 0);
    put32(out, 0);
    out += name;
    const size_t centralSize = out.size() - central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, 1);
    put16(out, 1);
    put32(out, centralSize);
    put32(out, central);
    put16(out, 0);
    return out;
}

} // namespace devserver

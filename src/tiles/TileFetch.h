#pragma once
// Fetching one map tile of a tile provider into a file, and writing image files.
//
// The tile folder is the cache: a single-layer tile whose file exists is taken as it
// is. Layered tiles are downloaded layer by layer (each into "<tile file>.<layer>")
// and composed over opaque white; layers that cannot be had are left out. A tile
// that cannot be had leaves no file: the cache only ever holds what a server sent,
// so the next run asks for it again. Callers draw the placeholder in its place.

#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

namespace velm {

class CVelmTileProvider;
class UserPrompt;

inline constexpr int kTileEdgePixels = 256;
// Time-out of one tile download, in seconds.
inline constexpr int kTileDownloadTimeoutSeconds = 60;
// The largest reply taken as a tile: a 256-pixel tile is some tens of kilobytes, a
// detailed one a few hundred; anything beyond this is not a tile.
inline constexpr std::int64_t kLargestTileBytes = std::int64_t(8) << 20;

enum class TileStatus {
    Ok,
    Unavailable, // no server answered with the tile
    Cancelled,   // `cancelled` said so; a running download was aborted
    SaveFailed,  // "Failure saving tile" was reported
    Corrupted,   // fetched again, and still not a 256 x 256 picture
};

// Asked while a download runs (about once a second when it stalls); true stops it.
using TileCancel = std::function<bool()>;

// Writes `image` to `file` with the encoder that the file name's extension selects:
// the upper-cased extension is looked up among the available encoders in their
// platform order and the first one that lists it is used. A name without extension
// takes the first encoder (an uncompressed bitmap); JPEG is written at quality 90.
// The file is replaced only when the whole image was written.
bool SaveImage(const QString &file, const QImage &image);
// The same with the encoder named ("jpeg", "png", ...), for names whose extension does
// not tell it (a file written under a temporary name).
bool SaveImage(const QString &file, const QImage &image, const QByteArray &format);

// The tile written when nothing can be had: 256 x 256 opaque white with
// "No tile for you" in opaque red, sans-serif, 12 pixels high, centred.
QImage MakePlaceholderTile();

// Fetches the tile (zoom, x, y) of `provider` into `tileFile`. Ok when the file holds
// the tile; otherwise the file is left as it was (a single-layer tile's file did not
// exist, or it would have been taken). "Failure saving tile" goes to `prompt` when
// writing a composed tile fails.
TileStatus GetTile(const CVelmTileProvider &provider, int zoom, long x, long y, const std::string &tileFile,
                   UserPrompt &prompt, const TileCancel &cancelled = {});

// Decodes a tile file; a null image unless it is exactly 256 x 256 pixels. The size
// is read before decoding, so an oversized picture is never decoded whole.
QImage ReadTileImage(const std::string &file);

// GetTile and ReadTileImage together: a cached file that is not a 256 x 256 picture
// (a reply cut short, a server's error page) is removed and fetched once more; when
// that is no tile either, it is removed too and the result is Corrupted.
struct FetchedTile {
    TileStatus status = TileStatus::Unavailable;
    QImage image; // the tile when status is Ok
};
FetchedTile FetchTileImage(const CVelmTileProvider &provider, int zoom, long x, long y, const std::string &tileFile,
                           UserPrompt &prompt, const TileCancel &cancelled = {});

} // namespace velm

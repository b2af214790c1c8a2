#pragma once
// Fetching one map tile of a tile provider into a file, and writing image files.
//
// The tile folder is the cache: a single-layer tile whose file exists is taken as it
// is. Layered tiles are downloaded layer by layer (each into "<tile file>.<layer>")
// and composed over opaque white; layers that cannot be had are left out. When no
// layer can be had, the tile file receives a visible placeholder instead.

#include <QImage>
#include <QString>

#include <string>

namespace velm {

class CVelmTileProvider;
class UserPrompt;

inline constexpr int kTileEdgePixels = 256;
// Time-out of one tile download, in seconds.
inline constexpr int kTileDownloadTimeoutSeconds = 60;

// Writes `image` to `file` with the encoder that the file name's extension selects:
// the upper-cased extension is looked up among the available encoders in their
// platform order and the first one that lists it is used. A name without extension
// takes the first encoder (an uncompressed bitmap); JPEG is written at quality 90.
// The file is replaced only when the whole image was written.
bool SaveImage(const QString &file, const QImage &image);

// The tile written when nothing can be had: 256 x 256 opaque white with
// "No tile for you" in opaque red, sans-serif, 12 pixels high, centred.
QImage MakePlaceholderTile();

// Fetches the tile (zoom, x, y) of `provider` into `tileFile`. Returns false when the
// tile could not be had (the file then holds the placeholder, when it could be
// written) or could not be saved; "Failure saving tile" goes to `prompt` when
// writing the file fails.
bool GetTile(const CVelmTileProvider &provider, int zoom, long x, long y, const std::string &tileFile,
             UserPrompt &prompt);

} // namespace velm

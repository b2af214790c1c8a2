/*
 * Locates, fetches and decodes SRTM tiles. A tile's name comes from its south-west corner, and its
 * file lives in a per-user folder. Download fetches a zipped copy from the deployment's SRTM host,
 * requires its single entry to have the exact size of a 1201 × 1201 tile, unpacks it and always
 * deletes the zip. Read and ReadFile load the file, refuse any other size and swap its big-endian
 * heights into host order.
 */
#include "overlays/elevation/SrtmTile.h"

#include "model/ZipArchive.h"
#include "platform/AppPaths.h"
#include "platform/Deployment.h"
#include "platform/HttpExchange.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace velm {

namespace {

// Longest a tile download may go without progress.
constexpr int kDownloadTimeoutSeconds = 60;
// A zipped tile takes one to three MB; a reply far larger is not one and is refused
// while it arrives.
constexpr std::int64_t kMaxZipBytes = std::int64_t(30) << 20;

std::string printf2(const char *format, long value, const std::string &path)
{
    char buffer[64];
    // snprintf truncates anything beyond 63 characters; the path and a space-newline are appended
    // after the number.
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer + path + " \n";
}

} // namespace

std::string SrtmTile::Name() const
{
    char name[32];
    // Absolute values are zero-padded: lat −5, lon 7 gives "S05E007".
    std::snprintf(name, sizeof name, "%c%02d%c%03d", lat >= 0 ? 'N' : 'S', std::abs(lat), lon >= 0 ? 'E' : 'W',
                  std::abs(lon));
    return name;
}

std::optional<SrtmTile> SrtmTile::FromName(const std::string &name, int samplesPerDegree)
{
    char ns = 0, ew = 0;
    int a = 0, o = 0, used = 0;
    // %n records the characters consumed, so only text of exactly seven characters passes.
    // "N37W120" gives lat 37, lon −120, and values over 89 or 179 are refused.
    if (std::sscanf(name.c_str(), "%c%2d%c%3d%n", &ns, &a, &ew, &o, &used) != 4 || used != 7 ||
        used != int(name.size()) || (ns != 'N' && ns != 'S') || (ew != 'E' && ew != 'W') || a > 89 || o > 179)
        return std::nullopt;
    return SrtmTile(samplesPerDegree, ns == 'N' ? a : -a, ew == 'E' ? o : -o);
}

std::string SrtmTile::Folder(std::string *error)
{
    QString why;
    const QString folder = appDataFolder(QStringLiteral("Velm/Srtm3"), &why);
    if (folder.isEmpty() && error)
        *error = why.toStdString();
    return folder.toStdString();
}

std::string SrtmTile::LocalPath() const
{
    const std::string folder = Folder();
    // An empty folder yields an empty path rather than a bare file name relative to the working
    // folder.
    return folder.empty() ? std::string() : folder + '/' + Name() + ".hgt";
}

std::string SrtmTile::DownloadUrl() const
{
    return deployment().srtmBase + "/srtm//" + Name() + ".SRTMGL3.hgt.zip";
}

bool SrtmTile::Download()
{
    const std::string folder = Folder(&error);
    if (folder.empty())
        return false;
    const std::string target = folder + '/' + Name() + ".hgt";
    const std::string zipPath = target + ".zip";
    // The transfer stops after the timeout without progress, or once the reply passes the size
    // cap.
    if (!downloadToFile(DownloadUrl(), zipPath, kDownloadTimeoutSeconds, {}, kMaxZipBytes).ok) {
        error = "Failed to download srtm data";
        return false;
    }
    // The zip is only the way the tile travels: it goes whatever happens next, so a
    // reply that is no tile is never kept and the next load asks the server again.
    struct RemoveZip {
        QString path;
        ~RemoveZip() { QFile::remove(path); }
    } removeZip{QString::fromStdString(zipPath)};
    ZipReader zip;
    ZipEntryInfo info;
    if (!openSingleEntry(zip, zipPath, info, error))
        return false;
    // The announced size is checked before anything is written to the tile's path.
    if (info.uncompressedSize != std::uint64_t(kFileSize)) {
        error = "Invalid data storage";
        return false;
    }
    if (zip.extractToFile(0, target) != ZipResult::Ok) {
        error = std::string("Error extracting archive data: ") + zip.lastResultText();
        return false;
    }
    zip.close();
    // The entry's true length, not only the one its directory announced.
    if (QFileInfo(QString::fromStdString(target)).size() != kFileSize) {
        // The wrong-sized file is removed, so the next Build finds no tile there and downloads it
        // again.
        QFile::remove(QString::fromStdString(target));
        error = "Invalid data storage";
        return false;
    }
    return true;
}

bool SrtmTile::Read()
{
    const std::string path = LocalPath();
    if (path.empty()) {
        // Folder is called again only to put the reason into error.
        Folder(&error);
        return false;
    }
    return ReadFile(path);
}

bool SrtmTile::ReadFile(const std::string &path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        error = "Cannot open \n" + path;
        return false;
    }
    const qint64 size = file.size();
    if (size != kFileSize) {
        error = printf2("Incorrect file size %ld ", long(size), path);
        return false;
    }
    std::vector<std::int16_t> values(std::size_t(kSide) * kSide);
    // Raw bytes go straight into the int16 vector, and the order is swapped in place below.
    const qint64 read = file.read(reinterpret_cast<char *>(values.data()), kFileSize);
    if (read != kFileSize) {
        error = printf2("Failed to read %ld ", long(read < 0 ? 0 : read), path);
        return false;
    }
    const auto *bytes = reinterpret_cast<const unsigned char *>(values.data());
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = std::int16_t(std::uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]));
    samples = std::move(values);
    return true;
}

} // namespace velm

#include "overlays/tracks/TrackFiles.h"

#include "model/VelmDoc.h"
#include "model/ZipArchive.h"
#include "overlays/tracks/GpxReader.h"
#include "overlays/tracks/KmlReader.h"
#include "platform/AppPaths.h"
#include "platform/DisplaySettings.h"
#include "platform/UserPrompt.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamReader>

#include <tinyxml.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace velm {

namespace {

QString q(const std::string &s) { return QString::fromStdString(s); }

// The largest KML an archive may unpack to: far more than any track, and still
// a size that fits in memory.
constexpr std::uint64_t kMaxKmzEntryBytes = std::uint64_t(256) << 20;

// A failure of the archive layer, naming the archive: several files may be loaded
// at once.
std::string archiveMessage(const std::string &path, const std::string &text)
{
    return "Cannot open '" + path + "' - " + text;
}

// Reads the single entry of a KMZ archive into `kml`, whatever the entry is called.
// The entry stays in memory: no file is shared with another load running at the
// same time, in this process or another. False after a message on failure.
bool readKmz(const std::string &path, std::string &kml, UserPrompt &prompt)
{
    ZipReader zip;
    ZipEntryInfo entry;
    std::string message;
    if (!openSingleEntry(zip, path, entry, message)) {
        prompt.warn(archiveMessage(path, message));
        return false;
    }
    if (zip.extract(0, kml, kMaxKmzEntryBytes) != ZipResult::Ok) {
        prompt.warn(archiveMessage(path, std::string("Error extracting archive data: ") + zip.lastResultText()));
        return false;
    }
    return true;
}

// A reader of the format whose root element is `root` (the root decides, whatever
// the extension); null for other roots. Each load has readers of its own, so that
// loads may run on several threads at once.
std::unique_ptr<TrackReader> readerForRoot(QStringView root)
{
    static const struct {
        const char16_t *root;
        std::unique_ptr<TrackReader> (*make)();
    } readers[] = {
        {u"gpx", [] { return std::unique_ptr<TrackReader>(new GpxReader); }},
        {u"kml", [] { return std::unique_ptr<TrackReader>(new KmlReader); }},
    };
    for (const auto &r : readers)
        if (root == QStringView(r.root))
            return r.make();
    return nullptr;
}

} // namespace

bool LoadTrackFile(TrackFile &file, const std::string &path, UserPrompt &prompt)
{
    file.path = path;
    std::string kml; // the unpacked entry of a KMZ
    QFile in(q(path));
    QBuffer unpacked;
    QIODevice *source = &in;
    if (QFileInfo(q(path)).suffix().compare("kmz", Qt::CaseInsensitive) == 0) {
        if (!readKmz(path, kml, prompt))
            return false;
        unpacked.setData(QByteArray::fromRawData(kml.data(), qsizetype(kml.size())));
        source = &unpacked;
    }
    if (!source->open(QIODevice::ReadOnly)) {
        prompt.warn("Cannot open '" + path + "'");
        return false;
    }
    // The file is read as it streams by; what a reader found is kept only when the
    // whole file turns out to be well-formed.
    QXmlStreamReader xml(source);
    TrackFile read;
    read.path = path;
    if (xml.readNextStartElement()) {
        const std::unique_ptr<TrackReader> reader = readerForRoot(xml.name());
        if (!reader) {
            prompt.warn("Cannot open '" + path + "' - file file format not supported");
            return false;
        }
        reader->read(xml, read);
        while (!xml.atEnd() && !xml.hasError())
            xml.readNext(); // the rest must be well-formed too
    }
    if (xml.hasError()) {
        prompt.warn("Cannot load '" + path + "' - " + xml.errorString().toStdString());
        return false;
    }
    file = std::move(read);
    return true;
}

bool AddTrackFile(CVelmDoc &doc, const std::string &path, UserPrompt &prompt,
                  const std::function<void()> &viewOptionsChanged)
{
    const QString wanted = q(path);
    for (const auto &f : doc.trackFileList())
        if (q(f->path).compare(wanted, Qt::CaseInsensitive) == 0) {
            prompt.warn("File " + path + " already added");
            return false;
        }

    auto file = std::make_shared<TrackFile>();
    if (!LoadTrackFile(*file, path, prompt))
        return false;

    // Waypoints do not count: a file is wanted when one of its tracks crosses the picture.
    bool onPicture = false;
    for (const auto &track : file->tracks) {
        for (const TrackPoint &p : track->points) {
            bool inside = false;
            doc.GeoToPictureInside({p.latitude, p.longitude}, &inside);
            if (inside) {
                onPicture = true;
                break;
            }
        }
        if (onPicture)
            break;
    }
    if (!onPicture &&
        prompt.ask("There are no tracks from file " + path + " on current map, would you like add this file anyway?") !=
            UserPrompt::Answer::Yes)
        return false;

    doc.AppendTrackFile(std::move(file));
    displaySettings().showTracks = 1;
    if (viewOptionsChanged)
        viewOptionsChanged();
    return true;
}

std::string TracksFolder(UserPrompt &prompt)
{
    const QString base = appDataFolder("Quenlar Maps");
    if (base.isEmpty()) {
        prompt.warn("Cannot locate personal folder");
        return {};
    }
    const QString folder = QDir(base).filePath("Tracks");
    if (!QDir().mkpath(folder)) {
        prompt.warn("Cannot locate personal folder");
        return {};
    }
    return folder.toStdString();
}

bool SaveTracksSettings(const TrackFileList &files, const std::string &mapId, UserPrompt &prompt)
{
    if (mapId.empty())
        return true;
    // The ID names a folder: anything that could leave the tracks folder is refused.
    for (char c : mapId)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'))
            return false;
    const std::string tracks = TracksFolder(prompt);
    if (tracks.empty())
        return false;
    const QString folder = QDir(q(tracks)).filePath(q(mapId));
    if (!QDir().mkpath(folder))
        return false;
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();

    TiXmlElement root("files");
    for (const auto &file : files) {
        const QFileInfo info(q(file->path));
        if (canonicalFolder.isEmpty() || !info.canonicalFilePath().startsWith(canonicalFolder + '/'))
            continue;
        for (size_t i = 0; i < file->tracks.size(); ++i) {
            TiXmlElement entry("file");
            entry.SetAttribute("name", info.fileName().toUtf8().constData());
            entry.SetAttribute("index", int(i));
            entry.SetAttribute("use", int(file->tracks[i]->use));
            root.InsertEndChild(entry);
        }
    }
    TiXmlPrinter printer;
    printer.SetIndent("    ");
    printer.SetLineBreak("\n");
    root.Accept(&printer);

    QSaveFile out(QDir(folder).filePath("settings.xml"));
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(printer.CStr(), qint64(printer.Size()));
    return out.commit();
}

} // namespace velm

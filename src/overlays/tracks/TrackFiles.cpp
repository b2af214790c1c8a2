#include "overlays/tracks/TrackFiles.h"

#include "model/VelmDoc.h"
#include "model/ZipArchive.h"
#include "overlays/tracks/GpxReader.h"
#include "overlays/tracks/KmlReader.h"
#include "platform/AppPaths.h"
#include "platform/DisplaySettings.h"
#include "platform/UserPrompt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamReader>

#include <tinyxml.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace velm {

namespace {

QString q(const std::string &s) { return QString::fromStdString(s); }

// Unpacks the single entry of a KMZ archive to "tmp.kml" in the data folder "Velm"
// and gives that file's path; empty after a message on failure.
std::string unpackKmz(const std::string &path, UserPrompt &prompt)
{
    ZipReader zip;
    ZipEntryInfo entry;
    std::string message;
    if (!openSingleEntry(zip, path, entry, message)) {
        prompt.warn(message);
        return {};
    }
    const QString folder = appDataFolder("Velm");
    if (folder.isEmpty()) {
        prompt.warn(std::string("Error extracting archive data: ") + zipResultText(ZipResult::NoFile));
        return {};
    }
    // Whatever the entry is called, it is read as the KML of the archive.
    const std::string target = QDir(folder).filePath("tmp.kml").toStdString();
    if (zip.extractToFile(0, target) != ZipResult::Ok) {
        prompt.warn(std::string("Error extracting archive data: ") + zip.lastResultText());
        return {};
    }
    return target;
}

} // namespace

namespace {

// The readers by root element name; the root decides, whatever the extension.
TrackReader *readerForRoot(QStringView root)
{
    static GpxReader gpx;
    static KmlReader kml;
    static const struct {
        const char16_t *root;
        TrackReader *reader;
    } readers[] = {{u"gpx", &gpx}, {u"kml", &kml}};
    for (const auto &r : readers)
        if (root == QStringView(r.root))
            return r.reader;
    return nullptr;
}

} // namespace

bool LoadTrackFile(TrackFile &file, const std::string &path, UserPrompt &prompt)
{
    file.path = path;
    std::string source = path;
    if (QFileInfo(q(path)).suffix().compare("kmz", Qt::CaseInsensitive) == 0) {
        source = unpackKmz(path, prompt);
        if (source.empty())
            return false;
    }

    QFile in(q(source));
    if (!in.open(QIODevice::ReadOnly)) {
        prompt.warn("Cannot open '" + path + "'");
        return false;
    }
    // The file is read as it streams by; what a reader found is kept only when the
    // whole file turns out to be well-formed.
    QXmlStreamReader xml(&in);
    TrackFile read;
    read.path = path;
    if (xml.readNextStartElement()) {
        TrackReader *reader = readerForRoot(xml.name());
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

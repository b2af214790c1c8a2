#include "overlays/places/PlacesService.h"

#include "platform/AppPaths.h"
#include "platform/Deployment.h"
#include "platform/HttpExchange.h"
#include "platform/SafeFile.h"
#include "platform/UserPrompt.h"
#include "platform/XmlLimits.h"
#include "server/ServerSettings.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryFile>
#include <QUrl>

#include <tinyxml.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace velm {

namespace {

// A reply of the service (at most 20 places, or one place's details) takes a few
// kilobytes; anything larger than this is not one.
constexpr qint64 kMaxReplyBytes = qint64(4) << 20;
// A place's icon is a small picture.
constexpr qint64 kMaxIconBytes = qint64(1) << 20;
const char *const kReplyPart = "google";
// The address part of the service's links to a place's own web site.
const char *const kLocalUrlPrefix = "/local_url?q=";

// A place's page larger than this is not read for its web site.
constexpr qint64 kMaxPageBytes = qint64(8) << 20;

int timeoutSeconds()
{
    return serverSettings().timeoutSeconds;
}

std::string escaped(const std::string &text)
{
    return QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString();
}

// A name from outside that becomes part of a file name: no folder separators, no
// parent references, no control characters.
std::string safeNamePart(const std::string &text)
{
    std::string out;
    for (unsigned char c : text)
        out += (c < 0x20 || c == 0x7f || c == '/' || c == '\\') ? '_' : char(c);
    for (size_t at = out.find(".."); at != std::string::npos; at = out.find("..", at))
        out.replace(at, 2, "__");
    return out;
}

std::string replyFile(const std::string &folder, const std::string &first)
{
    return folder + "/" + safeNamePart(first) + "." + kReplyPart + ".xml";
}

// Downloads `url` into a new file of this download alone in `folder` and gives its
// bytes; a body longer than `maxBytes` fails the download and leaves no file. The file
// is removed afterwards or, when `keepAs` is given, takes that name. Searches run at
// the same time, in this process or another (the desktop program and velm), so no
// download may read a file another one writes.
bool downloadOwnFile(const std::string &url, const QString &folder, qint64 maxBytes, QByteArray &bytes,
                     const QString &keepAs = {})
{
    QTemporaryFile file(QDir(folder).filePath("download-XXXXXX.part"));
    if (!file.open())
        return false;
    file.close();
    const std::string path = file.fileName().toStdString();
    if (!downloadToFile(url, path, timeoutSeconds(), {}, maxBytes).ok)
        return false;
    QFile in(file.fileName());
    if (!in.open(QIODevice::ReadOnly))
        return false;
    bytes = in.read(maxBytes);
    in.close();
    if (!keepAs.isEmpty()) {
        // Replaces an older copy at once; the temporary file is gone then.
        std::error_code ignored;
        std::filesystem::rename(path, keepAs.toStdString(), ignored);
    }
    return true;
}

// Downloads an icon to `path`, kept only when it is a picture of at most
// kMaxIconBytes: anything else would stand there for good, since an icon that is
// there is never fetched again.
bool downloadIcon(const std::string &url, const std::string &path)
{
    if (!downloadToFile(url, path, timeoutSeconds(), {}, kMaxIconBytes).ok)
        return false;
    const QString file = QString::fromStdString(path);
    if (QImageReader(file).canRead())
        return true;
    QFile::remove(file);
    return false;
}

HttpResult exchange(const std::string &verb, const std::string &path, const std::string &body)
{
    const Deployment &d = deployment();
    HttpRequest request;
    request.scheme = d.placesScheme;
    request.host = d.placesHost;
    request.port = d.placesPort;
    request.verb = verb;
    request.target = "/" + path;
    request.body = body;
    request.timeoutSeconds = timeoutSeconds();
    request.maxBodyBytes = kMaxReplyBytes;
    return HttpExchange::perform(request);
}

// Appends one exchange to "places.log" (only when the data folder can be had).
void logExchange(const std::string &path, const std::string &requestText, const HttpResult &result,
                 const std::string &error)
{
    const QString folder = appDataFolder("Velm");
    if (folder.isEmpty())
        return;
    QFile log(QDir(folder).filePath("places.log"));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    std::string text = withoutKey(path) + "\n" + withoutKey(requestText) + "\n" + withoutKey(result.body) + "\n";
    if (!error.empty())
        text += "error:" + error + "\n";
    text += "\n";
    log.write(text.data(), qint64(text.size()));
}

// The checks shared by the replies of add and delete; on success `root` is the reply.
bool checkReply(const HttpResult &result, TiXmlDocument &xml, const char *rootName, const TiXmlElement *&root,
                std::string &error)
{
    if (!ParseXmlText(xml, result.body)) {
        error = "Bad server response, invalid XML";
        return false;
    }
    root = xml.FirstChildElement(rootName);
    if (!root) {
        error = std::string("No ") + rootName + " element";
        return false;
    }
    const TiXmlElement *status = root->FirstChildElement("status");
    if (!status) {
        error = "No status element";
        return false;
    }
    const std::string value = status->GetText() ? status->GetText() : "";
    if (value != "OK") {
        error = "Bad status - " + value;
        return false;
    }
    return true;
}

// The search itself; an error text, empty on success.
std::string searchPlaces(PlaceRequest &request, const std::string &cacheName, long radius, const std::string &name,
                         double lon, double lat)
{
    request.radius = radius;
    request.lon = lon;
    request.lat = lat;
    const std::string folder = placesFolder();
    const std::string failure = std::string("Cannot load places from ") + kReplyPart;
    if (folder.empty())
        return failure;
    char location[128];
    std::snprintf(location, sizeof location, "location=%.7f,%.7f&radius=%ld&sensor=false&key=", lat, lon, radius);
    std::string url = placesServiceBase() + "/maps/api/place/search/xml?" + location + escaped(deployment().placesKey);
    if (!name.empty())
        url += "&name=" + escaped(name);

    QByteArray bytes;
    if (!downloadOwnFile(url, QString::fromStdString(folder), kMaxReplyBytes, bytes))
        return failure;
    TiXmlDocument xml;
    if (!ParseXmlText(xml, bytes.constData()))
        return "Cannot load Google places - file corrupted";
    const TiXmlElement *root = xml.FirstChildElement("PlaceSearchResponse");
    if (!root)
        return "Cannot load places - XML corrupted - no root node";
    const TiXmlElement *status = root->FirstChildElement("status");
    if (!status)
        return "Cannot load places - XML corrupted - no status node";
    const std::string statusText = status->GetText() ? status->GetText() : "";
    if (statusText != "OK" && statusText != "ZERO_RESULTS")
        return "Bad status - " + statusText;

    int sequence = 0;
    for (const TiXmlElement *result = root->FirstChildElement("result"); result;
         result = result->NextSiblingElement("result")) {
        if (request.maxPlaces > 0 && int(request.places.size()) >= request.maxPlaces)
            break;
        auto place = std::make_shared<Place>();
        place->source = kReplyPart;
        place->sequence = sequence++;
        std::string error;
        if (!readPlace(*result, *place, error))
            return error;
        if (!place->iconUrl.empty())
            ++request.iconCount;
        // Of two places of one name, the one with a vicinity is kept.
        bool keep = true;
        for (auto it = request.places.begin(); it != request.places.end();) {
            const Place &old = *it->second;
            if (old.name == place->name && !place->vicinity.empty() && old.vicinity.empty()) {
                it = request.places.erase(it);
                continue;
            }
            if (old.name == place->name && place->vicinity.empty() && !old.vicinity.empty())
                keep = false;
            ++it;
        }
        if (keep)
            request.places[place->placeId] = place;
    }

    const std::string cacheFile = replyFile(folder, cacheName);
    if (!writeFileAtomically(cacheFile, std::string_view(bytes.constData(), size_t(bytes.size()))))
        return "Cannot copy file to " + cacheFile;

    for (const auto &entry : request.places) {
        const Place &place = *entry.second;
        if (place.iconUrl.empty() || !isWebAddress(QUrl(QString::fromStdString(place.iconUrl))))
            continue;
        const std::string icon = placeIconPath(place.iconUrl);
        if (icon.empty() || QFileInfo::exists(QString::fromStdString(icon)))
            continue;
        if (!downloadIcon(place.iconUrl, icon))
            return "Cannot load icon";
    }
    return {};
}

} // namespace

long searchRadiusFor(double metres)
{
    if (!(metres >= 0))
        return 0; // also not a number
    return long(std::trunc(std::min(metres, double(kLargestSearchRadius))));
}

std::string placesFolder()
{
    return appDataFolder("Velm/Places").toStdString();
}

std::string placeIconPath(const std::string &iconUrl)
{
    std::string name = iconUrl;
    if (const size_t end = name.find_first_of("?#"); end != std::string::npos)
        name.resize(end);
    if (const size_t slash = name.rfind('/'); slash != std::string::npos)
        name = name.substr(slash + 1);
    if (name.empty() || name.size() > 128 || name[0] == '.')
        return {};
    for (unsigned char c : name)
        if (!(std::isalnum(c) || c == '.' || c == '_' || c == '-'))
            return {};
    // A folder of their own: a name the service chooses never replaces a file of the
    // program's own in "Velm" (the local map index, the catalogue cache).
    const QString folder = appDataFolder("Velm/PlaceIcons");
    if (folder.isEmpty())
        return {};
    return QDir(folder).filePath(QString::fromStdString(name)).toStdString();
}

std::string placesServiceBase()
{
    const Deployment &d = deployment();
    std::string base = d.placesScheme + "://" + d.placesHost;
    const bool defaultPort = (d.placesScheme == "http" && d.placesPort == 80) ||
                             (d.placesScheme == "https" && d.placesPort == 443);
    if (!defaultPort)
        base += ":" + std::to_string(d.placesPort);
    return base;
}

std::string withoutKey(const std::string &text)
{
    std::string out = text;
    for (size_t at = out.find("key="); at != std::string::npos; at = out.find("key=", at)) {
        at += 4;
        size_t end = out.find_first_of("&\r\n \"'<", at);
        if (end == std::string::npos)
            end = out.size();
        out.replace(at, end - at, "(hidden)");
        at += 8;
    }
    return out;
}

bool Search(PlaceRequest &request, const std::string &cacheName, long radius, const std::string &name, double lon,
            double lat, UserPrompt &prompt)
{
    const std::string message = searchPlaces(request, cacheName, radius, name, lon, lat);
    if (message.empty())
        return true;
    prompt.warn(message);
    return false;
}

bool LoadDetails(Place &place, std::string &error)
{
    const std::string path = "maps/api/place/details/xml?sensor=false&reference=" + escaped(place.reference) +
                             "&key=" + escaped(deployment().placesKey);
    const HttpResult result = exchange("GET", path, {});
    if (!result.ok) {
        error = result.error;
        return false;
    }
    TiXmlDocument xml;
    const TiXmlElement *root = nullptr;
    if (!checkReply(result, xml, "PlaceDetailsResponse", root, error))
        return false;
    const TiXmlElement *details = root->FirstChildElement("result");
    if (!details) {
        error = "No result element";
        return false;
    }
    Place read = place;
    if (!readPlace(*details, read, error))
        return false;
    place = read;
    place.detailsLoaded = 1;
    return true;
}

bool AddPlace(Place &place, std::string &error)
{
    place.source = kReplyPart;
    place.radiusClass = 100;
    TiXmlDocument request;
    auto *root = new TiXmlElement("PlaceAddRequest");
    request.LinkEndChild(root);
    const auto add = [](TiXmlElement *parent, const char *name, const std::string &text) {
        auto *e = new TiXmlElement(name);
        e->LinkEndChild(new TiXmlText(text.c_str()));
        parent->LinkEndChild(e);
    };
    auto *location = new TiXmlElement("location");
    root->LinkEndChild(location);
    char number[64];
    std::snprintf(number, sizeof number, "%.6f", place.lat);
    add(location, "lat", number);
    std::snprintf(number, sizeof number, "%.6f", place.lon);
    add(location, "lng", number);
    add(root, "accuracy", "17");
    add(root, "name", place.name);
    if (!place.types.empty())
        add(root, "type", *place.types.begin());
    TiXmlPrinter printer;
    request.Accept(&printer);
    const std::string body = printer.CStr();

    const std::string path = "maps/api/place/add/xml?sensor=false&key=" + escaped(deployment().placesKey);
    const HttpResult result = exchange("POST", path, body);
    logExchange(path, body, result, result.ok ? std::string() : result.error);
    if (!result.ok) {
        error = result.error;
        return false;
    }
    TiXmlDocument xml;
    const TiXmlElement *reply = nullptr;
    if (!checkReply(result, xml, "PlaceAddResponse", reply, error))
        return false;
    const TiXmlElement *reference = reply->FirstChildElement("reference");
    const TiXmlElement *id = reply->FirstChildElement("id");
    place.reference = reference && reference->GetText() ? reference->GetText() : "";
    place.placeId = id && id->GetText() ? id->GetText() : "";
    place.detailsLoaded = 1;
    return true;
}

bool DeletePlace(const Place &place, std::string &error)
{
    // The reference is escaped like any text placed in XML.
    std::string escapedReference;
    TiXmlBase::EncodeString(place.reference, &escapedReference);
    const std::string body = "<PlaceDeleteRequest><reference>" + escapedReference + "</reference></PlaceDeleteRequest>";
    const std::string path = "maps/api/place/delete/xml?sensor=false&key=" + escaped(deployment().placesKey);
    const HttpResult result = exchange("POST", path, body);
    logExchange(path, body, result, result.ok ? std::string() : result.error);
    if (!result.ok) {
        error = result.error;
        return false;
    }
    TiXmlDocument xml;
    const TiXmlElement *reply = nullptr;
    return checkReply(result, xml, "PlaceDeleteResponse", reply, error);
}

void FindWebSite(Place &place, const std::string &fileName)
{
    if (place.url.empty() || !isWebAddress(QUrl(QString::fromStdString(place.url))))
        return;
    const QString kept = QString::fromStdString(fileName);
    QByteArray page;
    if (!downloadOwnFile(place.url, QFileInfo(kept).absolutePath(), kMaxPageBytes, page, kept))
        return;
    QBuffer file(&page);
    file.open(QIODevice::ReadOnly);
    while (!file.atEnd()) {
        const std::string line = file.readLine(1 << 20).toStdString();
        const size_t at = line.find(kLocalUrlPrefix);
        if (at == std::string::npos)
            continue;
        std::string rest = line.substr(at + std::strlen(kLocalUrlPrefix));
        if (const size_t amp = rest.find("&amp;"); amp != std::string::npos)
            rest.resize(amp);
        while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r'))
            rest.pop_back();
        place.website = rest;
        return;
    }
}

} // namespace velm

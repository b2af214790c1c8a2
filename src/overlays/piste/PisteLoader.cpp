#include "overlays/piste/PisteLoader.h"

#include "model/VelmDoc.h"
#include "overlays/piste/PisteData.h"
#include "platform/Deployment.h"
#include "platform/HttpExchange.h"
#include "platform/NumberText.h"
#include "server/ServerSettings.h"

#include <QBuffer>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamReader>

#include <algorithm>

namespace velm {

namespace {

constexpr double kSmallestSide = 0.25;
// An Overpass reply larger than this is not one of an area around a map: the runs and
// lifts of the largest ski areas take a few megabytes.
constexpr std::int64_t kMaxReplyBytes = std::int64_t(64) << 20;

void setError(std::string *error, const std::string &text)
{
    if (error)
        *error = text;
}

std::string boxText(double south, double north, double west, double east)
{
    return "<bbox-query s=\"" + formatFixed(south) + "\" n=\"" + formatFixed(north) + "\" w=\"" +
           formatFixed(west) + "\" e=\"" + formatFixed(east) + "\"/>";
}

// The text of the current element and of all elements inside it, read level by
// level: Qt's own reader of nested text calls itself per level, and a reply nested a
// few hundred thousand deep would overflow the stack.
QString elementText(QXmlStreamReader &xml)
{
    QString text;
    for (qint64 depth = 1; depth > 0 && !xml.atEnd();) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::Characters:
        case QXmlStreamReader::EntityReference:
            text += xml.text();
            break;
        default:
            break;
        }
    }
    return text;
}

// Whether a reply is an OpenStreetMap document that the service finished: a query
// that ran out of time or memory is answered with status 200 and a "remark" that
// starts with "runtime error", and keeping that would hide the area's ways for good.
bool isCompleteOsmReply(const std::string &body, std::string &why)
{
    QByteArray bytes = QByteArray::fromRawData(body.data(), qsizetype(body.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QXmlStreamReader xml(&buffer);
    if (!xml.readNextStartElement() || xml.name() != u"osm") {
        why = "The Overpass reply is not an OpenStreetMap document";
        return false;
    }
    while (xml.readNextStartElement()) {
        if (xml.name() == u"remark") {
            const QString remark = elementText(xml).trimmed();
            if (remark.startsWith("runtime error")) {
                why = "The Overpass service did not finish the query: " + remark.left(200).toStdString();
                return false;
            }
        } else {
            xml.skipCurrentElement();
        }
    }
    while (!xml.atEnd())
        xml.readNext();
    if (xml.hasError()) {
        why = "The Overpass reply is not an OpenStreetMap document";
        return false;
    }
    return true;
}

} // namespace

std::string PisteFilePath(const CVelmDoc &doc)
{
    if (doc.documentPath().empty())
        return {};
    return doc.documentPath() + ".osm";
}

GeoBounds PisteQueryBox(const GeoBounds &points)
{
    GeoBounds box = points;
    if (box.north - box.south < kSmallestSide) {
        const double middle = (box.north + box.south) / 2;
        box.south = middle - kSmallestSide / 2;
        box.north = middle + kSmallestSide / 2;
    }
    if (box.east - box.west < kSmallestSide) {
        const double middle = (box.east + box.west) / 2;
        box.west = middle - kSmallestSide / 2;
        box.east = middle + kSmallestSide / 2;
    }
    return box;
}

std::string PisteQueryBody(double south, double north, double west, double east)
{
    const std::string box = boxText(south, north, west, east);
    return "<osm-script><union><query type=\"way\">" + box + "<has-kv k=\"aerialway\"/></query><query type=\"way\">" +
           box +
           "<has-kv k=\"piste:type\"/></query></union><union><item /><recurse type=\"way-node\"/></union><print/>"
           "</osm-script>";
}

bool FetchPisteFile(double south, double north, double west, double east, const std::string &path,
                    const std::string &userAgent, int timeoutMilliseconds, std::string *error)
{
    // The reply goes to a temporary file beside the target, which takes the target's
    // name only when the whole reply is there: a failed or cut-off exchange leaves no
    // file behind that later loads would take for the area's pistes.
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) {
        setError(error, "Cannot create " + path + ": " + file.errorString().toStdString());
        return false;
    }
    const Deployment &d = deployment();
    HttpRequest request;
    request.scheme = d.overpassScheme;
    request.host = d.overpassHost;
    request.port = d.overpassPort;
    request.verb = "POST";
    request.target = "/api/interpreter";
    request.body = PisteQueryBody(south, north, west, east);
    request.headers.emplace_back("User-Agent", userAgent);
    request.timeoutSeconds = std::max(1, (timeoutMilliseconds + 999) / 1000);
    request.maxBodyBytes = kMaxReplyBytes;
    const HttpResult result = HttpExchange::perform(request);
    std::string why;
    if (!result.ok) {
        file.cancelWriting();
        setError(error, result.error);
        return false;
    }
    if (!isCompleteOsmReply(result.body, why)) {
        file.cancelWriting();
        setError(error, why);
        return false;
    }
    // Kept only when it can be read: a reply refused now would be refused by every
    // later load, which reads the kept file instead of asking the service again.
    {
        QByteArray bytes = QByteArray::fromRawData(result.body.data(), qsizetype(result.body.size()));
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        PisteData check;
        if (!ReadPisteData(buffer, check, &why)) {
            file.cancelWriting();
            setError(error, "The Overpass reply is refused: " + why);
            return false;
        }
    }
    if (file.write(result.body.data(), qint64(result.body.size())) != qint64(result.body.size()) || !file.commit()) {
        setError(error, "Cannot write " + path + ": " + file.errorString().toStdString());
        return false;
    }
    return true;
}

bool LoadPiste(CVelmDoc &doc, std::string *error)
{
    // Loading again replaces what an earlier load read.
    doc.pistes().clear();
    const std::string path = PisteFilePath(doc);
    if (path.empty()) {
        setError(error, "The map has no file yet: save it first");
        return false;
    }
    const GeoBounds points = doc.points().enabledBounds();
    if (points.empty) {
        setError(error, "The map has no enabled tie points");
        return false;
    }
    if (!QFileInfo::exists(QString::fromStdString(path))) {
        const GeoBounds box = PisteQueryBox(points);
        if (!FetchPisteFile(box.south, box.north, box.west, box.east, path, HttpExchange::kUserAgent,
                            serverSettings().timeoutSeconds * 1000, error))
            return false;
    }
    std::string why;
    if (!ReadPisteFile(path, doc.pistes(), &why)) {
        setError(error, "Cannot read the piste file " + path + ": " + why);
        return false;
    }
    doc.pistes().UpdatePicturePositions(doc);
    return true;
}

} // namespace velm

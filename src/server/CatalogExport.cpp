/*
 * Turns the server catalogue into export files. fetchGroups gets the catalogue through
 * fetchCatalog, and exportGroups sorts it and keeps the Active maps in one group. generateKml or
 * generateJson then builds one file per group with buildKml or buildJson and writes it with
 * writeFileAtomically, stopping at the first group that cannot be saved. The KML path writes each
 * map as a Placemark whose texts are stripped of characters XML cannot carry. The JSON path builds
 * a JavaScript assignment by concatenating strings and escapes every field for a string literal.
 * After saving, each JSON file can be handed to an uploader.
 */
#include "server/CatalogExport.h"

#include "platform/Deployment.h"
#include "platform/NumberText.h"
#include "platform/SafeFile.h"
#include "platform/UserPrompt.h"
#include "server/MapCatalogCache.h"
#include "server/VelmUpload.h"

#include <QFileInfo>
#include <QUrl>
#include <QXmlStreamWriter>

#include <algorithm>
#include <set>

namespace velm {

namespace {

// The default namespace put on the root kml element; no element below carries a prefix, so all of
// them inherit it.
constexpr const char *kKmlNamespace = "http://www.opengis.net/kml/2.2";

// Words are separated by commas and blanks; empty pieces are no words.
void addWords(std::set<QString> &words, const QString &text)
{
    // `start` marks where the current word begins, and the loop runs one step past the end so the
    // last word is flushed without a trailing separator. Example: "a,,b " inserts "a" at i=1,
    // skips the empty piece at i=2, inserts "b" at i=4, and has nothing left at i=5.
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != u',' && text[i] != u' ')
            continue;
        if (i > start)
            words.insert(text.mid(start, i - start));
        start = i + 1;
    }
}

// The set is ordered by QString's operator<, so the words come out in ascending order with exactly
// one blank between them; an empty set gives an empty string.
QString joinWords(const std::set<QString> &words)
{
    QString joined;
    for (const QString &w : words) {
        if (!joined.isEmpty())
            joined += u' ';
        joined += w;
    }
    return joined;
}

// XML 1.0 cannot carry most control characters, not even as references; a name that
// holds one would make the whole file unreadable, so they are left out.
QString xmlText(const QString &text)
{
    QString clean;
    clean.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // Tab, line feed and carriage return are the only C0 controls that XML 1.0 allows, and
        // U+FFFE and U+FFFF are excluded characters as well; everything else passes unchanged.
        if ((u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || u == 0xFFFE || u == 0xFFFF)
            continue;
        clean += c;
    }
    return clean;
}

// What the QR code under each balloon holds: the app's link to the map, percent-encoded,
// ending in the placeholder of the map's ID.
QString balloonTemplate()
{
    // The app link prefix is percent-encoded as a whole, so its ':', '/', '?' and '=' become %XX
    // escapes and the link travels as the single value of the QR service's d parameter. The map ID
    // follows as the $[id] entity, which is added after the encoding.
    const Deployment &d = deployment();
    const QByteArray appLink =
        QUrl::toPercentEncoding(QString::fromStdString(d.appLinkScheme) + QStringLiteral("://app/?map="));
    const QString qrCode = QString::fromStdString(d.qrCodeService) + QStringLiteral("img.php?s=3&d=") +
                           QString::fromLatin1(appLink) + QStringLiteral("$[id]");
    // $[name], $[description], $[thumbUrl] and $[id] are KML balloon entities. For each placemark
    // they are replaced by its name, its description and the Data entries of the same name that
    // writePlacemark writes.
    return QStringLiteral("<b><font size=\"+1\">$[name]</font></b><br/>$[description]<br/>"
                          "<img src=\"$[thumbUrl]\" width=\"96\" height=\"96\" "
                          "style=\"border:1px solid gray;margin-top:8px\"/>&nbsp;&nbsp;&nbsp;"
                          "<img src=\"") +
           qrCode + QStringLiteral("\" width=\"93\" height=\"93\"/>");
}

// One Data entry of a placemark's ExtendedData. The name is always a fixed ASCII literal, hence
// fromLatin1; only the value goes through xmlText.
void writeData(QXmlStreamWriter &xml, const char *name, const QString &value)
{
    xml.writeStartElement(QStringLiteral("Data"));
    xml.writeAttribute(QStringLiteral("name"), QString::fromLatin1(name));
    xml.writeTextElement(QStringLiteral("value"), xmlText(value));
    xml.writeEndElement();
}

void writePlacemark(QXmlStreamWriter &xml, const MapInfo &map)
{
    xml.writeStartElement(QStringLiteral("Placemark"));
    xml.writeTextElement(QStringLiteral("name"), xmlText(map.name));
    xml.writeTextElement(QStringLiteral("description"), xmlText(map.description));
    xml.writeStartElement(QStringLiteral("ExtendedData"));
    writeData(xml, "thumbUrl", map.thumbnailUrl);
    writeData(xml, "id", map.id);
    writeData(xml, "keywords", kmlKeywordWords(map));
    xml.writeEndElement();
    // Every placemark refers to the single shared Style with id "map" that buildKml writes, which
    // holds the pin icon and the balloon template.
    xml.writeTextElement(QStringLiteral("styleUrl"), QStringLiteral("#map"));
    xml.writeStartElement(QStringLiteral("Point"));
    // KML orders a point as longitude, latitude, altitude, and the altitude is always 0 here.
    const std::string coordinates = formatFixed(map.longitude) + "," + formatFixed(map.latitude) + ",0";
    xml.writeTextElement(QStringLiteral("coordinates"), QString::fromStdString(coordinates));
    xml.writeEndElement();
    xml.writeEndElement();
}

// The thumbnail address goes into the list as it is; only what would end its string
// literal early (a quotation mark, a backslash, a line break) is escaped, so that a
// stored address can never put code into the pages that load the list.
QString jsonStringSafe(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // The backslash goes out first and the character itself follows through the else branch,
        // so `"` becomes `\"` and `\` becomes `\\`.
        if (u == u'"' || u == u'\\')
            out += u'\\';
        if (u < 0x20 || u == 0x2028 || u == 0x2029)
            out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// Map IDs are decimal numbers and go into the list unquoted; anything else is written
// as a string so that it stays data.
QString jsonId(const QString &id)
{
    // Example: "1234" is written bare as 1234, while "12a" becomes "12a" in quotes and an empty ID
    // becomes "".
    const bool digits = !id.isEmpty() && std::all_of(id.begin(), id.end(), [](QChar c) {
        return c >= u'0' && c <= u'9';
    });
    return digits ? id : u'"' + jsonEscape(id) + u'"';
}

// On failure the user is warned with the file name and the reason writeFileAtomically gave, and
// the false result makes the caller stop before any later group.
bool saveGroupFile(const std::string &file, const QByteArray &bytes, UserPrompt &prompt)
{
    std::string error;
    if (writeFileAtomically(file, std::string_view(bytes.constData(), size_t(bytes.size())), &error))
        return true;
    prompt.warn("Cannot save '" + file + "' - " + error);
    return false;
}

// Passing false to fetchCatalog means the cached catalogue is loaded rather than cleared before
// the server is asked. On failure `groups` is left untouched.
bool fetchGroups(UserPrompt &prompt, std::vector<ExportGroup> &groups)
{
    std::vector<MapInfo> catalogue;
    if (!fetchCatalog(false, catalogue, prompt))
        return false;
    groups = exportGroups(std::move(catalogue));
    return true;
}

} // namespace

// The catalogue is taken by value, so sorting it and moving maps out of it leave the caller's
// vector alone.
std::vector<ExportGroup> exportGroups(std::vector<MapInfo> catalogue)
{
    std::stable_sort(catalogue.begin(), catalogue.end(), [](const MapInfo &a, const MapInfo &b) {
        if (const int c = a.name.compare(b.name, Qt::CaseInsensitive); c != 0)
            return c < 0;
        return a.description.compare(b.description, Qt::CaseInsensitive) < 0;
    });
    ExportGroup all{QStringLiteral("all"), {}};
    // Maps in any state other than MapStateActive are dropped here, so they appear in neither
    // export.
    for (MapInfo &map : catalogue)
        if (map.state == MapStateActive)
            all.maps.push_back(std::move(map));
    std::vector<ExportGroup> groups;
    groups.push_back(std::move(all));
    return groups;
}

// A dot starts an extension only when it comes after the last slash, so a dot in a folder name is
// kept. With group "all" and ".kml": "/out/maps.kml" gives "/out/maps_all.kml", "/out.d/maps"
// gives "/out.d/maps_all.kml", and "/out/.hidden" gives "/out/_all.kml".
std::string groupFilePath(const std::string &chosenPath, const QString &group, const std::string &extension)
{
    std::string base = chosenPath;
    const size_t slash = base.find_last_of('/');
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        base.erase(dot);
    return base + "_" + group.toStdString() + extension;
}

// Each text is lower-cased before it is split, so words that differ only in case fall into one set
// entry. The category is inserted whole rather than split, so a category text with several words
// stays one entry.
QString kmlKeywordWords(const MapInfo &map)
{
    std::set<QString> words;
    for (const QString &text : {map.name, map.description, map.keywords, map.continentText()})
        addWords(words, text.toLower());
    if (map.category != MapCategoryOther)
        words.insert(map.categoryText().toLower());
    return joinWords(words);
}

// The texts are escaped and split before any lower-casing, so "Alps" and "alps" remain two set
// entries and come out as "alps alps". continentText and categoryText go in unescaped.
QString jsonKeywordWords(const MapInfo &map)
{
    std::set<QString> words;
    for (const QString &text :
         {jsonEscape(map.name), jsonEscape(map.description), jsonEscape(map.keywords), map.continentText()})
        addWords(words, text);
    if (map.category != MapCategoryOther)
        words.insert(map.categoryText());
    return joinWords(words).toLower();
}

// Backslashes are replaced first; if they were replaced later, they would double the backslashes
// the other replacements add. Example: a"b\c becomes a\"b\\c. With "/" written as "\/", the
// escaped text never contains "</".
QString jsonEscape(const QString &text)
{
    QString s = text;
    s.replace(u'\\', QStringLiteral("\\\\"));
    s.replace(u'"', QStringLiteral("\\\""));
    s.replace(u'/', QStringLiteral("\\/"));
    s.replace(QChar(8), QStringLiteral("\\b"));
    s.replace(QChar(12), QStringLiteral("\\f"));
    s.replace(QChar(10), QStringLiteral("\\n"));
    s.replace(QChar(13), QStringLiteral("\\r"));
    s.replace(QChar(9), QStringLiteral("\\t"));
    return s;
}

QByteArray buildKml(const std::vector<MapInfo> &maps)
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    // Nested elements are indented by four spaces.
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(4);
    // There is no writeStartDocument call, so no XML declaration is written; QXmlStreamWriter
    // writes UTF-8 into the byte array.
    xml.writeStartElement(QStringLiteral("kml"));
    xml.writeAttribute(QStringLiteral("xmlns"), QString::fromLatin1(kKmlNamespace));
    xml.writeStartElement(QStringLiteral("Document"));

    xml.writeStartElement(QStringLiteral("Style"));
    xml.writeAttribute(QStringLiteral("id"), QStringLiteral("map"));
    xml.writeStartElement(QStringLiteral("IconStyle"));
    xml.writeStartElement(QStringLiteral("Icon"));
    xml.writeTextElement(QStringLiteral("href"), QString::fromStdString(deployment().pinPicture));
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeStartElement(QStringLiteral("BalloonStyle"));
    // The HTML as it is, readable in the file.
    xml.writeStartElement(QStringLiteral("text"));
    xml.writeCDATA(balloonTemplate());
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndElement();

    for (const MapInfo &map : maps)
        writePlacemark(xml, map);

    xml.writeEndElement();
    xml.writeEndElement();
    // Auto-formatting starts the first element on a new line; the file starts with it.
    while (bytes.startsWith('\n'))
        bytes.remove(0, 1);
    // One trailing line feed is ensured, since the root's end tag is written without one.
    if (!bytes.endsWith('\n'))
        bytes += '\n';
    return bytes;
}

QByteArray buildJson(const std::vector<MapInfo> &maps)
{
    // Because the text starts with `var data = `, the file is a JavaScript statement rather than a
    // bare JSON document. Each map becomes one line, and the closing "]}" stands alone on the last
    // line.
    QString text = QStringLiteral("var data = { \"maps\": [\n");
    for (const MapInfo &map : maps) {
        // Latitude comes before longitude here, the reverse of the KML coordinates. Name and
        // description go through jsonEscape and the thumbnail through jsonStringSafe, while the
        // keywords come already escaped from jsonKeywordWords.
        text += QStringLiteral("{\"lat\": ") + QString::fromStdString(formatFixed(map.latitude)) +
                QStringLiteral(", \"lon\": ") + QString::fromStdString(formatFixed(map.longitude)) +
                QStringLiteral(", \"id\": ") + jsonId(map.id) + QStringLiteral(", \"name\": \"") +
                jsonEscape(map.name) + QStringLiteral("\", \"descr\": \"") + jsonEscape(map.description) +
                QStringLiteral("\", \"thumb\": \"") + jsonStringSafe(map.thumbnailUrl) +
                QStringLiteral("\", \"keywords\": \"") + jsonKeywordWords(map) + QStringLiteral("\" },\n");
    }
    text += QStringLiteral("]}");
    // Written the way a text-mode file is: every line feed becomes CR LF.
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

// Groups are written in order. A failed save returns false at once, and the files of earlier
// groups stay on disk and in `written`.
bool generateKml(const std::string &path, UserPrompt &prompt, std::vector<std::string> *written)
{
    std::vector<ExportGroup> groups;
    if (!fetchGroups(prompt, groups))
        return false;
    for (const ExportGroup &group : groups) {
        const std::string file = groupFilePath(path, group.name, ".kml");
        if (!saveGroupFile(file, buildKml(group.maps), prompt))
            return false;
        if (written)
            written->push_back(file);
    }
    return true;
}

bool generateJson(const std::string &path, CVelmUpload *uploader, UserPrompt &prompt,
                  std::vector<std::string> *written)
{
    std::vector<ExportGroup> groups;
    if (!fetchGroups(prompt, groups))
        return false;
    for (const ExportGroup &group : groups) {
        const std::string file = groupFilePath(path, group.name, ".json");
        if (!saveGroupFile(file, buildJson(group.maps), prompt))
            return false;
        if (written)
            written->push_back(file);
        if (uploader) {
            // Only the file name goes to the server, under "maps/"; for example,
            // "/out/maps_all.json" is uploaded as "maps/maps_all.json".
            const std::string name = QFileInfo(QString::fromStdString(file)).fileName().toStdString();
            // The list on the web site is refreshed on a best-effort basis: the file
            // written here stays either way.
            uploader->Upload("maps/" + name, file, name);
        }
    }
    return true;
}

bool generateKml(const std::string &path, UserPrompt &prompt)
{
    return generateKml(path, prompt, nullptr);
}

bool generateJson(const std::string &path, bool upload, UserPrompt &prompt)
{
    if (!upload)
        return generateJson(path, nullptr, prompt, nullptr);
    // The HTTP uploader exists only for this call, and every group's upload goes through this one
    // instance.
    CVelmHttpUpload uploader;
    return generateJson(path, &uploader, prompt, nullptr);
}

} // namespace velm

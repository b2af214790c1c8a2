#pragma once
// The server catalogue's Active maps written for others: a KML file for map viewers
// and a JavaScript list for web pages. Each group of maps ("all") goes to the chosen
// path without its extension + "_" + group + the extension.

#include "server/MapInfo.h"

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

namespace velm {

class CVelmUpload;
class UserPrompt;

// Writes the KML files; false (message shown) when the catalogue cannot be fetched
// or a file cannot be written.
bool generateKml(const std::string &path, UserPrompt &prompt);
// Writes the JSON lists, and with `upload` sends each to the upload host as
// "maps/" + its file name.
bool generateJson(const std::string &path, bool upload, UserPrompt &prompt);

// The same exports with the written files reported in `written` (in group order) and,
// for the JSON lists, the upload done through `uploader` when it is given.
bool generateKml(const std::string &path, UserPrompt &prompt, std::vector<std::string> *written);
bool generateJson(const std::string &path, CVelmUpload *uploader, UserPrompt &prompt,
                  std::vector<std::string> *written);

// One named group of maps and the maps it exports, in export order.
struct ExportGroup {
    QString name;
    std::vector<MapInfo> maps;
};

// Sorts the catalogue by name, then description, both ignoring case (maps equal in
// both keep their catalogue order), and puts every Active map in the group "all".
std::vector<ExportGroup> exportGroups(std::vector<MapInfo> catalogue);

// The chosen path without its extension, "_", the group and the extension (".kml").
std::string groupFilePath(const std::string &chosenPath, const QString &group, const std::string &extension);

// The distinct words of a map for the KML file: the words of the lower-cased name,
// description, keywords and continent, plus the lower-cased category unless it is
// Other; in ascending code-unit order, joined with blanks.
QString kmlKeywordWords(const MapInfo &map);
// The same for the JSON list, made from the escaped texts; the words are ordered
// before the joined text is turned to lower case.
QString jsonKeywordWords(const MapInfo &map);
// Backslash, double quotation mark, slash, backspace, form feed, line feed, carriage
// return and tab written with a backslash, for a JavaScript string literal.
QString jsonEscape(const QString &text);

// The whole KML document of one group (UTF-8, no XML declaration).
QByteArray buildKml(const std::vector<MapInfo> &maps);
// The whole JSON list of one group as it goes to the file: byte-order mark, CR LF
// line ends, the trailing comma after every map.
QByteArray buildJson(const std::vector<MapInfo> &maps);

} // namespace velm

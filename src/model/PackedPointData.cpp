/*
 * Moves a map's tie points between a TiePointSet and a password-protected archive with one entry.
 * Reading extracts the entry's text with a size cap, parses it as XML and passes the "document"
 * root to TiePointSet::readXml. Writing turns the set into text under a new "document" root and
 * adds that text as the archive's only entry, named after the archive file. Every failure returns
 * false and leaves the text to show in `message`.
 */
#include "model/PackedPointData.h"

#include "model/TiePointSet.h"
#include "model/ZipArchive.h"
#include "platform/XmlLimits.h"
#include "server/MapInfo.h"

#include <tinyxml.h>

#include <filesystem>

namespace velm {

namespace {

// A few hundred points take some tens of kilobytes; anything near this is not ours.
constexpr std::uint64_t kMaxDataSize = 64u << 20;

// The archive's only entry: the file name of the archive followed by ".data".
std::string entryName(const std::string &emapPath)
{
    // Only the file name counts, not the folder: for "maps/N.emap" the entry is "N.emap.data".
    return std::filesystem::path(emapPath).filename().string() + ".data";
}

// Takes the one entry's text out of the archive, or says why not.
bool readEntryText(const std::string &emapPath, const std::string &password, std::string &text,
                   std::string &message)
{
    ZipReader reader;
    ZipEntryInfo entry;
    if (!openSingleEntry(reader, emapPath, entry, message, password))
        return false;
    // The entry is taken at index 0, with kMaxDataSize as the most text the extraction may give;
    // any result other than Ok becomes the message.
    if (reader.extract(0, text, kMaxDataSize) != ZipResult::Ok) {
        message = std::string("Error extracting archive data: ") + reader.lastResultText();
        return false;
    }
    reader.close();
    return true;
}

} // namespace

std::string packingPassword(const MapInfo &info, const std::string &suffix)
{
    // The first non-empty identifier wins. For example, an empty local ID and a server ID "123"
    // give "123" followed by the suffix. When all three are empty, the password is the suffix
    // alone.
    const QString &identifier = !info.localId.isEmpty() ? info.localId
                                : !info.id.isEmpty()    ? info.id
                                                        : info.hashCode;
    return identifier.toStdString() + suffix;
}

bool readPackedPointData(const std::string &emapPath, const std::string &password, TiePointSet &points,
                         int loggedInUserId, std::string &message)
{
    std::string text;
    if (!readEntryText(emapPath, password, text, message))
        return false;
    TiXmlDocument doc;
    if (!ParseXmlText(doc, text)) {
        message = "Cannot load '" + emapPath + "' - " + doc.ErrorDesc();
        return false;
    }
    const TiXmlElement *root = doc.FirstChildElement("document");
    if (!root) {
        message = "Cannot load data from '" + emapPath + "' - file corrupted (root missing)";
        return false;
    }
    // On a false return, readXml has added no point, so `points` is unchanged.
    if (std::string error; !points.readXml(*root, loggedInUserId, error)) {
        message = "Cannot load data from '" + emapPath + "' - " + error;
        return false;
    }
    return true;
}

bool writePackedPointData(const std::string &emapPath, const std::string &password,
                          const TiePointSet &points, int loggedInUserId, std::string &message)
{
    TiXmlDocument doc;
    TiXmlElement root("document");
    // `true` writes the "local" attribute. Every changed point gets `loggedInUserId` as its
    // "userid".
    points.writeXml(root, true, loggedInUserId);
    doc.InsertEndChild(root);
    TiXmlPrinter printer;
    doc.Accept(&printer);

    ZipWriter writer;
    if (writer.create(emapPath, password) != ZipResult::Ok) {
        message = std::string("Error saving archive: ") + writer.lastResultText();
        return false;
    }
    // The printed text is passed with its explicit size, so the whole buffer goes into the entry.
    if (writer.add(entryName(emapPath), std::string_view(printer.CStr(), printer.Size())) != ZipResult::Ok) {
        message = std::string("Error saving map data: ") + writer.lastResultText();
        return false;
    }
    // The result of close is checked as well, so a failure while closing still returns false.
    if (writer.close() != ZipResult::Ok) {
        message = std::string("Error closing map data: ") + writer.lastResultText();
        return false;
    }
    return true;
}

} // namespace velm

/*
 * Keeps an index from server map IDs to local document paths and stores it as a small XML file.
 * load replaces the in-memory entries with those read from the file, set and pathFor change and
 * look them up, and save writes them all back. Changes made with set are therefore lost unless
 * save is called. The file location is either given at construction or, when that is empty, looked
 * up through defaultFilePath on every call.
 */
#include "server/LocalMapIndex.h"

#include "platform/AppPaths.h"
#include "platform/SafeFile.h"
#include "platform/XmlLimits.h"

#include <tinyxml.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <string>

namespace velm {

namespace {

const char *const kFileName = "files.xml";

QString utf8Attribute(const TiXmlElement &e, const char *name)
{
    // A missing attribute becomes a null QString instead of an error, and callers test it with
    // isEmpty.
    const char *value = e.Attribute(name);
    return value ? QString::fromUtf8(value) : QString();
}

// Reads and parses the whole file; false when it cannot be read or is no XML.
bool parseFile(const QString &path, TiXmlDocument &xml)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    return ParseXmlText(xml, bytes.constData());
}

} // namespace

bool LocalMapIndex::CodeUnitLess::operator()(const QString &a, const QString &b) const
{
    // The raw UTF-16 arrays are compared element by element, so "B" (0x42) sorts before "a" (0x61)
    // and a prefix sorts before any longer string that starts with it.
    return std::lexicographical_compare(a.utf16(), a.utf16() + a.size(), b.utf16(), b.utf16() + b.size());
}

LocalMapIndex::LocalMapIndex(const QString &filePath)
    : m_filePath(filePath)
{
}

LocalMapIndex LocalMapIndex::inFolder(const QString &folder)
{
    return LocalMapIndex(QDir(folder).filePath(QString::fromLatin1(kFileName)));
}

QString LocalMapIndex::defaultFilePath()
{
    const QString folder = appDataFolder(QStringLiteral("Velm"));
    if (folder.isEmpty())
        return {};
    return QDir(folder).filePath(QString::fromLatin1(kFileName));
}

QString LocalMapIndex::filePath() const
{
    // An index built with the default constructor has an empty m_filePath, so it looks up the
    // default location each time.
    return m_filePath.isEmpty() ? defaultFilePath() : m_filePath;
}

void LocalMapIndex::load()
{
    // The entries are cleared before anything can fail, so every early return leaves an empty
    // index.
    m_entries.clear();
    const QString path = filePath();
    if (path.isEmpty())
        return;
    TiXmlDocument xml;
    if (!parseFile(path, xml))
        return;
    const TiXmlElement *root = xml.FirstChildElement("files");
    if (!root)
        return;
    for (const TiXmlElement *e = root->FirstChildElement("file"); e; e = e->NextSiblingElement("file")) {
        const QString mapId = utf8Attribute(*e, "mapid");
        const QString document = utf8Attribute(*e, "path");
        // A document that was moved or deleted is no longer worth offering.
        if (!mapId.isEmpty() && QFileInfo(document).isFile())
            m_entries[mapId] = document;
    }
}

bool LocalMapIndex::save(QString *error) const
{
    const QString path = filePath();
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("The application-data folder cannot be determined");
        return false;
    }
    // The root element printed on its own: the file has no XML declaration.
    TiXmlElement root("files");
    for (const auto &[mapId, document] : m_entries) {
        TiXmlElement file("file");
        // Both attributes are written as UTF-8 bytes, and TinyXML escapes characters such as & and
        // quotation marks in attribute values.
        file.SetAttribute("mapid", mapId.toUtf8().constData());
        file.SetAttribute("path", document.toUtf8().constData());
        root.InsertEndChild(file);
    }
    TiXmlPrinter printer;
    root.Accept(&printer);
    std::string reason;
    if (!writeFileAtomically(path.toStdString(), printer.Str(), &reason)) {
        if (error)
            *error = QString::fromStdString(reason);
        return false;
    }
    return true;
}

QString LocalMapIndex::pathFor(const QString &mapId) const
{
    const auto found = m_entries.find(mapId);
    return found == m_entries.end() ? QString() : found->second;
}

void LocalMapIndex::set(const QString &mapId, const QString &path)
{
    // Absolute, so that the entry names the same file from any working folder.
    m_entries[mapId] = path.isEmpty() ? path : QFileInfo(path).absoluteFilePath();
}

} // namespace velm

/*
 * Reads and writes the program's per-user settings through QSettings in the native format. Each
 * function opens its own QSettings through settings(), so the calls share nothing but the store
 * itself. Grouped values, the recent files and the server-maps integers, use beginGroup on that
 * local object, so the group never leaks into another call. readInt turns stored values that do
 * not convert into the caller's fallback. The recent-file list is kept as keys File1 to File8 and
 * is rewritten whole on every change.
 */
#include "platform/AppSettings.h"

#include "platform/Identity.h"

#include <QFileInfo>
#include <QSettings>

namespace velm {

namespace {

QSettings settings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Quenlar", "QuenlarU");
}

// A value that is present but not a number, such as "abc", makes toInt fail, so the fallback is
// returned rather than 0.
int readInt(QSettings &s, const char *key, int fallback)
{
    bool ok = false;
    const int v = s.value(key, fallback).toInt(&ok);
    return ok ? v : fallback;
}

} // namespace

void AppSettings::loadDisplaySettings(DisplaySettings &d)
{
    QSettings s = settings();
    d.pointFilter = 3;
    d.coordinateFormat = readInt(s, "LatLngFormat", 2);
    // Only the three formats exist; anything else stored reads as the default.
    if (d.coordinateFormat < 1 || d.coordinateFormat > 3)
        d.coordinateFormat = 2;
    d.showMesh = readInt(s, "ShowMesh", 0);
    d.showErrors = readInt(s, "ShowErrors", 0);
    d.userMarkSize = readInt(s, "UserMarkSize", 0);
    d.userMarkColor = readInt(s, "UserMarkColor", 0x00FF0500);
    d.autoWeights = readInt(s, "AutoWeights", 0);
    d.showUsers = d.showPlaces = d.showTracks = d.showElevation = d.showPiste = 0;
}

void AppSettings::storeDisplaySettings(const DisplaySettings &d)
{
    QSettings s = settings();
    s.setValue("ShowPoints", d.pointFilter);
    s.setValue("LatLngFormat", d.coordinateFormat);
    s.setValue("ShowMesh", d.showMesh);
    s.setValue("ShowErrors", d.showErrors);
    s.setValue("AutoWeights", d.autoWeights);
}

void AppSettings::storeUserMarkSettings(const DisplaySettings &d)
{
    QSettings s = settings();
    s.setValue("UserMarkSize", d.userMarkSize);
    s.setValue("UserMarkColor", d.userMarkColor);
}

void AppSettings::loadIdentity()
{
    QSettings s = settings();
    Identity &me = currentIdentity();
    me.userId = readInt(s, "UserId", 2);
    // readInt already gives 2 when the key is missing or not a number; a stored 0 is mapped to the
    // same value.
    if (me.userId == 0)
        me.userId = 2; // nobody
    me.email = s.value("UserEmail").toString().toStdString();
}

void AppSettings::storeIdentity()
{
    QSettings s = settings();
    const Identity &me = currentIdentity();
    s.setValue("UserId", me.userId);
    s.setValue("UserEmail", QString::fromStdString(me.email));
}

void AppSettings::storeUserId()
{
    settings().setValue("UserId", currentIdentity().userId);
}

QString AppSettings::lastBatchFolder()
{
    return settings().value("LastBatchFolder").toString();
}

void AppSettings::setLastBatchFolder(const QString &folder)
{
    settings().setValue("LastBatchFolder", folder);
}

int AppSettings::webMapType()
{
    return settings().value("WebMapType", 0).toInt();
}

void AppSettings::setWebMapType(int index)
{
    settings().setValue("WebMapType", index);
}

qint64 AppSettings::lastUpdatesCheck()
{
    return settings().value("LastUpdatesCheck", 0).toLongLong();
}

void AppSettings::setLastUpdatesCheck(qint64 ticks)
{
    settings().setValue("LastUpdatesCheck", ticks);
}

QString AppSettings::text(const char *key, const QString &fallback)
{
    return settings().value(key, fallback).toString();
}

void AppSettings::setText(const char *key, const QString &value)
{
    settings().setValue(key, value);
}

QStringList AppSettings::recentFiles()
{
    QSettings s = settings();
    s.beginGroup("Recent File List");
    QStringList files;
    // Keys File1 to File8 are read in order and empty or missing ones are skipped, so gaps close
    // up and the list can be shorter than kRecentFiles.
    for (int i = 1; i <= kRecentFiles; ++i) {
        const QString f = s.value(QString("File%1").arg(i)).toString();
        if (!f.isEmpty())
            files << f;
    }
    return files;
}

namespace {

void writeRecent(const QStringList &files)
{
    QSettings s = settings();
    s.beginGroup("Recent File List");
    for (int i = 1; i <= AppSettings::kRecentFiles; ++i) {
        const QString key = QString("File%1").arg(i);
        // Keys past the list's length are removed so that entries of a longer earlier list do not
        // come back on the next read: with 3 files, File1 to File3 are written and File4 to File8
        // removed.
        if (i <= files.size())
            s.setValue(key, files[i - 1]);
        else
            s.remove(key);
    }
}

} // namespace

namespace {

// Recent files are kept with absolute paths: the list is read again from other
// working folders. Server maps and the clipboard are names, not files.
QString keptRecentPath(const QString &path)
{
    // A relative path such as "maps/a.qmap" is resolved against the current working folder.
    if (path.isEmpty() || path.contains("map::") || path == "clipboard::")
        return path;
    return QFileInfo(path).absoluteFilePath();
}

} // namespace

void AppSettings::addRecentFile(const QString &typed)
{
    const QString path = keptRecentPath(typed);
    QStringList files = recentFiles();
    // Removing every equal entry before prepending moves a reopened file to the front instead of
    // listing it twice: [B, A, C] plus A gives [A, B, C]. Paths are compared after conversion, so
    // a file typed relatively matches its stored absolute form.
    files.removeAll(path);
    files.prepend(path);
    // Only one entry was added, so at most the oldest is dropped: a full list of 8 plus a new path
    // keeps the newest 8.
    while (files.size() > kRecentFiles)
        files.removeLast();
    writeRecent(files);
}

void AppSettings::removeRecentFile(const QString &typed)
{
    // The same conversion as in addRecentFile, so the path matches the form in which it was
    // stored.
    const QString path = keptRecentPath(typed);
    QStringList files = recentFiles();
    files.removeAll(path);
    writeRecent(files);
}

int AppSettings::serverMapsValue(const char *key, int fallback)
{
    QSettings s = settings();
    // The group is open only on this local object, so the key is read as ServerMaps/key without
    // affecting any other call.
    s.beginGroup(QStringLiteral("ServerMaps"));
    return readInt(s, key, fallback);
}

void AppSettings::setServerMapsValue(const char *key, int value)
{
    QSettings s = settings();
    s.beginGroup(QStringLiteral("ServerMaps"));
    s.setValue(QLatin1String(key), value);
}

} // namespace velm

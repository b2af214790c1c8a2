#pragma once
// The program's per-user settings: QSettings organisation "Quenlar", application
// "QuenlarU", values directly under the top section with their historic names.

#include "platform/DisplaySettings.h"

#include <QString>
#include <QStringList>

namespace velm {

class AppSettings {
public:
    static constexpr int kRecentFiles = 8;

    // The display settings that are read at start; the point filter always starts
    // as "all points" and the overlay toggles always start off.
    static void loadDisplaySettings(DisplaySettings &d);
    // The display settings that are stored at exit.
    static void storeDisplaySettings(const DisplaySettings &d);
    // The users' marks' size and colour: not part of what is stored at exit, but
    // written when the user chooses them, so that the next start reads the choice.
    static void storeUserMarkSettings(const DisplaySettings &d);

    // The login identity ("UserId", "UserEmail"). Login and logout store both.
    static void loadIdentity();
    static void storeIdentity();
    // Only "UserId": what the main window stores when it closes (the e-mail is
    // written by login and logout alone).
    static void storeUserId();

    static QString lastBatchFolder();
    static void setLastBatchFolder(const QString &folder);
    // The map type last chosen on the web map (index in the tile provider table).
    static int webMapType();
    static void setWebMapType(int index);
    static qint64 lastUpdatesCheck();
    static void setLastUpdatesCheck(qint64 ticks);

    // A value stored as text directly under the application key.
    static QString text(const char *key, const QString &fallback);
    static void setText(const char *key, const QString &value);

    // An integer of the "Server maps" dialog (section "ServerMaps").
    static int serverMapsValue(const char *key, int fallback);
    static void setServerMapsValue(const char *key, int value);

    // Most recent first.
    static QStringList recentFiles();
    static void addRecentFile(const QString &path);
    static void removeRecentFile(const QString &path);
};

} // namespace velm

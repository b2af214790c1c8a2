#pragma once
// Positions reported by users of published maps, kept as comma-separated log
// files in a "Logs" folder, and the marks that fall on one map.
//
// A log line is "id,<unused>,lat,lon,acc,value". The store reads every log file
// once per program run; a document keeps the records inside its area.

#include "model/GeoTypes.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>
#include <string_view>
#include <vector>

namespace velm {

struct UserLogRecord {
    int id = 0;
    double lat = 0;
    double lon = 0;
    double acc = 0;
    double value = 0;
};

// The longest line read at once; a longer line is read in pieces of this length.
inline constexpr int kUserLogLineLength = 1023;
// The accuracy limit used when "UserAcc" is not set.
inline constexpr int kDefaultUserAccuracy = 50;

// Reads one log line. False when it has fewer than five commas.
bool ParseUserLogLine(std::string_view line, UserLogRecord &record);

// Every file (not folder) in `folder` whose name matches `mask` ("*.*" matches
// every name, with or without a dot), as full paths, sorted by name. With
// `recursive`, also the files of every subfolder whose name does not start with ".".
QStringList ListFolderFiles(const QString &folder, const QString &mask = QStringLiteral("*.*"),
                            bool recursive = false);

// The logs folder: "Logs" beside the executable when it exists, else "Velm/Logs"
// in the per-user data folder. Empty when neither exists.
QString UserLogsFolder();
// Whether a logs folder exists; decided on the first call and kept for the run.
bool UserLogsPresent();

// The accuracy limit "UserAcc" of the program's settings (default 50).
int UserAccuracySetting();

class UserLogStore {
public:
    struct Counters {
        long lines = 0;    // lines with six columns
        long valid = 0;    // of those, with a latitude and longitude inside the earth's ranges
        long accepted = 0; // of those, accurate enough
    };

    // The store of the running program, reading UserLogsFolder() with UserAccuracySetting().
    static UserLogStore &program();

    // A store that reads `folder` with the accuracy limit `accuracyLimit`
    // (negative: every accuracy is accepted).
    UserLogStore(QString folder, int accuracyLimit);
    UserLogStore(const UserLogStore &) = delete;
    UserLogStore &operator=(const UserLogStore &) = delete;

    // Reads the log files the first time it is called; later calls (from any
    // thread) wait for that first read and return at once.
    void ensureLoaded();
    bool loaded() const;

    // Both load first when needed.
    const std::vector<UserLogRecord> &records();
    Counters counters();

    // Counts one line and keeps its record when it is accepted.
    void addLine(std::string_view line);

private:
    // The program's store: folder and limit are read when it loads.
    UserLogStore() : m_fromSettings(true) {}
    void load();

    QString m_folder;
    int m_accuracyLimit = kDefaultUserAccuracy;
    bool m_fromSettings = false;
    std::once_flag m_once;
    std::atomic<bool> m_loaded{false};
    std::vector<UserLogRecord> m_records;
    Counters m_counters;
};

// The area whose records become a map's marks: `bounds` widened by a fifth of
// its extent on each side, computed in single precision.
struct UserMarkArea {
    float south = 0;
    float north = 0;
    float west = 0;
    float east = 0;
    bool contains(double lat, double lon) const;
};
UserMarkArea UserMarkAreaAround(const GeoBounds &bounds);

// The records inside the area, in log order.
std::vector<UserLogRecord> SelectUserMarks(const GeoBounds &bounds, const std::vector<UserLogRecord> &records);

} // namespace velm

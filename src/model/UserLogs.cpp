/*
 * Loads user position logs from a folder of text files into a store and picks the records near a
 * map. load lists the folder's files and reads each one line by line. ParseUserLogLine splits each
 * comma-separated line, and addLine counts and filters the records by coordinate range and
 * accuracy limit. A store with m_fromSettings set takes its folder and limit from the settings
 * when it loads. Loading happens once, on the first call of records() or counters().
 * SelectUserMarks widens a map's bounds and keeps the records inside them.
 */
#include "model/UserLogs.h"

#include "platform/AppSettings.h"
#include "platform/NumberText.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cctype>
#include <cmath>
#include <limits>

namespace velm {

namespace {

// A number the way the C library's atof reads it: leading blanks, then as much
// as forms a number; no number reads as 0. "nan" and "inf" read as not-a-number,
// which no range test accepts.
double numberAt(std::string_view text)
{
    if (const std::optional<double> v = parseDoublePrefix(text))
        return *v;
    // This runs only when parseDoublePrefix finds no number. It skips blanks and one sign, and a
    // following 'n' or 'i' gives NaN: " -inf" and "nothing" read as NaN, "abc" as 0.
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    if (i < text.size() && (std::tolower(static_cast<unsigned char>(text[i])) == 'n' ||
                            std::tolower(static_cast<unsigned char>(text[i])) == 'i'))
        return std::numeric_limits<double>::quiet_NaN();
    return 0;
}

// Like atoi, with a value beyond the 32-bit range read as 0.
int integerAt(std::string_view text)
{
    // It reads up to the first character that is not part of the number, so "12,..." gives 12.
    return parseIntPrefix(text).value_or(0);
}

bool matchesMask(const QString &name, const QString &mask)
{
    // "*.*" names every file, whether or not its name has a dot.
    if (mask == QLatin1String("*.*") || mask == QLatin1String("*"))
        return true;
    return QDir::match(mask, name);
}

void listInto(const QString &folder, const QString &mask, bool recursive, QStringList &out)
{
    QDir dir(folder);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    QStringList subfolders;
    for (const QFileInfo &e : entries) {
        if (e.isDir()) {
            // Subfolders whose names start with '.' are not entered, though hidden files are still
            // listed.
            if (recursive && !e.fileName().startsWith('.'))
                subfolders << e.filePath();
        } else if (matchesMask(e.fileName(), mask)) {
            // The files of a folder come before those of its subfolders, and each level is sorted
            // by name.
            out << QDir(folder).filePath(e.fileName());
        }
    }
    for (const QString &sub : subfolders)
        listInto(sub, mask, recursive, out);
}

} // namespace

bool ParseUserLogLine(std::string_view line, UserLogRecord &record)
{
    // Only the first five commas matter. The id comes before the first comma, the second field is
    // not read, and latitude, longitude, accuracy and value follow commas 1 to 4. For example,
    // "5,x,48.1,16.3,20,1" gives id 5, lat 48.1, lon 16.3, acc 20 and value 1.
    size_t commas[5];
    size_t found = 0;
    for (size_t i = 0; i < line.size() && found < 5; ++i)
        if (line[i] == ',')
            commas[found++] = i;
    if (found < 5)
        return false;
    record.id = integerAt(line);
    record.lat = numberAt(line.substr(commas[1] + 1));
    record.lon = numberAt(line.substr(commas[2] + 1));
    record.acc = numberAt(line.substr(commas[3] + 1));
    record.value = numberAt(line.substr(commas[4] + 1));
    return true;
}

QStringList ListFolderFiles(const QString &folder, const QString &mask, bool recursive)
{
    QStringList files;
    if (QFileInfo(folder).isDir())
        listInto(folder, mask, recursive, files);
    return files;
}

QString UserLogsFolder()
{
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Logs"));
    // A "Logs" folder beside the executable comes first, then "Velm/Logs" in the generic data
    // location. An empty result means there are no logs.
    if (!QCoreApplication::applicationDirPath().isEmpty() && QFileInfo(beside).isDir())
        return beside;
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!base.isEmpty()) {
        const QString data = QDir(base).filePath(QStringLiteral("Velm/Logs"));
        if (QFileInfo(data).isDir())
            return data;
    }
    return {};
}

bool UserLogsPresent()
{
    // This is decided once per run, so a folder created later is not seen.
    static const bool present = !UserLogsFolder().isEmpty();
    return present;
}

int UserAccuracySetting()
{
    bool ok = false;
    // A setting that is not an integer falls back to the default.
    const int v = AppSettings::text("UserAcc", QString::number(kDefaultUserAccuracy)).toInt(&ok);
    return ok ? v : kDefaultUserAccuracy;
}

UserLogStore &UserLogStore::program()
{
    static UserLogStore store;
    return store;
}

UserLogStore::UserLogStore(QString folder, int accuracyLimit) : m_folder(std::move(folder)), m_accuracyLimit(accuracyLimit)
{
}

void UserLogStore::ensureLoaded()
{
    // call_once makes concurrent first callers wait, and load runs exactly once.
    std::call_once(m_once, [this] { load(); });
}

bool UserLogStore::loaded() const
{
    // This is true only after load has finished.
    return m_loaded.load();
}

const std::vector<UserLogRecord> &UserLogStore::records()
{
    ensureLoaded();
    return m_records;
}

UserLogStore::Counters UserLogStore::counters()
{
    ensureLoaded();
    return m_counters;
}

void UserLogStore::addLine(std::string_view line)
{
    UserLogRecord r;
    if (!ParseUserLogLine(line, r))
        return;
    // `lines` counts every parsed line, `valid` those in range, and `accepted` those that also
    // pass the accuracy limit. The range limits are strict, so latitude 90 is refused, and NaN
    // fails every comparison.
    ++m_counters.lines;
    if (!(r.lat > -90 && r.lat < 90 && r.lon > -180 && r.lon < 180))
        return;
    ++m_counters.valid;
    // A negative limit turns the accuracy test off. Accuracy must be strictly below the limit, so
    // a limit of 50 refuses 50.
    if (m_accuracyLimit >= 0 && !(r.acc < m_accuracyLimit))
        return;
    ++m_counters.accepted;
    m_records.push_back(r);
}

void UserLogStore::load()
{
    if (m_fromSettings) {
        m_folder = UserLogsFolder();
        m_accuracyLimit = UserAccuracySetting();
    }
    if (!m_folder.isEmpty()) {
        for (const QString &path : ListFolderFiles(m_folder)) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue; // a log that cannot be read adds nothing
            while (!file.atEnd()) {
                QByteArray line = file.readLine();
                // Chopping '\n' and then '\r' also strips Windows line ends.
                if (line.endsWith('\n'))
                    line.chop(1);
                if (line.endsWith('\r'))
                    line.chop(1);
                // Lines are read in pieces of at most kUserLogLineLength characters.
                for (qsizetype at = 0; at == 0 || at < line.size(); at += kUserLogLineLength)
                    addLine(std::string_view(line.constData() + at,
                                             size_t(std::min<qsizetype>(kUserLogLineLength, line.size() - at))));
            }
        }
    }
    // This is set even when there is no folder or no files, so loaded() still reports completion.
    m_loaded = true;
}

bool UserMarkArea::contains(double lat, double lon) const
{
    return lat >= south && lat <= north && lon >= west && lon <= east;
}

UserMarkArea UserMarkAreaAround(const GeoBounds &bounds)
{
    // The margin arithmetic is done in single precision.
    const float n = float(bounds.north);
    const float s = float(bounds.south);
    const float w = float(bounds.west);
    const float e = float(bounds.east);
    const float dLat = std::fabs(n - s);
    const float dLon = std::fabs(e - w);
    UserMarkArea area;
    // The area reaches a fifth of the span beyond each edge. South 48 and north 49 give 47.8 to
    // 49.2.
    area.south = s - 0.2f * dLat;
    area.north = n + 0.2f * dLat;
    area.west = w - 0.2f * dLon;
    area.east = e + 0.2f * dLon;
    return area;
}

std::vector<UserLogRecord> SelectUserMarks(const GeoBounds &bounds, const std::vector<UserLogRecord> &records)
{
    const UserMarkArea area = UserMarkAreaAround(bounds);
    std::vector<UserLogRecord> marks;
    // The records keep their order from the store.
    for (const UserLogRecord &r : records)
        if (area.contains(r.lat, r.lon))
            marks.push_back(r);
    return marks;
}

} // namespace velm

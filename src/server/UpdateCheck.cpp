/*
 * Checks for a newer version of the program. checkForUpdate downloads the descriptor into a copy
 * in the per-user data folder and reads the attributes of its "designer" element into an
 * UpdateInfo. Only on success does it store the tick count of the check. isNewerVersion compares
 * leading version numbers, and offerUpdate puts the question to the user. AutomaticUpdateCheck
 * runs the check on a thread of its own once updateCheckDue finds that a day has passed since the
 * stored tick. It shares m_info and the atomic stop flag with that thread.
 */
#include "server/UpdateCheck.h"

#include "platform/AppPaths.h"
#include "platform/AppSettings.h"
#include "platform/Deployment.h"
#include "platform/HttpExchange.h"
#include "platform/NumberText.h"
#include "platform/XmlLimits.h"
#include "server/ServerSettings.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <tinyxml.h>

#include <ctime>

namespace velm {

namespace {

// A descriptor is a single element; anything this large is not one.
constexpr qint64 kLargestDescriptor = 1 << 20;

std::string attributeText(const TiXmlElement &e, const char *name)
{
    const char *v = e.Attribute(name);
    return v ? std::string(v) : std::string();
}

} // namespace

std::string updateDescriptorUrl()
{
    const QUrl site(QString::fromStdString(deployment().webSite));
    // Resolved as a relative reference: a site address ending in "/" keeps its last path segment,
    // while one without the slash has that segment replaced by "designer".
    return site.resolved(QUrl(QString::fromLatin1(kUpdateDescriptorPath))).toString(QUrl::FullyEncoded).toStdString();
}

bool readUpdateDescriptor(const QString &path, UpdateInfo &info)
{
    QFile file(path);
    // Checking the size before reading keeps a file over 1 MiB from being read into memory at all.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kLargestDescriptor)
        return false;
    const QByteArray text = file.readAll();
    TiXmlDocument doc;
    if (!ParseXmlText(doc, text.constData()))
        return false;
    const TiXmlElement *root = doc.FirstChildElement("designer");
    if (!root)
        return false;
    info.latestVersion = attributeText(*root, "latest-version");
    info.serverMinVersion = attributeText(*root, "server-min-version");
    info.userUrl = attributeText(*root, "user-url");
    info.message = attributeText(*root, "message");
    info.sha256 = attributeText(*root, "sha256");
    return true;
}

double leadingVersionNumber(const std::string &version)
{
    return parseDoublePrefix(version).value_or(0.0);
}

bool isNewerVersion(const std::string &latestVersion)
{
    // Example: "8.10" reads as 8.1, below 8.4, so it is not newer; "9" reads as 9 and is.
    return !latestVersion.empty() && leadingVersionNumber(latestVersion) > leadingVersionNumber(kProgramVersionNumber);
}

std::uint32_t tickCount()
{
    // The boot-time clock keeps counting while the computer sleeps, like the tick
    // count the stored value was always compared with.
    timespec t{};
    // Falls back to the monotonic clock when the boot-time clock is unavailable.
    if (clock_gettime(CLOCK_BOOTTIME, &t) != 0)
        clock_gettime(CLOCK_MONOTONIC, &t);
    const std::uint64_t ms = std::uint64_t(t.tv_sec) * 1000u + std::uint64_t(t.tv_nsec) / 1000000u;
    // Keeping the low 32 bits makes the count wrap about every 49.7 days.
    return std::uint32_t(ms);
}

bool updateCheckDue(std::uint32_t now, std::uint32_t last)
{
    // Example: after a restart, with last = 90000000 and now = 1000, the unsigned difference is
    // 4204968296, above a day, so a check is due.
    return std::uint32_t(now - last) > kUpdateCheckIntervalMs;
}

std::uint32_t lastUpdatesCheck()
{
    // Stored as an integer; only its low 32 bits are a tick count.
    return std::uint32_t(AppSettings::lastUpdatesCheck());
}

bool checkForUpdate(UpdateInfo &info, const std::function<bool()> &stop, std::function<std::uint32_t()> now)
{
    const QString folder = appDataFolder(QStringLiteral("Velm"));
    if (folder.isEmpty())
        return false;
    const QString copy = QDir(folder).filePath(QString::fromLatin1(kUpdateDescriptorCopy));
    // The download always fetches afresh (nothing is cached on the way) and replaces
    // the local copy only when it arrived whole and is no larger than a descriptor.
    const DownloadResult r = downloadToFile(updateDescriptorUrl(), QFile::encodeName(copy).toStdString(),
                                            serverSettings().timeoutSeconds,
                                            [&stop](std::int64_t, std::int64_t) { return !(stop && stop()); },
                                            kLargestDescriptor);
    if (!r.ok)
        return false;
    UpdateInfo read;
    // Read into a local value so that `info` stays unchanged when the descriptor is bad.
    if (!readUpdateDescriptor(copy, read)) {
        // What the site sent is no descriptor: it is not kept as one.
        QFile::remove(copy);
        return false;
    }
    info = read;
    // Recorded only after a whole, readable descriptor, so a failed check is due again on the next
    // startIfDue.
    AppSettings::setLastUpdatesCheck(qint64(now ? now() : tickCount()));
    return true;
}

std::string updateOfferText(const UpdateInfo &info)
{
    std::string text = "New Quenlar Map Designer version " + info.latestVersion + kVersionSuffix + " is available.\n";
    if (!info.message.empty())
        text += info.message + "\n";
    text += "Would you like to update now?";
    return text;
}

bool offerUpdate(const UpdateInfo &info, UserPrompt &prompt,
                 const std::function<void(const UpdateInfo &)> &startDownload)
{
    if (!isNewerVersion(info.latestVersion))
        return false;
    // A Yes without a startDownload function does nothing more, and the result is still true.
    if (prompt.ask(updateOfferText(info)) == UserPrompt::Answer::Yes && startDownload)
        startDownload(info);
    return true;
}

AutomaticUpdateCheck::AutomaticUpdateCheck(std::function<void(const UpdateInfo &)> newer)
    : m_newer(std::move(newer))
{
}

AutomaticUpdateCheck::~AutomaticUpdateCheck()
{
    // Set before joining, so that the download's progress callback sees it and ends early.
    m_stop = true;
    join();
}

bool AutomaticUpdateCheck::startIfDue(std::uint32_t now)
{
    // A thread that has finished stays joinable until join(), so each object starts at most one
    // check until it is joined.
    if (m_thread.joinable() || !updateCheckDue(now, lastUpdatesCheck()))
        return false;
    m_thread = std::thread([this] {
        // The thread writes m_info; info() gives the finished result after join(). A stop
        // requested during the check also keeps `newer` from being called.
        if (checkForUpdate(m_info, [this] { return m_stop.load(); }) && isNewerVersion(m_info.latestVersion) &&
            !m_stop && m_newer)
            m_newer(m_info);
    });
    return true;
}

void AutomaticUpdateCheck::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace velm

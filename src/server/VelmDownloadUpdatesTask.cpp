#include "server/VelmDownloadUpdatesTask.h"

#include "platform/AppPaths.h"
#include "platform/Deployment.h"
#include "platform/FileHash.h"
#include "platform/HttpExchange.h"
#include "server/ServerCatalog.h"
#include "server/ServerSettings.h"

#include <QDir>
#include <QFile>

namespace velm {

namespace {

// Used when the address names no file.
const char *const kFallbackInstallerName = "QuenlarMapDesigner-update";
// Longer names are cut; every file system takes this many characters.
constexpr qsizetype kLongestName = 120;

int defaultPort(const QUrl &url)
{
    return url.port(url.scheme() == "https" ? 443 : 80);
}

} // namespace

std::string CVelmDownloadUpdatesTask::notVerifiedText(const std::string &reason)
{
    return "The downloaded update could not be verified (" + reason +
           "), so it was not opened and has been deleted.\n"
           "The Quenlar Map Designer web site opens in your browser instead: please download the update there.";
}

CVelmDownloadUpdatesTask::CVelmDownloadUpdatesTask(const UpdateInfo &info, Desktop desktop)
    : CPgTask(kTitle, false), m_userUrl(info.userUrl), m_sha256(info.sha256), m_desktop(std::move(desktop))
{
}

QString CVelmDownloadUpdatesTask::installerFileName(const std::string &url)
{
    const QString last = QUrl(QString::fromStdString(url)).fileName(QUrl::FullyDecoded);
    QString name = last.isEmpty() ? QString() : safeFileBaseName(last);
    if (name.size() > kLongestName)
        name = name.right(kLongestName); // keeps the extension, which tells the desktop the type
    if (name.isEmpty() || name == QLatin1String("_") || name.startsWith(QLatin1Char('.')))
        name = QString::fromLatin1(kFallbackInstallerName);
    return name;
}

bool CVelmDownloadUpdatesTask::trustedSource(const std::string &url)
{
    const QUrl address(QString::fromStdString(url));
    if (!isWebAddress(address))
        return false;
    if (address.scheme() == "https")
        return true;
    const QUrl site(QString::fromStdString(deployment().webSite));
    return isWebAddress(site) && address.scheme() == site.scheme() &&
           address.host().compare(site.host(), Qt::CaseInsensitive) == 0 && defaultPort(address) == defaultPort(site);
}

bool CVelmDownloadUpdatesTask::verified(std::string &reason) const
{
    if (!trustedSource(m_userUrl)) {
        reason = "it did not come from a secure address";
        return false;
    }
    if (m_sha256.empty()) {
        reason = "no SHA-256 was announced for it";
        return false;
    }
    std::string digest, error;
    const bool read = FileHash(m_installerPath.toStdString(), digest, error, HashAlgorithm::Sha256);
    if (!read || QString::fromStdString(digest).compare(QString::fromStdString(m_sha256).trimmed(),
                                                        Qt::CaseInsensitive) != 0) {
        reason = "its SHA-256 does not match the announced one";
        return false;
    }
    return true;
}

int CVelmDownloadUpdatesTask::Run(CPgTaskProgress &progress)
{
    progress.SetProgress("Download in progress", 0);
    // A folder of their own, so that no name an address gives can replace one of the
    // program's own files.
    QString why;
    const QString folder = appDataFolder(QStringLiteral("Velm/Updates"), &why);
    if (folder.isEmpty()) {
        progress.AddError("Cannot access applications folder");
        progress.AddError(why.toStdString());
        return 1;
    }
    m_installerPath = QDir(folder).filePath(installerFileName(m_userUrl));

    CVelmFileDownloadProgress shown(&progress, "Downloading updater...");
    // Cancel stops the download; what arrived so far is not kept, nor is an installer
    // larger than the deployment's largest download.
    const auto report = [&shown, &progress](std::int64_t received, std::int64_t total) {
        shown.OnProgress(received, total);
        return !progress.isStopped();
    };
    const bool web = isWebAddress(QUrl(QString::fromStdString(m_userUrl)));
    const DownloadResult r =
        web ? downloadToFile(m_userUrl, QFile::encodeName(m_installerPath).toStdString(),
                             serverSettings().timeoutSeconds, report, deployment().largestFileDownloadBytes)
            : DownloadResult{};
    if (!r.ok) {
        progress.AddError("Failed to download updates");
        return 1;
    }
    std::string reason;
    if (!verified(reason)) {
        QFile::remove(m_installerPath);
        m_refused = true;
        progress.AddError(notVerifiedText(reason));
        return 1;
    }
    m_success = true;
    return 1;
}

void CVelmDownloadUpdatesTask::OnFinish(CPgTaskProgress &progress, bool, const std::string &)
{
    if (m_refused) {
        const QUrl site(QString::fromStdString(deployment().webSite));
        if (isWebAddress(site) && m_desktop.openPage)
            m_desktop.openPage(site);
        return;
    }
    if (m_success && m_desktop.closeMainWindow)
        m_desktop.closeMainWindow();
    // Only a verified installer is handed to the desktop; a failed download leaves
    // nothing to start.
    if (!m_success || !m_desktop.openFile || !m_desktop.openFile(m_installerPath)) {
        progress.AddError("Unable to start updater");
        // The progress window and its error box are gone by now.
        if (m_desktop.report)
            m_desktop.report("Unable to start updater");
    }
}

} // namespace velm

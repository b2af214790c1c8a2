#pragma once
// Downloads the installer of a newer program version into the per-user data folder
// and hands it to the desktop to open, once it is known to be the announced file.
//
// The installer is trusted only when it came from an https address or from the
// deployment's own web site, and its SHA-256 equals the one the update descriptor
// announced. Anything else is deleted unopened and the web site opens in the
// browser instead, so the user can fetch the program there.

#include "platform/PgTask.h"
#include "server/UpdateCheck.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <string>

namespace velm {

class CVelmDownloadUpdatesTask : public CPgTask {
public:
    static constexpr const char *kTitle = "Quenlar Map Designer Update";
    // The refusal shown when the task ends, with the reason (a text such as "its
    // SHA-256 does not match the announced one").
    static std::string notVerifiedText(const std::string &reason);

    // What the task asks of the desktop; every hook may be left empty (then it fails).
    struct Desktop {
        // Opens the downloaded installer with the desktop's handler for its type.
        std::function<bool(const QString &path)> openFile;
        // Opens a web page in the user's browser.
        std::function<bool(const QUrl &page)> openPage;
        // Asks the main window to close (it may still ask about unsaved changes).
        std::function<void()> closeMainWindow;
        // Tells the user a text that arises after the progress window has closed
        // ("Unable to start updater").
        std::function<void(const std::string &text)> report;
    };

    CVelmDownloadUpdatesTask(const UpdateInfo &info, Desktop desktop);

    int Run(CPgTaskProgress &progress) override;
    void OnFinish(CPgTaskProgress &progress, bool stopped, const std::string &text) override;

    // The file name the installer gets: the address's last segment made safe, or a
    // fixed name when nothing usable is left of it.
    static QString installerFileName(const std::string &url);
    // Whether an installer from `url` may be opened at all: https, or the web site's
    // own scheme, host and port.
    static bool trustedSource(const std::string &url);

    bool succeeded() const { return m_success; }
    bool refused() const { return m_refused; }

private:
    // Downloaded from a trusted address with the announced digest.
    bool verified(std::string &reason) const;

    std::string m_userUrl;
    bool m_success = false;
    QString m_installerPath;
    std::string m_sha256;
    bool m_refused = false;
    Desktop m_desktop;
};

} // namespace velm

// The program update check of the main window: the automatic check once a day, the
// "&Check for updates..." command, the offer and the installer download.

#include "platform/Deployment.h"
#include "server/UpdateCheck.h"
#include "server/VelmDownloadUpdatesTask.h"
#include "shell/TaskProgressDialog.h"
#include "shell/VelmFrame.h"
#include "shell/WebAddress.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QPointer>
#include <QUrl>

namespace velm {

CVelmDownloadUpdatesTask::Desktop CVelmFrame::defaultUpdateDesktop()
{
    QPointer<CVelmFrame> self(this);
    CVelmDownloadUpdatesTask::Desktop desktop;
    // The installer is a package file: the desktop's handler for its type opens it
    // (a software installer); it is never run as a program from here.
    desktop.openFile = [](const QString &path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    // Only web addresses go to the browser.
    desktop.openPage = [](const QUrl &page) { return openWebAddress(page); };
    // Posted, so that the window closes (asking about unsaved changes) once the
    // progress window is gone.
    desktop.closeMainWindow = [self] {
        QMetaObject::invokeMethod(
            self, [self] {
                if (self)
                    self->close();
            },
            Qt::QueuedConnection);
    };
    desktop.report = [self](const std::string &text) {
        if (self)
            self->m_prompt.warn(text);
    };
    return desktop;
}

void CVelmFrame::startAutomaticUpdateCheck()
{
    if (m_updateCheck)
        return;
    QPointer<CVelmFrame> self(this);
    m_updateCheck = std::make_unique<AutomaticUpdateCheck>([self](const UpdateInfo &info) {
        // From the check's thread: the offer is made on the window's own thread, with
        // a copy of what the check read.
        QMetaObject::invokeMethod(
            self, [self, info] {
                if (self)
                    self->UpdateAvailable(info);
            },
            Qt::QueuedConnection);
    });
    m_updateCheck->startIfDue(tickCount());
}

void CVelmFrame::UpdateAvailable(const UpdateInfo &info)
{
    offerUpdate(info, m_prompt, [this](const UpdateInfo &offered) { startUpdateDownload(offered); });
}

void CVelmFrame::OnCheckForUpdates()
{
    UpdateInfo info;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const bool checked = checkForUpdate(info);
    QGuiApplication::restoreOverrideCursor();
    if (!checked) {
        m_prompt.warn("Failed to check update info");
        return;
    }
    if (!offerUpdate(info, m_prompt, [this](const UpdateInfo &offered) { startUpdateDownload(offered); }))
        m_prompt.inform("No updates available");
}

void CVelmFrame::startUpdateDownload(const UpdateInfo &info)
{
    TaskRunner::start(std::make_unique<CVelmDownloadUpdatesTask>(info, updateDesktop), this);
}

} // namespace velm

// Publishing from the main window: "&Update server" for the open map, and batch
// publishing of every map in a folder.

#include "server/BatchUpdate.h"
#include "server/LocalMapIndex.h"
#include "server/ServerSettings.h"
#include "shell/LoginDialog.h"
#include "shell/TaskProgressDialog.h"
#include "shell/VelmBatchUpdateServerDlg.h"
#include "shell/VelmFrame.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace velm {

void CVelmFrame::OnBatchSync()
{
    if (m_serverUpdate)
        return; // one publication at a time
    ServerSettings &settings = serverSettings();
    QString start = QString::fromStdString(settings.lastBatchFolder);
    if (start.isEmpty()) {
        LocalMapIndex index;
        index.load();
        start = defaultBatchStart(index);
    }
    // The index names a document; the folder browser starts in its folder.
    const QFileInfo startInfo(start);
    const QString startFolder = startInfo.isFile() ? startInfo.absolutePath() : start;
    const QString chosen = QFileDialog::getExistingDirectory(this, "Select maps folder to update server from",
                                                             startFolder);
    if (chosen.isEmpty())
        return;
    const QString folder = QDir::toNativeSeparators(chosen);
    settings.lastBatchFolder = folder.toStdString();

    std::vector<std::string> files = listBatchFiles(folder);
    if (files.empty()) {
        m_prompt.warn(("No map files in " + folder).toStdString());
        return;
    }
    CVelmBatchUpdateServerDlg dialog(settings, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The task takes over the window's messages until it has finished.
    auto task = std::make_unique<VelmsServerUpdateTask>(std::move(files), dialog.modes(), m_boxes);
    m_serverUpdate = TaskRunner::start(std::move(task), this);
}

} // namespace velm

// Publishing from the main window: "&Update server" for the open map, and batch
// publishing of every map in a folder.

#include "server/BatchUpdate.h"
#include "server/LocalMapIndex.h"
#include "server/ServerSettings.h"
#include "server/ServerUpdateTask.h"
#include "shell/LoginDialog.h"
#include "shell/TaskProgressDialog.h"
#include "shell/VelmBatchUpdateServerDlg.h"
#include "shell/VelmDocPropertiesDlg.h"
#include "shell/VelmFrame.h"

#include <QDir>
#include <QFileDialog>
#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QThread>

namespace velm {

void CVelmFrame::OnUpdateServer()
{
    if (m_serverUpdate)
        return; // one publication at a time
    const bool loggedIn = ensureLoggedIn(this);
    updateTitle(); // a login shows its e-mail in the title
    if (!loggedIn)
        return;
    // Publishing saves the map to its own file: a map never saved gets one first (a
    // new map from a picture has a proposed name but no file yet).
    const std::string &documentPath = m_doc.documentPath();
    const bool saved = !documentPath.empty() && QFileInfo::exists(QString::fromStdString(documentPath));
    if (!saved && !OnFileSaveAs())
        return;

    QPointer<CVelmFrame> self(this);
    PublishHooks hooks;
    // Missing map fields are filled in with the properties dialog, on the GUI thread,
    // while the publication waits for the answer.
    hooks.editProperties = [self](CVelmDoc &doc) {
        bool accepted = false;
        auto edit = [self, &doc, &accepted] {
            if (!self)
                return;
            CVelmDocPropertiesDlg dialog(doc.info(), CVelmDocPropertiesDlg::documentThumbnail(doc), self);
            if (dialog.exec() != QDialog::Accepted)
                return;
            doc.info() = dialog.info();
            accepted = true;
        };
        if (QThread::currentThread() == qApp->thread())
            edit();
        else
            QMetaObject::invokeMethod(qApp, edit, Qt::BlockingQueuedConnection);
        return accepted;
    };
    // A map reloaded from the server is shown whole again, on the GUI thread.
    hooks.refreshViews = [self](CVelmDoc &doc) {
        QMetaObject::invokeMethod(
            qApp,
            [self, &doc] {
                if (!self)
                    return;
                // The server's record may have no lookup grid: the old one is not
                // drawn on. Dropped here, on the thread that draws it.
                if (&doc == &self->m_doc && doc.info().gridCellsPerDegree == 0)
                    doc.DiscardGeoLookupGrid();
                self->DocumentUpdateRequest(&doc, UpdateWholeState);
            },
            Qt::QueuedConnection);
    };
    auto task = std::make_unique<VelmServerUpdateTask>(m_doc, m_prompt, std::move(hooks));
    m_serverUpdate = TaskRunner::start(std::move(task), this);
    // The map now has its server ID and a saved file: title, status and menus follow.
    connect(m_serverUpdate, &TaskRunner::released, this, [this] {
        updateTitle();
        refreshStatus();
        updateCommandStates();
    });
}

void CVelmFrame::DocumentUpdateRequest(CVelmDoc *doc, int code)
{
    // Only the window's own map; a request may arrive after it was replaced.
    if (doc == &m_doc)
        m_doc.UpdateAllViews(nullptr, code);
}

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

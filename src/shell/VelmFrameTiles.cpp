// "&Generate tiles...": the tile pyramid of the open map, as a background task.

#include "shell/TaskProgressDialog.h"
#include "shell/VelmFrame.h"
#include "tiles/TilePyramid.h"
#include "tiles/VelmGenerateTilesTask.h"

#include <QFileDialog>
#include <QFileInfo>

namespace velm {

void CVelmFrame::OnGenerateTiles()
{
    // A map that has never been saved is saved first; nothing happens when that is
    // cancelled or fails.
    const std::string &documentPath = m_doc.documentPath();
    if (documentPath.empty() || !QFileInfo::exists(QString::fromStdString(documentPath))) {
        if (!OnFileSaveAs())
            return;
    }
    QFileDialog dialog(this, "Select Export File", QString::fromStdString(defaultTileArchivePath(m_doc.picturePath())),
                       "Tile files (*.tiles)");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("tiles");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    auto task = std::make_unique<VelmGenerateTilesTask>(m_doc, dialog.selectedFiles().first().toStdString(), true,
                                                        m_prompt);
    TaskRunner *runner = TaskRunner::start(std::move(task), this);
    // The map information now tells the picture's size and the archive's.
    connect(runner, &TaskRunner::released, this, [this] {
        updateTitle();
        refreshStatus();
    });
}

} // namespace velm

// "&Generate tiles..." and "&Create geo version...": the tile pyramid of the open
// map as a background task, and a new geo version of the map's area.

#include "shell/TaskProgressDialog.h"
#include "shell/VelmFrame.h"
#include "shell/VelmHtmlView2.h"
#include "tiles/GeoDesignArea.h"
#include "tiles/GeoVersion.h"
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

void CVelmFrame::OnCreateGeoVersion()
{
    const GeoVersionStart start =
        NewGeoVersionStart(m_doc.picture() != nullptr, m_doc.info().tileSource, m_doc.points().enabledBounds(),
                           m_webMap->visibleArea(), m_doc.documentPath(), m_doc.picturePath());
    QFileDialog dialog(this, "Select Export File", QString::fromStdString(start.proposedName),
                       "Quenlar Map Files (*.velm)");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("velm");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().first();

    CVelmDoc geo;
    InitGeoVersion(geo, m_doc, path.toStdString(), start.area);
    if (!geo.OnSaveDocument(path.toStdString(), m_prompt)) {
        m_prompt.warn("Failed to save");
        return;
    }
    // Opened like any map: here while this window is empty (in geo-design mode),
    // otherwise in a new process of the program.
    OpenDocumentFile(path);
}

} // namespace velm

/*
 * Runs the track-loading task. Run only logs to the progress window; the work is done in OnFinish
 * on the GUI thread. There, unless the task was stopped, and only while the document has no track
 * files, files are asked for through chooseFiles when it is set, else through an open-file dialog.
 * Each chosen file is then added to the document, and the views are told that the display settings
 * changed.
 */
#include "shell/VelmOpenTracksTask.h"

#include "model/VelmDoc.h"
#include "overlays/tracks/TrackFiles.h"
#include "platform/DisplaySettings.h"

#include <QFileDialog>

namespace velm {

VelmOpenTracksTask::VelmOpenTracksTask(CVelmDoc &doc, UserPrompt &prompt, QWidget *parent,
                                       std::function<void()> viewOptionsChanged)
    : CPgTask("Loading tracks ...", false), m_doc(doc), m_prompt(prompt), m_parent(parent),
      m_viewOptionsChanged(std::move(viewOptionsChanged))
{
}

int VelmOpenTracksTask::Run(CPgTaskProgress &progress)
{
    progress.AddLog("Finishing");
    return 0;
}

QStringList VelmOpenTracksTask::askForFiles() const
{
    QFileDialog dialog(m_parent, "Open");
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilters({"GPX files (*.gpx)", "KML files (*.kml)", "KMZ files (*.kmz)"});
    dialog.setDefaultSuffix("gpx");
    // Cancel gives an empty list, which OnFinish treats as the user declining.
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

void VelmOpenTracksTask::OnFinish(CPgTaskProgress &, bool stopped, const std::string &)
{
    if (stopped)
        return;
    if (m_doc.trackFileList().empty()) {
        const QStringList files = chooseFiles ? chooseFiles() : askForFiles();
        // A cancelled choice switches track display off; the views still hear of the settings
        // change below.
        if (files.isEmpty())
            displaySettings().showTracks = 0;
        for (const QString &file : files)
            AddTrackFile(m_doc, file.toStdString(), m_prompt);
    }
    if (m_viewOptionsChanged)
        m_viewOptionsChanged();
}

} // namespace velm

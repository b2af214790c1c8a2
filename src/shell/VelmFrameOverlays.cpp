// The frame's "Piste" toggle and the "Visualize..." command.

#include "shell/VelmFrame.h"

#include "overlays/piste/PisteLoader.h"
#include "platform/DisplaySettings.h"
#include "shell/VelmVisualizationDlg.h"

#include <QApplication>

namespace velm {

void CVelmFrame::OnPiste()
{
    DisplaySettings &d = displaySettings();
    d.showPiste = d.showPiste ? 0 : 1;
    if (d.showPiste) {
        // The exchange with the Overpass service (when the map has no reply file yet)
        // is bounded by the configured time-out.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        std::string error;
        const bool loaded = LoadPiste(m_doc, &error);
        QApplication::restoreOverrideCursor();
        if (!loaded) {
            d.showPiste = 0;
            SetMessageText(QString::fromStdString("Pistes: " + error));
        }
    }
    emit viewOptionsChanged();
}

void CVelmFrame::OnVisualize()
{
    // Choosing another device ends the dialog with Accepted: it opens again for that
    // device, fresh.
    for (;;) {
        CVelmVisualizationDlg dialog(m_doc, this);
        if (dialog.exec() != QDialog::Accepted)
            break;
    }
}

} // namespace velm

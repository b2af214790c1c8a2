// The frame's "Piste" toggle and the "Visualize..." command.

#include "shell/VelmFrame.h"

#include "overlays/piste/PisteLoader.h"
#include "platform/DisplaySettings.h"
#include "shell/VelmVisualizationDlg.h"

namespace velm {

void CVelmFrame::OnPiste()
{
    DisplaySettings &d = displaySettings();
    d.showPiste = d.showPiste ? 0 : 1;
    // The exchange with the Overpass service (when the map has no reply file yet) is
    // bounded by the configured time-out.
    loadShownOverlay(d.showPiste, [this] {
        std::string error;
        const bool loaded = LoadPiste(m_doc, &error);
        if (!loaded)
            SetMessageText(QString::fromStdString("Pistes: " + error));
        return loaded;
    });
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

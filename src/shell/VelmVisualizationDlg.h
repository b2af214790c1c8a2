#pragma once
// "Visualization": the map picture in a window of the physical size of a phone's or
// tablet's screen, measured on the user's monitor, to be panned and zoomed up to the
// largest magnification the device would show.

#include "model/VelmDoc.h"
#include "shell/VelmImageView.h"
#include "tiles/DeviceScreen.h"

#include <QDialog>

#include <string>

class QComboBox;
class QLabel;
class QPushButton;

namespace velm {

// The preview's document: the picture of a map and nothing else. Marking it modified
// does nothing.
class CVelmDocVisualization : public CVelmDoc {
public:
    CVelmDocVisualization() { setPassive(true); }
};

// The preview window: the picture view without scroll bars, where dragging with the
// mouse pans the picture and no points are made.
class CVelmImageViewVisualization : public CVelmImageView {
    Q_OBJECT
public:
    explicit CVelmImageViewVisualization(CVelmDoc &doc, QWidget *parent = nullptr);
};

class CVelmVisualizationDlg : public QDialog {
    Q_OBJECT
public:
    CVelmVisualizationDlg(const CVelmDoc &doc, QWidget *parent = nullptr);

    QComboBox *deviceList() const { return m_devices; }
    CVelmImageViewVisualization *pictureWindow() const { return m_picture; }
    const CVelmDocVisualization &document() const { return m_doc; }

    // The monitor that `widget` is shown on (the primary one without a widget).
    static MonitorMetrics monitorOf(const QWidget *widget);

private:
    // Another device ends the dialog with Accepted, so that it is opened again for it.
    void deviceChosen(int index);

    CVelmDocVisualization m_doc;
    QComboBox *m_devices = nullptr;
    QLabel *m_caption = nullptr;
    CVelmImageViewVisualization *m_picture = nullptr;
    QPushButton *m_close = nullptr;
};

} // namespace velm

#pragma once
// "Please confirm": the tile source, the zoom range to download (proposed from the
// area) and the size estimate, shown before a geo version is made. OK is refused
// while the highest zoom would need too many tiles.

#include "model/GeoTypes.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace velm {

class CVelmTileProvider;
class UserPrompt;

class CVelmGeoConfirmDlg : public QDialog {
    Q_OBJECT
public:
    CVelmGeoConfirmDlg(const CVelmTileProvider &provider, const GeoBounds &area, UserPrompt &prompt,
                       QWidget *parent = nullptr);

    // The zooms accepted with OK (the lowest at most the highest).
    int lowestZoom() const { return m_lowest; }
    int highestZoom() const { return m_highest; }

    QLabel *sourceText() const { return m_source; }
    QLineEdit *lowestEdit() const { return m_lowestEdit; }
    QLineEdit *highestEdit() const { return m_highestEdit; }
    QPlainTextEdit *estimate() const { return m_estimate; }

public slots:
    void accept() override;

private:
    void refreshEstimate();

    GeoBounds m_area;
    const CVelmTileProvider &m_provider;
    UserPrompt &m_prompt;
    QLabel *m_source = nullptr;
    QLineEdit *m_lowestEdit = nullptr;
    QLineEdit *m_highestEdit = nullptr;
    QPlainTextEdit *m_estimate = nullptr;
    int m_lowest = 0;
    int m_highest = 0;
};

} // namespace velm

/*
 * Builds the confirmation dialog that stands before a geo version is made: the tile source's name,
 * two zoom edits filled with the zooms proposed for the area, and a read-only estimate box. Every
 * edit of either zoom box refreshes the estimate, which is computed from the highest zoom alone.
 * OK runs two refusal checks in turn; a refusal is shown as a warning and the dialog stays open.
 * Only an accepted dialog stores the zooms that lowestZoom and highestZoom report, with the lowest
 * clamped so it never exceeds the highest.
 */
#include "shell/VelmGeoConfirmDlg.h"

#include "platform/UserPrompt.h"
#include "tiles/GeoDesignArea.h"
#include "tiles/GeoVersion.h"
#include "tiles/TileProviders.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace velm {

CVelmGeoConfirmDlg::CVelmGeoConfirmDlg(const CVelmTileProvider &provider, const GeoBounds &area, UserPrompt &prompt,
                                       QWidget *parent)
    : QDialog(parent), m_area(area), m_provider(provider), m_prompt(prompt)
{
    setWindowTitle("Please confirm");
    setObjectName("GeoConfirmDialog");

    m_source = new QLabel("Tiles source - " + QString::fromStdString(provider.GetDisplayName()), this);
    // Zooms are small numbers: digits only.
    auto *digits = new QRegularExpressionValidator(QRegularExpression("[0-9]{0,2}"), this);
    m_lowestEdit = new QLineEdit(this);
    m_highestEdit = new QLineEdit(this);
    // Both boxes share one validator that accepts zero to two digits, so a box can be left empty;
    // toInt then reads it as 0.
    for (QLineEdit *edit : {m_lowestEdit, m_highestEdit}) {
        edit->setValidator(digits);
        // Sized for four digit widths plus 16 pixels of frame, which is room for the two allowed
        // digits.
        edit->setMaximumWidth(fontMetrics().horizontalAdvance("0000") + 16);
    }
    m_estimate = new QPlainTextEdit(this);
    m_estimate->setReadOnly(true);
    // Tall enough for three lines of text plus 12 pixels of frame.
    m_estimate->setFixedHeight(fontMetrics().lineSpacing() * 3 + 12);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CVelmGeoConfirmDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CVelmGeoConfirmDlg::reject);

    auto *zooms = new QHBoxLayout;
    zooms->addWidget(new QLabel("Download zoom levels from", this));
    zooms->addWidget(m_lowestEdit);
    zooms->addWidget(new QLabel("to", this));
    zooms->addWidget(m_highestEdit);
    zooms->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_source);
    layout->addLayout(zooms);
    layout->addWidget(m_estimate);
    layout->addWidget(buttons);

    // The proposed zooms are written before the textChanged connections exist, so these setText
    // calls trigger no refresh; the explicit call below draws the first estimate.
    const GeoZooms proposed = ProposeGeoZooms(area, provider);
    m_lowestEdit->setText(QString::number(proposed.lowest));
    m_highestEdit->setText(QString::number(proposed.highest));
    connect(m_lowestEdit, &QLineEdit::textChanged, this, &CVelmGeoConfirmDlg::refreshEstimate);
    connect(m_highestEdit, &QLineEdit::textChanged, this, &CVelmGeoConfirmDlg::refreshEstimate);
    refreshEstimate();
}

void CVelmGeoConfirmDlg::refreshEstimate()
{
    // The estimate counts from the highest zoom entered down to zoom 0. The edit box
    // breaks lines at line feeds.
    QString text = QString::fromStdString(GeoConfirmEstimate(m_area, m_highestEdit->text().toInt()));
    // Any CRLF pair from the estimate text becomes a single LF, so no stray carriage return
    // reaches the box.
    text.replace("\r\n", "\n");
    m_estimate->setPlainText(text);
}

void CVelmGeoConfirmDlg::accept()
{
    // An empty box reads as 0 here, so an empty highest box is checked as zoom 0.
    const int lowest = m_lowestEdit->text().toInt();
    const int highest = m_highestEdit->text().toInt();
    // The provider check runs only when the zoom check finds nothing, so at most one warning is
    // shown per OK.
    std::string refusal = GeoZoomRefusal(m_area, highest);
    if (refusal.empty())
        refusal = GeoVersionRefusal(m_area, m_provider, highest);
    if (!refusal.empty()) {
        m_prompt.warn(refusal);
        return; // the dialog stays open
    }
    m_highest = highest;
    // For example, lowest 15 and highest 12 are stored as lowest 12 and highest 12.
    m_lowest = std::min(lowest, highest);
    QDialog::accept();
}

} // namespace velm

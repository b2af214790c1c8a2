/*
 * Builds a form with line edits for server, port and time-out and four combo boxes for the
 * publishing modes of map info, points, image and thumbnail. accept checks that port and time-out
 * are filled in, then writes the three server fields into the referenced ServerSettings and
 * closes. The modes are not stored anywhere; the caller reads them with modes after the dialog
 * returns.
 */
#include "shell/VelmBatchUpdateServerDlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QIntValidator>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace velm {

CVelmBatchUpdateServerDlg::CVelmBatchUpdateServerDlg(ServerSettings &settings, QWidget *parent)
    : QDialog(parent), m_settings(settings)
{
    setWindowTitle("Update Server...");
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;

    m_server = new QLineEdit(QString::fromStdString(settings.serverHost), this);
    m_server->setObjectName("Server");
    // Wide enough for about 36 average characters.
    m_server->setMinimumWidth(m_server->fontMetrics().averageCharWidth() * 36);
    m_port = new QLineEdit(QString::number(settings.port), this);
    m_port->setObjectName("Port");
    // Digits only, up to 65535; an empty field still passes the validator, which is why accept
    // checks for it.
    m_port->setValidator(new QIntValidator(0, 65535, m_port));
    m_timeout = new QLineEdit(QString::number(settings.timeoutSeconds), this);
    m_timeout->setObjectName("Timeout");
    m_timeout->setValidator(new QIntValidator(0, 99999, m_timeout));
    form->addRow("Server:", m_server);
    form->addRow("Port:", m_port);
    form->addRow("Timeout:", m_timeout);

    const char *labels[4] = {"Update Map Info:", "Update Map Points:", "Update Map Image:", "Update Map Thumb:"};
    const char *names[4] = {"InfoMode", "PointsMode", "ImageMode", "ThumbMode"};
    // Every box lists kBatchModeTexts in order, so a box's index is its mode value; each starts at
    // PublishAuto.
    for (int i = 0; i < 4; ++i) {
        auto *box = new QComboBox(this);
        box->setObjectName(names[i]);
        for (const char *text : kBatchModeTexts)
            box->addItem(text);
        box->setCurrentIndex(PublishAuto);
        form->addRow(labels[i], box);
        m_modes[i] = box;
    }
    layout->addLayout(form);

    auto *buttons = new QDialogButtonBox(this);
    // "Start" has the accept role, so it reaches the overridden accept below through the accepted
    // signal.
    QPushButton *start = buttons->addButton("Start", QDialogButtonBox::AcceptRole);
    start->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

BatchModes CVelmBatchUpdateServerDlg::modes() const
{
    BatchModes m;
    // Indices are returned unchanged, relying on the boxes listing the modes in order.
    m.info = m_modes[0]->currentIndex();
    m.points = m_modes[1]->currentIndex();
    m.image = m_modes[2]->currentIndex();
    m.thumb = m_modes[3]->currentIndex();
    return m;
}

void CVelmBatchUpdateServerDlg::accept()
{
    // The port is checked first: with both fields empty, only the port is reported and focused.
    QLineEdit *empty = m_port->text().trimmed().isEmpty()      ? m_port
                       : m_timeout->text().trimmed().isEmpty() ? m_timeout
                                                               : nullptr;
    if (empty) {
        QMessageBox::warning(this, windowTitle(),
                             empty == m_port ? "Please enter the port of the map server."
                                             : "Please enter the time-out in seconds.");
        empty->setFocus();
        return;
    }
    // An empty server name is accepted and stored as an empty string.
    m_settings.serverHost = m_server->text().trimmed().toStdString();
    m_settings.port = m_port->text().toInt();
    m_settings.timeoutSeconds = m_timeout->text().toInt();
    QDialog::accept();
}

} // namespace velm

/*
 * Builds the Settings dialog from a ServerSettings value and hands the edited value back through
 * settings(). The fields start from the copy kept in m_settings. accept() closes the dialog only
 * when inputProblem() finds nothing. settings() starts from the same copy, so fields without an
 * edit box come back unchanged.
 */
#include "shell/SettingsDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QIntValidator>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

namespace velm {

namespace {

QLineEdit *edit(const std::string &text, QWidget *parent)
{
    auto *e = new QLineEdit(QString::fromStdString(text), parent);
    // Wide enough for about forty average characters.
    e->setMinimumWidth(e->fontMetrics().averageCharWidth() * 40);
    return e;
}

QLineEdit *digits(int value, QWidget *parent)
{
    auto *e = new QLineEdit(QString::number(value), parent);
    // The port and the time-out share the range 0 to 65535. The validator still lets a field be
    // emptied, which inputProblem catches.
    e->setValidator(new QIntValidator(0, 65535, e));
    return e;
}

} // namespace

SettingsDialog::SettingsDialog(const ServerSettings &settings, QWidget *parent)
    : QDialog(parent), m_settings(settings)
{
    setWindowTitle("Settings");
    auto *layout = new QVBoxLayout(this);

    auto *database = new QGroupBox("Database", this);
    auto *db = new QFormLayout(database);
    m_server = edit(settings.serverHost, database);
    m_port = digits(settings.port, database);
    m_port->setObjectName("Port");
    m_timeout = digits(settings.timeoutSeconds, database);
    m_timeout->setObjectName("Timeout");
    db->addRow("Server:", m_server);
    db->addRow("Port:", m_port);
    db->addRow("Timeout:", m_timeout);
    layout->addWidget(database);

    auto *ftp = new QGroupBox("FTP", this);
    auto *f = new QFormLayout(ftp);
    m_ftpServer = edit(settings.ftpServer, ftp);
    m_ftpUser = edit(settings.ftpUser, ftp);
    m_ftpPassword = edit(settings.ftpPassword, ftp);
    // The FTP password is masked while it is typed.
    m_ftpPassword->setEchoMode(QLineEdit::Password);
    f->addRow("Server:", m_ftpServer);
    f->addRow("User:", m_ftpUser);
    f->addRow("Password:", m_ftpPassword);
    layout->addWidget(ftp);

    auto *paths = new QFormLayout;
    m_httpPath = edit(settings.defaultHttpPath, this);
    paths->addRow("Default HTTP path:", m_httpPath);
    layout->addLayout(paths);

    // The button box has no parent here; adding it to the layout makes the dialog its parent.
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QString SettingsDialog::inputProblem() const
{
    // Only emptiness is checked; the validators bound the values.
    if (m_port->text().trimmed().isEmpty())
        return "Please enter the port of the map server.";
    if (m_timeout->text().trimmed().isEmpty())
        return "Please enter the time-out in seconds.";
    return {};
}

void SettingsDialog::accept()
{
    const QString problem = inputProblem();
    if (problem.isEmpty()) {
        QDialog::accept();
        return;
    }
    // After the warning the dialog stays open, and focus goes to the empty port, or else to the
    // empty time-out.
    QMessageBox::warning(this, windowTitle(), problem);
    (m_port->text().trimmed().isEmpty() ? m_port : m_timeout)->setFocus();
}

ServerSettings SettingsDialog::settings() const
{
    ServerSettings s = m_settings;
    // Only the host is trimmed; the FTP fields and the path are kept as typed.
    s.serverHost = m_server->text().trimmed().toStdString();
    // The validator allows only digits in range, so toInt reads the whole text.
    s.port = m_port->text().toInt();
    s.timeoutSeconds = m_timeout->text().toInt();
    s.ftpServer = m_ftpServer->text().toStdString();
    s.ftpUser = m_ftpUser->text().toStdString();
    s.ftpPassword = m_ftpPassword->text().toStdString();
    s.defaultHttpPath = m_httpPath->text().toStdString();
    return s;
}

} // namespace velm

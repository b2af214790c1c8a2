#pragma once
// "Settings": the map server, its port and time-out, the FTP fields and the default
// HTTP path, for the rest of the run.

#include "server/ServerSettings.h"

#include <QDialog>

class QLineEdit;

namespace velm {

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SettingsDialog(const ServerSettings &settings, QWidget *parent = nullptr);
    // The edited settings (valid after OK).
    ServerSettings settings() const;
    // What keeps OK from closing the dialog, or empty.
    QString inputProblem() const;

public slots:
    // Refuses an empty port or time-out with a message; the dialog stays open.
    void accept() override;

private:
    ServerSettings m_settings;
    QLineEdit *m_server, *m_port, *m_timeout, *m_ftpServer, *m_ftpUser, *m_ftpPassword, *m_httpPath;
};

} // namespace velm

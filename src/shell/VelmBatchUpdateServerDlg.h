#pragma once
// "Update Server...": the map server of the batch (server, port, time-out, edited in
// the run's server settings) and the publishing mode of each part of the maps.

#include "server/BatchUpdate.h"
#include "server/ServerSettings.h"

#include <QDialog>

class QComboBox;
class QLineEdit;

namespace velm {

class CVelmBatchUpdateServerDlg : public QDialog {
    Q_OBJECT
public:
    // Starts from `settings`; "Start" writes the server fields back into them.
    explicit CVelmBatchUpdateServerDlg(ServerSettings &settings, QWidget *parent = nullptr);

    // The chosen modes (valid after "Start").
    BatchModes modes() const;

    QLineEdit *serverEdit() const { return m_server; }
    QLineEdit *portEdit() const { return m_port; }
    QLineEdit *timeoutEdit() const { return m_timeout; }
    // 0 map info, 1 points, 2 image, 3 thumbnail.
    QComboBox *modeBox(int item) const { return m_modes[item]; }

public slots:
    // Refuses an empty port or time-out with a message; otherwise stores the server
    // fields in the settings and closes.
    void accept() override;

private:
    ServerSettings &m_settings;
    QLineEdit *m_server, *m_port, *m_timeout;
    QComboBox *m_modes[4];
};

} // namespace velm

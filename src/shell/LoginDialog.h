#pragma once
// "Login": e-mail and password for the map server.

#include <QDialog>

class QLineEdit;

namespace velm {

class LoginDialog : public QDialog {
    Q_OBJECT
public:
    explicit LoginDialog(QWidget *parent = nullptr);
    QString email() const;
    QString password() const;

private:
    QLineEdit *m_email;
    QLineEdit *m_password;
};

// Makes sure somebody is logged in, asking with the login dialog when nobody is.
// Failures are shown in a message box. Returns whether a user is logged in.
bool ensureLoggedIn(QWidget *parent);

} // namespace velm

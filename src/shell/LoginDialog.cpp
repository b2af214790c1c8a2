/*
 * Collects an e-mail and a password for the map server and signs in with them. The e-mail is
 * pre-filled from the current identity. ensureLoggedIn opens the dialog only when nobody is logged
 * in. It then passes the entered values to loginToServer and shows that call's error text in a
 * warning box on failure.
 */
#include "shell/LoginDialog.h"

#include "platform/Identity.h"
#include "server/ServerRequest.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace velm {

LoginDialog::LoginDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle("Login");
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    // Pre-filled from the current identity; the constructor's last step focuses the password edit
    // whenever this text is not empty.
    m_email = new QLineEdit(QString::fromStdString(currentIdentity().email));
    m_password = new QLineEdit;
    m_password->setEchoMode(QLineEdit::Password);
    m_email->setMinimumWidth(fontMetrics().averageCharWidth() * 36);
    form->addRow("Email:", m_email);
    form->addRow("Password:", m_password);
    layout->addLayout(form);
    auto *buttons = new QDialogButtonBox;
    buttons->addButton("Login", QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    (m_email->text().isEmpty() ? m_email : m_password)->setFocus();
}

QString LoginDialog::email() const
{
    // Only the e-mail is trimmed; password() returns the text exactly as typed.
    return m_email->text().trimmed();
}

QString LoginDialog::password() const
{
    return m_password->text();
}

bool ensureLoggedIn(QWidget *parent)
{
    if (currentIdentity().loggedIn())
        return true;
    LoginDialog dialog(parent);
    // Cancel or closing the dialog returns false without contacting the server.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    std::string error;
    if (!loginToServer(dialog.email().toStdString(), dialog.password().toStdString(), error)) {
        QMessageBox::warning(parent, QApplication::applicationDisplayName(), QString::fromStdString(error));
        return false;
    }
    return true;
}

} // namespace velm

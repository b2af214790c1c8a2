#pragma once
// Answering modal dialogs in widget tests: a dialog shown with exec() (a message
// box, a file dialog) runs its own event loop, in which this watcher's timer finds
// it, lets the test look at it and closes it.

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

namespace velm::testing {

// Every visible top-level dialog of type T is handed to `answer` once; `answer`
// must close it (accept, reject or click a button).
template <class T>
class DialogWatcher {
public:
    explicit DialogWatcher(std::function<void(T *)> answer) : m_answer(std::move(answer))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { check(); });
        m_timer.start(10);
    }

    int seen = 0;

private:
    void check()
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<T *>(widget);
            if (!dialog || !dialog->isVisible())
                continue;
            ++seen;
            m_answer(dialog);
        }
    }

    QTimer m_timer;
    std::function<void(T *)> m_answer;
};

// Answers a file dialog (open, save or folder) with the absolute path `chosen`, typed
// into the name box from the folder above as a person would: selectFile() does not
// replace the offered name when the dialog already shows the chosen folder, and can
// leave a folder dialog on the parent while it is still listing. Accepts and returns
// true once the dialog has taken the path; false while it has not (try again on the
// watcher's next look).
inline bool answerFileDialog(QFileDialog *d, const QString &chosen)
{
    const QFileInfo path(chosen);
    d->setDirectory(path.absolutePath());
    if (auto *name = d->findChild<QLineEdit *>("fileNameEdit"))
        name->setText(path.fileName());
    else
        d->selectFile(chosen);
    if (QDir::cleanPath(d->selectedFiles().value(0)) != QDir::cleanPath(chosen))
        return false;
    static_cast<QDialog *>(d)->accept();
    return true;
}

// What a message box showed; the box is answered with OK (or Yes).
struct SeenBox {
    QString text;
    QMessageBox::Icon icon;
    QPointer<QWidget> parent;
};

class MessageBoxes {
public:
    MessageBoxes()
        : m_watcher([this](QMessageBox *box) {
              seen.push_back({box->text(), box->icon(), box->parentWidget()});
              QAbstractButton *button = box->button(QMessageBox::Ok);
              if (!button)
                  button = box->button(QMessageBox::Yes);
              if (button)
                  button->click();
              else
                  box->done(0);
          })
    {
    }
    std::vector<SeenBox> seen;

private:
    DialogWatcher<QMessageBox> m_watcher;
};

} // namespace velm::testing

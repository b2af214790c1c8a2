#pragma once
// Answering the message boxes that the code under test shows, while a widget test
// waits on the event loop.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QThread>
#include <QTimer>

#include <functional>
#include <vector>

namespace velm::testing {

// Watches for message boxes while the test waits, records each one and answers it.
class MessageBoxWatcher {
public:
    struct Seen {
        QString text;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        bool onGuiThread;
    };

    // `answer` picks the button to press; by default Yes, else OK.
    explicit MessageBoxWatcher(std::function<QMessageBox::StandardButton(QMessageBox *)> answer = {})
        : m_answer(std::move(answer))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { check(); });
        m_timer.start(10);
    }

    std::vector<Seen> seen;
    std::function<void()> whenShown; // runs while a box is up, before it is answered

private:
    void check()
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (!box || !box->isVisible())
                continue;
            seen.push_back({box->text(), box->icon(), box->standardButtons(),
                            QThread::currentThread() == qApp->thread()});
            if (whenShown)
                whenShown();
            box->button(pick(box))->click();
        }
    }
    QMessageBox::StandardButton pick(QMessageBox *box)
    {
        if (m_answer)
            return m_answer(box);
        return box->button(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
    }

    QTimer m_timer;
    std::function<QMessageBox::StandardButton(QMessageBox *)> m_answer;
};

} // namespace velm::testing

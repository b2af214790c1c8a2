#pragma once
// The desktop side of background tasks: the modal progress dialog, the runner that
// starts a task's worker thread and carries its notifications to the GUI thread,
// and the message-box prompt that core code (on any thread) uses to warn, inform
// and ask.

#include "platform/PgTask.h"
#include "platform/UserPrompt.h"

#include <QDialog>
#include <QPointer>

#include <cstddef>
#include <memory>
#include <string>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace velm {

// The progress dialog of one task: caption = task title, a status line, a bar from
// 0 to 100, a read-only log box (only for tasks with a log) and a Cancel button.
// It shows what the task's progress object holds when the runner tells it to; the
// runner decides when it opens and ends.
class CPgProgressDlg : public QDialog {
    Q_OBJECT

public:
    CPgProgressDlg(const QString &title, bool withLog, CPgTaskProgress &progress, QWidget *parent = nullptr);

    // TaskStarted: shows the dialog modally without blocking the caller; the window
    // it belongs to (or the whole application, without a parent) takes no input
    // while it is up.
    void showModal();
    // TaskProgress: the status line (unless stopping) and the bar.
    void showProgress();
    // TaskLog: the log box gets the whole log text and scrolls to its end.
    void showLog();
    // TaskFinished of a task with a log: "Finished.", bar at 0, the button becomes an
    // enabled "Close". The dialog stays open until the user closes it.
    void showFinished();
    bool isFinished() const { return m_finished; }

    QLabel *statusLine() const { return m_status; }
    QProgressBar *progressBar() const { return m_bar; }
    QPlainTextEdit *logBox() const { return m_log; } // null without a log
    QPushButton *button() const { return m_button; }

public slots:
    // Cancel, Escape and the window's close button: "Stopping...", stop flag set,
    // button disabled; once the task has finished this ends the dialog.
    void reject() override;

private:
    void buildLayout(bool withLog);
    void scrollLogToEnd();

    CPgTaskProgress &m_progress;
    QLabel *m_status = nullptr;
    QProgressBar *m_bar = nullptr;
    QPlainTextEdit *m_log = nullptr;
    QPushButton *m_button = nullptr;
    bool m_finished = false;
    std::size_t m_logShown = 0; // bytes of the log text already in the box
};

// Runs one task: starts its worker thread at once, shows the progress dialog when
// the worker reports TaskStarted, calls OnFinish on the GUI thread and finally
// deletes the task, its dialog and itself. Notifications travel as queued calls to
// this object, which lives on the GUI thread, so their order is kept and the worker
// never waits for the user interface.
class TaskRunner : public QObject, private TaskNotificationSink {
    Q_OBJECT

public:
    // Takes the task over and starts it; `parent` is the window the dialog belongs
    // to (it takes no input while the dialog is up). Returns the runner, which
    // deletes itself when the task is released.
    static TaskRunner *start(std::unique_ptr<CPgTask> task, QWidget *parent = nullptr);
    // Only when the owner goes away while the task runs: stops the task and waits
    // for its worker.
    ~TaskRunner() override;

    CPgProgressDlg *dialog() const { return m_dialog; }
    CPgTask *task() const { return m_task.get(); } // null once released

signals:
    // The task has been deleted; the runner follows with deleteLater.
    void released();

private:
    TaskRunner(std::unique_ptr<CPgTask> task, QWidget *parent);

    void post(int code) override; // worker thread (or GUI thread from OnFinish)
    void handle(int code);        // GUI thread, in posting order
    void onTaskFinished();
    void showErrorsThenFinish(const std::string &errors);
    void finishWithoutLog();
    void onDialogEnded();
    void release();

    std::unique_ptr<CPgTask> m_task;
    QPointer<QWidget> m_parent;
    QPointer<CPgProgressDlg> m_dialog;
    TaskThread m_thread;
    bool m_owner = true; // false once notifications no longer matter
};

// Answers prompts with message boxes on the GUI thread: a warning icon for warn, an
// information icon for inform, Yes and No for ask. Called from a worker thread it
// shows the box on the GUI thread and blocks the worker until the box is answered;
// called on the GUI thread it shows the box directly.
class MessageBoxPrompt : public UserPrompt {
public:
    explicit MessageBoxPrompt(QWidget *parent = nullptr);

    // The window the boxes belong to; may be set once the main window exists.
    void setParentWidget(QWidget *parent);

    void warn(const std::string &text) override;
    void inform(const std::string &text) override;
    Answer ask(const std::string &question) override;

private:
    // Shows a box on the GUI thread and returns the standard button pressed.
    int showBox(int icon, const std::string &text, int buttons);

    QPointer<QWidget> m_parent; // read on the GUI thread only
};

} // namespace velm

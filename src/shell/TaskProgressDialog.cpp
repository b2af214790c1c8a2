#include "shell/TaskProgressDialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>

namespace velm {

namespace {

// Sizes in characters and lines of the dialog's font, so that they follow the
// screen's DPI and the user's font size.
constexpr int kStatusWidthChars = 60;
constexpr int kLogWidthChars = 70;
constexpr int kLogHeightLines = 10;

QString toQString(const std::string &text)
{
    return QString::fromStdString(text);
}

// Message boxes carry the program's name, as the system's own boxes do.
QString messageBoxCaption()
{
    return QGuiApplication::applicationDisplayName();
}

// A box that belongs to `parent`'s window blocks only that window; without a parent
// it blocks the whole application.
void setModalTo(QWidget *window, QWidget *parent)
{
    window->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
}

} // namespace

// --- CPgProgressDlg ---

CPgProgressDlg::CPgProgressDlg(const QString &title, bool withLog, CPgTaskProgress &progress, QWidget *parent)
    : QDialog(parent), m_progress(progress)
{
    setWindowTitle(title);
    buildLayout(withLog);
}

void CPgProgressDlg::buildLayout(bool withLog)
{
    const QFontMetrics metrics = fontMetrics();

    m_status = new QLabel(this);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setMinimumWidth(metrics.averageCharWidth() * kStatusWidthChars);
    // A long status text is clipped rather than widening the dialog while it is up.
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    m_bar = new QProgressBar(this);
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_bar->setTextVisible(false);

    m_button = new QPushButton(tr("Cancel"), this);
    connect(m_button, &QPushButton::clicked, this, &CPgProgressDlg::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_status);
    layout->addWidget(m_bar);
    if (withLog) {
        m_log = new QPlainTextEdit(this);
        m_log->setReadOnly(true);
        m_log->setLineWrapMode(QPlainTextEdit::NoWrap);
        const int frame = 2 * m_log->frameWidth();
        const int margins = 2 * static_cast<int>(m_log->document()->documentMargin());
        m_log->setMinimumSize(metrics.averageCharWidth() * kLogWidthChars + frame + margins,
                              metrics.lineSpacing() * kLogHeightLines + frame + margins);
        layout->addWidget(m_log, 1);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_button);
    layout->addLayout(buttons);
}

void CPgProgressDlg::showModal()
{
    setModalTo(this, parentWidget());
    show();
    raise();
    activateWindow();
}

void CPgProgressDlg::showProgress()
{
    // Once the user has cancelled, "Stopping..." stays; the bar still moves.
    if (!m_progress.isStopped())
        m_status->setText(toQString(m_progress.statusText()));
    m_bar->setValue(std::clamp(m_progress.position(), 0, 100));
}

void CPgProgressDlg::showLog()
{
    if (!m_log)
        return;
    // The log text only grows, so appending what the box lacks gives the whole text
    // without re-laying out everything already shown.
    const std::string more = m_progress.logTextFrom(m_logShown);
    if (!more.empty()) {
        m_logShown += more.size();
        QTextCursor cursor(m_log->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(toQString(more));
    }
    scrollLogToEnd();
}

void CPgProgressDlg::scrollLogToEnd()
{
    QScrollBar *bar = m_log->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void CPgProgressDlg::showFinished()
{
    showLog();
    m_finished = true;
    m_button->setEnabled(true);
    m_button->setText(tr("Close"));
    m_button->setFocus();
    m_status->setText(tr("Finished."));
    m_bar->setValue(0);
}

void CPgProgressDlg::reject()
{
    m_status->setText(tr("Stopping..."));
    m_progress.stop();
    m_button->setEnabled(false);
    if (m_finished)
        QDialog::reject();
}

// --- TaskRunner ---

TaskRunner *TaskRunner::start(std::unique_ptr<CPgTask> task, QWidget *parent)
{
    auto *runner = new TaskRunner(std::move(task), parent);
    runner->m_thread.start(*runner->m_task, *runner);
    return runner;
}

TaskRunner::TaskRunner(std::unique_ptr<CPgTask> task, QWidget *parent)
    : QObject(parent), m_task(std::move(task)), m_parent(parent)
{
    m_dialog = new CPgProgressDlg(toQString(m_task->title()), m_task->hasLog(), m_task->progress(), parent);
    connect(m_dialog, &QDialog::finished, this, &TaskRunner::onDialogEnded);
}

TaskRunner::~TaskRunner()
{
    if (m_task) {
        // The worker must not post to this object any more, and must end before the
        // task it runs is deleted.
        m_task->progress().stop();
        m_task->progress().setSink(nullptr);
        m_thread.join();
    }
    delete m_dialog;
}

void TaskRunner::post(int code)
{
    // Queued even on the GUI thread: a notification is handled after the code that
    // caused it, in posting order.
    QMetaObject::invokeMethod(this, [this, code] { handle(code); }, Qt::QueuedConnection);
}

void TaskRunner::handle(int code)
{
    if (!m_owner || !m_dialog)
        return;
    switch (code) {
    case TaskStarted:
        m_dialog->showModal();
        break;
    case TaskProgress:
        m_dialog->showProgress();
        break;
    case TaskLog:
        m_dialog->showLog();
        break;
    case TaskFinished:
        onTaskFinished();
        break;
    default:
        break;
    }
}

void TaskRunner::onTaskFinished()
{
    // TaskFinished is the worker's last act, so this join is immediate.
    m_thread.join();
    CPgTaskProgress &progress = m_task->progress();
    if (m_task->hasLog()) {
        // The dialog stays open showing the full log, including whatever OnFinish adds.
        m_task->OnFinish(progress, progress.isStopped(), std::string());
        m_dialog->showFinished();
        return;
    }
    // Without a log the dialog ends here and later notifications are ignored.
    m_owner = false;
    m_dialog->done(0);
    const std::string errors = progress.errorText();
    if (errors.empty())
        finishWithoutLog();
    else
        showErrorsThenFinish(errors);
}

void TaskRunner::showErrorsThenFinish(const std::string &errors)
{
    // Shown without a nested event loop; OnFinish follows when the box is closed.
    auto *box = new QMessageBox(QMessageBox::Warning, messageBoxCaption(), toQString(errors), QMessageBox::Ok,
                                m_parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    setModalTo(box, m_parent);
    connect(box, &QDialog::finished, this, &TaskRunner::finishWithoutLog);
    box->show();
}

void TaskRunner::finishWithoutLog()
{
    CPgTaskProgress &progress = m_task->progress();
    m_task->OnFinish(progress, progress.isStopped(), std::string());
    release();
}

void TaskRunner::onDialogEnded()
{
    // A dialog with a log ends only through "Close" after the task has finished;
    // the dialog of a task without log is ended by onTaskFinished, which goes on.
    if (m_task && m_task->hasLog() && m_dialog && m_dialog->isFinished())
        release();
}

void TaskRunner::release()
{
    m_owner = false;
    m_thread.join();
    m_task->progress().setSink(nullptr);
    m_task.reset();
    if (m_dialog)
        m_dialog->deleteLater();
    emit released();
    deleteLater();
}

// --- MessageBoxPrompt ---

MessageBoxPrompt::MessageBoxPrompt(QWidget *parent)
    : m_parent(parent)
{
}

void MessageBoxPrompt::setParentWidget(QWidget *parent)
{
    m_parent = parent;
}

int MessageBoxPrompt::showBox(int icon, const std::string &text, int buttons)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return QMessageBox::NoButton;
    // Written on the GUI thread, read here once the box is answered. The blocking call
    // already orders the two; the atomic makes that visible to race checkers, which
    // cannot see Qt's own locks.
    std::atomic<int> result{QMessageBox::NoButton};
    auto show = [&] {
        QMessageBox box(static_cast<QMessageBox::Icon>(icon), messageBoxCaption(), toQString(text),
                        static_cast<QMessageBox::StandardButtons>(buttons), m_parent);
        result = box.exec();
    };
    // On the GUI thread the box is shown directly (a blocking queued call to our own
    // thread would dead-lock); from a worker it is shown on the GUI thread while the
    // worker waits for the answer.
    if (QThread::currentThread() == app->thread())
        show();
    else
        QMetaObject::invokeMethod(app, show, Qt::BlockingQueuedConnection);
    return result;
}

void MessageBoxPrompt::warn(const std::string &text)
{
    showBox(QMessageBox::Warning, text, QMessageBox::Ok);
}

void MessageBoxPrompt::inform(const std::string &text)
{
    showBox(QMessageBox::Information, text, QMessageBox::Ok);
}

UserPrompt::Answer MessageBoxPrompt::ask(const std::string &question)
{
    const int pressed = showBox(QMessageBox::Question, question, QMessageBox::Yes | QMessageBox::No);
    if (pressed == QMessageBox::Yes)
        return Answer::Yes;
    if (pressed == QMessageBox::No)
        return Answer::No;
    return Answer::None;
}

} // namespace velm

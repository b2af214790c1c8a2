// The progress dialog driven by real tasks on real worker threads, and the message
// boxes that core code reaches through prompts. The test hands each task its steps
// one at a time and waits (processing events) until the dialog shows their effect.

#include "shell/TaskProgressDialog.h"
#include "shell/EventWait.h"
#include "shell/MessageBoxWatcher.h"

#include <QAbstractButton>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

using namespace velm;

namespace {

using velm::testing::waitUntil;
using velm::testing::MessageBoxWatcher;

// What the test knows about a task it handed over: the steps still to run, what
// happened to it, and whether it has been deleted. Shared, because the runner
// deletes the task itself.
struct TaskProbe {
    using Step = std::function<void(CPgTaskProgress &)>;

    // Appends under the lock, then notifies after releasing it, so a worker woken in next() does
    // not immediately block on the mutex. A null step tells Run to stop.
    void push(Step step)
    {
        {
            std::lock_guard lock(mutex);
            steps.push_back(std::move(step));
        }
        wake.notify_all();
    }
    // The null step ends the while loop in SteppedTask::Run once the worker reaches it, after
    // every step pushed before it.
    void finish() { push(nullptr); }

    // The worker's side: the next step, or null to end Run.
    Step next()
    {
        // If no step arrives within 60 seconds, wait_for returns false and the null result ends
        // Run exactly as finish() would.
        std::unique_lock lock(mutex);
        // A test that fails half-way must not leave the worker waiting for ever.
        if (!wake.wait_for(lock, std::chrono::seconds(60), [&] { return !steps.empty(); }))
            return nullptr;
        // Steps run in the order they were pushed, one per call, on the worker thread.
        Step step = std::move(steps.front());
        steps.pop_front();
        return step;
    }

    // The lambda copies text and position because it runs later on the worker. It records
    // SetProgress's return value, which the cancel test expects to be true before Escape and false
    // after it.
    void setProgress(std::string text, int position)
    {
        push([this, text, position](CPgTaskProgress &progress) {
            const bool goOn = progress.SetProgress(text, position);
            // The worker appends while the GUI thread may be reading through results(), so both
            // sides take the same mutex.
            std::lock_guard lock(mutex);
            setProgressResults.push_back(goOn);
        });
    }
    // Returns a copy taken under the lock, so the test compares a stable vector while the worker
    // may still be appending.
    std::vector<bool> results()
    {
        std::lock_guard lock(mutex);
        return setProgressResults;
    }

    // Guards steps and setProgressResults, which are shared between the worker and the GUI thread;
    // wake signals that steps is no longer empty.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Step> steps;
    std::vector<bool> setProgressResults;

    // GUI thread only.
    std::atomic<bool> deleted{false};
    int finishCalls = 0;
    bool finishStopped = false;
    // Starts as a non-empty marker, so a test expecting "" proves that OnFinish ran and passed an
    // empty text.
    std::string finishText = "not called";
    bool dialogVisibleAtFinish = false;
    // QPointer turns null if the dialog is deleted, so OnFinish can test it before calling
    // isVisible.
    QPointer<CPgProgressDlg> dialog;
    // Optional hook that OnFinish calls last, with the task's own progress, so a test can write to
    // it during finishing.
    std::function<void(CPgTaskProgress &)> onFinish;
};

// Run executes whatever the probe hands over. The destructor and OnFinish report back through the
// shared probe, which outlives the task after the runner deletes it.
class SteppedTask : public CPgTask {
public:
    // Each call of the clock returns 1000 more than the last (1000, 2000, …), so no two changes
    // fall at the same moment.
    SteppedTask(const std::string &title, bool withLog, std::shared_ptr<TaskProbe> probe)
        : CPgTask(title, withLog), m_probe(std::move(probe))
    {
        // Every change is posted: the test waits for each one to show.
        progress().setClock([t = std::int64_t(0)]() mutable { return t += 1000; });
    }
    // The flag lives in the shared probe, so it can still be read after the task object is gone.
    ~SteppedTask() override { m_probe->deleted = true; }

    // The loop ends on a null step, from finish() or the 60-second timeout, and Run then returns
    // 1.
    int Run(CPgTaskProgress &progress) override
    {
        while (TaskProbe::Step step = m_probe->next())
            step(progress);
        return 1;
    }

    // Records how often and how the task was finished, and whether the dialog was still visible at
    // that moment, so tests can check the order of closing the dialog and calling OnFinish.
    void OnFinish(CPgTaskProgress &progress, bool stopped, const std::string &text) override
    {
        ++m_probe->finishCalls;
        m_probe->finishStopped = stopped;
        m_probe->finishText = text;
        // A deleted dialog counts as not visible.
        m_probe->dialogVisibleAtFinish = m_probe->dialog && m_probe->dialog->isVisible();
        if (m_probe->onFinish)
            m_probe->onFinish(progress);
    }

private:
    std::shared_ptr<TaskProbe> m_probe;
};

// Each test gets a visible main window that parents the dialogs and prompts, and a fresh probe
// shared with the task it starts.
class TaskDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.setWindowTitle("Main window");
        window.show();
    }

    // Starts a stepped task under the main window and waits for its dialog.
    TaskRunner *start(const std::string &title, bool withLog)
    {
        // The runner takes ownership of the task. The dialog is stored in the probe before
        // waiting, so OnFinish can check its visibility later.
        TaskRunner *runner = TaskRunner::start(std::make_unique<SteppedTask>(title, withLog, probe), &window);
        probe->dialog = runner->dialog();
        // EXPECT rather than ASSERT, because this helper returns a value; the calling test goes on
        // and fails later if the dialog never appeared.
        EXPECT_TRUE(waitUntil([&] { return probe->dialog && probe->dialog->isVisible(); }));
        return runner;
    }

    QWidget window;
    std::shared_ptr<TaskProbe> probe = std::make_shared<TaskProbe>();
};

} // namespace

// --- the progress dialog ---

TEST_F(TaskDialogTest, ShowsStatusAndBarModallyAndReleasesTheTaskAtTheEnd)
{
    // Created before the task starts, so any message box shown during the test is recorded.
    MessageBoxWatcher boxes;
    // The QPointer becomes null once the runner is deleted, which the test waits for below.
    QPointer<TaskRunner> runner = start("Loading map ...", false);
    CPgProgressDlg *dialog = runner->dialog();

    EXPECT_EQ(dialog->windowTitle(), "Loading map ...");
    EXPECT_EQ(QApplication::activeModalWidget(), dialog); // the main window takes no input
    EXPECT_EQ(dialog->logBox(), nullptr);
    EXPECT_EQ(dialog->button()->text(), "Cancel");

    probe->setProgress("Downloading map", 30);
    // The update is posted from the worker, so the test waits for the bar and expects the status
    // text to be in place by then.
    EXPECT_TRUE(waitUntil([&] { return dialog->progressBar()->value() == 30; }));
    EXPECT_EQ(dialog->statusLine()->text(), "Downloading map");
    probe->setProgress("Unpacking map", 70);
    EXPECT_TRUE(waitUntil([&] { return dialog->progressBar()->value() == 70; }));
    EXPECT_EQ(dialog->statusLine()->text(), "Unpacking map");

    probe->finish();
    // The task is deleted and the runner is gone only after finishing completes, so the checks
    // below see the final state.
    ASSERT_TRUE(waitUntil([&] { return probe->deleted && !runner; }));
    EXPECT_EQ(probe->finishCalls, 1);
    EXPECT_FALSE(probe->finishStopped);
    EXPECT_EQ(probe->finishText, "");
    // For a task without a log, the dialog is already hidden when OnFinish runs.
    EXPECT_FALSE(probe->dialogVisibleAtFinish);
    EXPECT_TRUE(boxes.seen.empty()); // no errors, no message box
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(TaskDialogTest, CancelShowsStoppingWhileLaterProgressOnlyMovesTheBar)
{
    QPointer<TaskRunner> runner = start("Generating Tiles...", false);
    CPgProgressDlg *dialog = runner->dialog();
    probe->setProgress("Tile 1 of 9", 10);
    ASSERT_TRUE(waitUntil([&] { return dialog->statusLine()->text() == "Tile 1 of 9"; }));

    // Escape cancels like the button.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent delivers the key at once, so the Stopping state can be checked on the next line
    // without waiting.
    QApplication::sendEvent(dialog, &escape);
    EXPECT_EQ(dialog->statusLine()->text(), "Stopping...");
    EXPECT_FALSE(dialog->button()->isEnabled());
    EXPECT_TRUE(dialog->isVisible()); // not finished: the dialog waits for the task

    // After cancelling, progress still moves the bar, but the status text keeps saying Stopping.
    probe->setProgress("Tile 2 of 9", 60);
    EXPECT_TRUE(waitUntil([&] { return dialog->progressBar()->value() == 60; }));
    EXPECT_EQ(dialog->statusLine()->text(), "Stopping...");
    // The bar moves as soon as the worker posts; its answer is kept a moment later.
    ASSERT_TRUE(waitUntil([&] { return probe->results().size() == 2; }));
    // The first SetProgress, before Escape, returned true; the one after it returned false.
    EXPECT_EQ(probe->results(), (std::vector<bool>{true, false}));

    probe->finish();
    ASSERT_TRUE(waitUntil([&] { return probe->deleted && !runner; }));
    EXPECT_EQ(probe->finishCalls, 1);
    // Cancelling is reported to OnFinish as stopped.
    EXPECT_TRUE(probe->finishStopped);
}

TEST_F(TaskDialogTest, TaskWithLogEndsShowingFinishedAndTheWholeLogUntilClosed)
{
    MessageBoxWatcher boxes;
    QPointer<TaskRunner> runner = start("Updating Server...", true);
    CPgProgressDlg *dialog = runner->dialog();
    // Only a task created with a log gets a log box; the first test shows it is null otherwise.
    ASSERT_NE(dialog->logBox(), nullptr);
    EXPECT_TRUE(dialog->logBox()->isReadOnly());

    probe->push([](CPgTaskProgress &progress) { progress.AddLog("Publishing map 1"); });
    // Each AddLog line ends with a newline in the box.
    ASSERT_TRUE(waitUntil([&] { return dialog->logBox()->toPlainText() == "Publishing map 1\n"; }));

    probe->push([](CPgTaskProgress &progress) {
        for (int i = 2; i <= 40; ++i)
            progress.AddLog("Publishing map " + std::to_string(i));
        progress.AddError("Map 17 was not published.\n");
        progress.SetProgress("Map 40", 80);
    });
    // What OnFinish writes must be in the box when the dialog says "Finished.", even
    // when the throttle holds back its own notification (the clock stands still).
    probe->onFinish = [](CPgTaskProgress &progress) {
        // From here on, every call of the clock returns the same time.
        progress.setClock([] { return std::int64_t(0); });
        progress.AddLog("39 maps published");
    };
    probe->finish();
    ASSERT_TRUE(waitUntil([&] { return dialog->isFinished(); }));

    EXPECT_EQ(probe->finishCalls, 1);
    // Unlike a task without a log, the dialog is still visible while OnFinish runs.
    EXPECT_TRUE(probe->dialogVisibleAtFinish);
    EXPECT_EQ(dialog->statusLine()->text(), "Finished.");
    EXPECT_EQ(dialog->progressBar()->value(), 0);
    EXPECT_EQ(dialog->button()->text(), "Close");
    EXPECT_TRUE(dialog->button()->isEnabled());
    const QString log = dialog->logBox()->toPlainText();
    // The box holds the task's whole log text, not just its latest lines.
    EXPECT_EQ(log, QString::fromStdString(runner->task()->progress().logText()));
    EXPECT_TRUE(log.contains("Map 17 was not published.\n"));
    EXPECT_TRUE(log.endsWith("Publishing map 40\nMap 17 was not published.\n39 maps published\n"));
    const QScrollBar *scroll = dialog->logBox()->verticalScrollBar();
    // A maximum above zero shows the log overflows the box, and a value at the maximum shows it
    // scrolled to the end.
    EXPECT_GT(scroll->maximum(), 0);
    EXPECT_EQ(scroll->value(), scroll->maximum());
    EXPECT_TRUE(boxes.seen.empty()); // errors of a task with log stay in the log

    // The dialog waits for the user; nothing is released yet, even once everything
    // posted so far has been handled.
    ASSERT_TRUE(velm::testing::handlePostedEvents());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(probe->deleted);

    // Clicking Close hides the dialog at once; the task is released afterwards.
    dialog->button()->click();
    EXPECT_EQ(dialog->statusLine()->text(), "Stopping...");
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_TRUE(waitUntil([&] { return probe->deleted && !runner; }));
    // Closing the dialog does not call OnFinish a second time.
    EXPECT_EQ(probe->finishCalls, 1);
}

TEST_F(TaskDialogTest, ErrorsOfATaskWithoutLogAreShownOnceAfterTheDialogAndBeforeOnFinish)
{
    MessageBoxWatcher boxes;
    // The starting values differ from the expected ones, so the checks fail if the box callback
    // never ran.
    bool dialogVisibleAtBox = true;
    int finishCallsAtBox = -1;
    boxes.whenShown = [&] {
        dialogVisibleAtBox = probe->dialog && probe->dialog->isVisible();
        finishCallsAtBox = probe->finishCalls;
    };
    QPointer<TaskRunner> runner = start("Updating Server...", false);

    // Errors are gathered for one box at the end. AddLog in a task without a log leaves no trace
    // in the box.
    probe->push([](CPgTaskProgress &progress) {
        progress.AddError("Cannot reach the server.\n");
        progress.AddLog("not shown anywhere");
        progress.AddError("Map not saved.");
    });
    probe->finish();
    ASSERT_TRUE(waitUntil([&] { return probe->deleted && !runner; }));

    ASSERT_EQ(boxes.seen.size(), 1u);
    // The errors are joined exactly as given: the first kept its newline, the second had none.
    EXPECT_EQ(boxes.seen[0].text, "Cannot reach the server.\nMap not saved.");
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes.seen[0].buttons, QMessageBox::Ok);
    EXPECT_FALSE(dialogVisibleAtBox);
    EXPECT_EQ(finishCallsAtBox, 0);
    EXPECT_EQ(probe->finishCalls, 1);
}

TEST_F(TaskDialogTest, OnFinishOfATaskWithoutLogMayStillWriteToItsProgress)
{
    MessageBoxWatcher boxes;
    QPointer<TaskRunner> runner = start("Quenlar Map Designer Update", false);
    // Notifications caused by OnFinish arrive after the dialog has ended: ignored.
    probe->onFinish = [](CPgTaskProgress &progress) {
        progress.AddError("Cannot start the installer.");
        progress.SetProgress("late", 50);
    };
    probe->finish();
    ASSERT_TRUE(waitUntil([&] { return probe->deleted && !runner; }));
    EXPECT_EQ(probe->finishCalls, 1);
    // Even the error written in OnFinish produces no box.
    EXPECT_TRUE(boxes.seen.empty());
}

// --- prompts ---

TEST_F(TaskDialogTest, PromptFromAWorkerShowsTheBoxOnTheGuiThreadAndWaitsForTheAnswer)
{
    // Written by the worker and polled by the GUI thread, so it is atomic.
    std::atomic<bool> workerDone{false};
    bool workerWaitedForEveryBox = true;
    MessageBoxWatcher boxes;
    // Whenever a box appears, the worker must not have finished yet; this shows that ask and warn
    // block until their box is answered.
    boxes.whenShown = [&] { workerWaitedForEveryBox = workerWaitedForEveryBox && !workerDone; };

    MessageBoxPrompt prompt(&window);
    UserPrompt::Answer answer = UserPrompt::Answer::None;
    // The boxes must appear on the GUI thread while the worker blocks. The test expects ask to
    // return Yes from the watcher's default handling.
    std::thread worker([&] {
        answer = prompt.ask("Replace the map on the server?");
        prompt.warn("Disk almost full");
        workerDone = true;
    });
    // Waiting here processes events, so the GUI thread can show the boxes the worker is waiting
    // for. Calling join first would block that thread.
    ASSERT_TRUE(waitUntil([&] { return workerDone.load(); }));
    worker.join();

    EXPECT_EQ(answer, UserPrompt::Answer::Yes);
    EXPECT_TRUE(workerWaitedForEveryBox);
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[0].text, "Replace the map on the server?");
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Question);
    EXPECT_EQ(boxes.seen[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(boxes.seen[1].text, "Disk almost full");
    EXPECT_EQ(boxes.seen[1].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes.seen[1].buttons, QMessageBox::Ok);
}

TEST_F(TaskDialogTest, PromptOnTheGuiThreadShowsTheBoxDirectly)
{
    // Answers No to any box that has a No button, and Ok to the others.
    MessageBoxWatcher boxes([](QMessageBox *box) {
        return box->button(QMessageBox::No) ? QMessageBox::No : QMessageBox::Ok;
    });
    MessageBoxPrompt prompt(&window);

    prompt.inform("Map saved.");
    EXPECT_EQ(prompt.ask("Delete the point?"), UserPrompt::Answer::No);

    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[0].text, "Map saved.");
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Information);
    EXPECT_EQ(boxes.seen[1].icon, QMessageBox::Question);
}

TEST_F(TaskDialogTest, RedirectedPromptsOfABatchGoToItsLogInsteadOfMessageBoxes)
{
    MessageBoxWatcher boxes;
    MessageBoxPrompt boxPrompt(&window);
    // Wraps the box prompt; while redirected, its messages go into a task's log instead of boxes.
    LogRedirectPrompt prompt(boxPrompt);
    std::atomic<int> answer{-1};

    auto task = std::make_unique<SteppedTask>("Updating Server...", true, probe);
    // The redirect is set before the runner starts, so every prompt made from Run goes to this
    // task's log.
    prompt.redirectTo(&task->progress());
    // Ending the redirect in OnFinish means prompts after the batch reach message boxes again.
    probe->onFinish = [&](CPgTaskProgress &) { prompt.redirectTo(nullptr); };
    QPointer<TaskRunner> runner = TaskRunner::start(std::move(task), &window);
    CPgProgressDlg *dialog = runner->dialog();

    // Redirected prompts are logged indented by two spaces; ask does not wait for an answer.
    probe->push([&](CPgTaskProgress &progress) {
        progress.AddLog("Map 1");
        prompt.warn("The map has fewer than 3 points.");
        answer = static_cast<int>(prompt.ask("Replace the map on the server?"));
    });
    probe->finish();
    ASSERT_TRUE(waitUntil([&] { return dialog->isFinished(); }));

    EXPECT_EQ(dialog->logBox()->toPlainText(),
              "Map 1\n  The map has fewer than 3 points.\n  Replace the map on the server?\n");
    // A redirected ask answers None.
    EXPECT_EQ(answer.load(), static_cast<int>(UserPrompt::Answer::None));
    EXPECT_FALSE(prompt.redirecting());
    EXPECT_TRUE(boxes.seen.empty());

    dialog->button()->click();
    ASSERT_TRUE(waitUntil([&] { return probe->deleted && !runner; }));
    // After the batch, boxes are shown again.
    prompt.inform("Batch done.");
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, "Batch done.");
}

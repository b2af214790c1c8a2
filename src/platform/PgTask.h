#pragma once
// Background tasks: a long operation whose work runs on a worker thread while the
// user interface (a progress dialog, a terminal progress bar or a test) follows it.
//
// A task derives from CPgTask and overrides Run (the work, on the worker thread) and
// OnFinish (what to do with the result, back on the thread that follows the task).
// Run reports through the task's CPgTaskProgress: a status text and position, a log
// and an error text. The progress object tells the follower about changes by posting
// notification codes to a TaskNotificationSink; the worker never waits for the
// follower, and the follower reads the texts through copies taken under a lock.

#include "platform/UserPrompt.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velm {

// Notification codes, in the order a run produces them: TaskStarted first,
// TaskFinished last, TaskProgress and TaskLog in between.
enum TaskNotification : int {
    TaskStarted = 0,  // the worker is about to call Run: show the progress
    TaskProgress = 1, // status text or position changed (throttled)
    TaskFinished = 2, // Run has returned
    TaskLog = 3,      // log text changed (throttled, errors at once)
};

// Receives the notification codes of a task. post() is called on the thread that
// changed the progress (usually the worker) and must not block on the user
// interface: it queues the code for the follower's own thread and returns.
class TaskNotificationSink {
public:
    virtual ~TaskNotificationSink() = default;
    virtual void post(int code) = 0;
};

// Milliseconds of a monotonic clock; the throttles compare two readings of it.
using TaskClock = std::function<std::int64_t()>;
std::int64_t steadyClockMilliseconds();

// A consistent copy of everything the follower shows.
struct TaskState {
    std::string status;
    int position = 0;
    std::string error;
    std::string log;
    bool stopped = false;
};

// The progress object of a task. The worker writes the texts with SetProgress,
// AddLog and AddError; the follower reads copies of them and sets the stop flag.
// Every member function is safe to call from any thread.
class CPgTaskProgress {
public:
    // Progress and log notifications are posted at most once per this many
    // milliseconds each, so a task can report every item without flooding the queue.
    static constexpr std::int64_t kThrottleMs = 100;
    // Ends each line that AddLog appends to the log text.
    static constexpr const char *kLineBreak = "\n";

    explicit CPgTaskProgress(TaskClock clock = steadyClockMilliseconds);
    CPgTaskProgress(const CPgTaskProgress &) = delete;
    CPgTaskProgress &operator=(const CPgTaskProgress &) = delete;

    // --- used by Run, on the worker thread ---

    // Stores the status text, and the position when it is 0 or more (a negative
    // position keeps the previous one); posts TaskProgress when the last one is more
    // than kThrottleMs old. Returns false once the stop flag is set: the task should
    // then end its work.
    bool SetProgress(const std::string &text, int position);
    // Appends the text and a line break to the log text, on a line of its own; posts
    // TaskLog when the last throttled one is more than kThrottleMs old.
    void AddLog(const std::string &text);
    // Appends the text as it stands (no line break after it) to the error text and to
    // the log text, each time on a line of its own, and posts TaskLog at once.
    void AddError(const std::string &text);

    // --- used by the follower ---

    // Asks the task to stop: the next SetProgress returns false.
    void stop();
    bool isStopped() const;

    std::string statusText() const;
    int position() const;
    std::string errorText() const;
    std::string logText() const;
    // The log text from byte `offset` on (empty when it is not that long yet). The
    // log only grows, so a follower can fetch just what it has not shown.
    std::string logTextFrom(std::size_t offset) const;
    std::string errorTextFrom(std::size_t offset) const;
    TaskState state() const;

    // --- used by the runners ---

    // Where notifications go; null drops them. A post in progress on another thread
    // completes before this returns, so the old sink may be destroyed afterwards.
    void setSink(TaskNotificationSink *sink);
    // Replaces the clock of the throttles (tests step it by hand).
    void setClock(TaskClock clock);
    // Posts `code` to the sink, if there is one.
    void post(int code);

private:
    // Records `now` and returns true when the last post of a throttled kind is more
    // than kThrottleMs old (or there was none).
    bool throttlePasses(std::optional<std::int64_t> &last);

    mutable std::mutex m_mutex; // guards the texts, the position, the clock and the throttle times
    TaskClock m_clock;
    std::string m_status;
    int m_position = 0;
    std::string m_error;
    std::string m_log;
    std::optional<std::int64_t> m_lastProgressPost;
    std::optional<std::int64_t> m_lastLogPost;

    std::atomic<bool> m_stop{false};

    // Held while a post is delivered, so that setSink(nullptr) waits for it.
    // Recursive because a sink may react to a code by touching the progress again.
    std::recursive_mutex m_sinkMutex;
    TaskNotificationSink *m_sink = nullptr;
};

// Base of every long operation. Constructed on the user-interface thread with its
// title and whether it keeps a visible log; Run runs once on the worker thread,
// OnFinish once afterwards on the follower's thread.
class CPgTask {
public:
    CPgTask(std::string title, bool withLog);
    virtual ~CPgTask();
    CPgTask(const CPgTask &) = delete;
    CPgTask &operator=(const CPgTask &) = delete;

    // The work. The result is not used by the runners. The base version demonstrates
    // the framework: a hundred steps "Step 1" .. "Step 100", 100 ms apart, ending
    // early when the task is stopped.
    virtual int Run(CPgTaskProgress &progress);
    // Called after Run has returned, with the stop flag; `text` is always empty. The
    // progress object stays usable here (texts may still be appended).
    virtual void OnFinish(CPgTaskProgress &progress, bool stopped, const std::string &text);

    const std::string &title() const { return m_title; }
    bool hasLog() const { return m_withLog; }
    CPgTaskProgress &progress() { return m_progress; }
    const CPgTaskProgress &progress() const { return m_progress; }

private:
    std::string m_title;
    bool m_withLog;
    CPgTaskProgress m_progress;
};

// The worker side of every runner: posts TaskStarted, calls Run, posts TaskFinished.
// An exception escaping Run is recorded with AddError, so the follower still sees
// TaskFinished.
void runTaskWork(CPgTask &task);

// One worker thread running runTaskWork. The sink is installed on the task's
// progress object before the thread starts; it stays installed after the thread
// ends (OnFinish may still post), and the owner removes it before destroying it.
class TaskThread {
public:
    TaskThread() = default;
    // Joins a thread that is still running: the caller should stop the task first.
    ~TaskThread();
    TaskThread(const TaskThread &) = delete;
    TaskThread &operator=(const TaskThread &) = delete;

    void start(CPgTask &task, TaskNotificationSink &sink);
    // Waits for Run to return; does nothing when there is no thread.
    void join();
    bool started() const { return m_thread.joinable(); }

private:
    std::thread m_thread;
};

// A notification as a synchronous run recorded it: the code and the state of the
// progress object at the moment it was posted.
struct TaskNotice {
    int code;
    TaskState state;
};

struct SynchronousTaskRun {
    std::vector<TaskNotice> notices; // in posting order, TaskStarted .. TaskFinished
    bool stopped = false;            // the stop flag handed to OnFinish
};

// For tests and tools: runs the task on the calling thread, records every
// notification (and hands it to `observer` as it happens), then calls OnFinish with
// the stop flag. The observer may call stop() to cancel the task midway.
SynchronousTaskRun runTaskSynchronously(CPgTask &task,
                                        const std::function<void(const TaskNotice &)> &observer = {});

// The message-box redirection of unattended batch work: while a log is attached,
// every text is written to it as "  " + text and every question is answered with
// neither Yes nor No; otherwise the texts go to the prompt it wraps. Safe to use
// from any thread; attach and detach on the thread that owns the task.
class LogRedirectPrompt : public UserPrompt {
public:
    explicit LogRedirectPrompt(UserPrompt &normal);

    // Starts writing into `log` (the task's progress object); null ends it. Ending
    // waits for a write in progress, so the task may be deleted afterwards.
    void redirectTo(CPgTaskProgress *log);
    bool redirecting() const;

    void warn(const std::string &text) override;
    void inform(const std::string &text) override;
    Answer ask(const std::string &question) override;

private:
    // Writes the text to the log when redirecting; returns false when not.
    bool writeToLog(const std::string &text);

    UserPrompt &m_normal;
    mutable std::mutex m_mutex;
    CPgTaskProgress *m_log = nullptr;
};

} // namespace velm

#include "platform/PgTask.h"

#include <chrono>
#include <cstdio>
#include <exception>

namespace velm {

std::int64_t steadyClockMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// --- CPgTaskProgress ---

CPgTaskProgress::CPgTaskProgress(TaskClock clock)
    : m_clock(clock ? std::move(clock) : TaskClock(steadyClockMilliseconds))
{
}

bool CPgTaskProgress::throttlePasses(std::optional<std::int64_t> &last)
{
    const std::int64_t now = m_clock();
    if (last && now - *last <= kThrottleMs)
        return false;
    last = now;
    return true;
}

bool CPgTaskProgress::SetProgress(const std::string &text, int position)
{
    bool due;
    {
        std::lock_guard lock(m_mutex);
        m_status = text;
        if (position >= 0)
            m_position = position;
        due = throttlePasses(m_lastProgressPost);
    }
    // Posted after the lock is released: a sink may read the texts while handling it.
    if (due)
        post(TaskProgress);
    return !m_stop.load();
}

namespace {

// Each message starts a line of its own: an error's text carries no line break, and
// the next message would otherwise run on from it.
void startLine(std::string &text)
{
    if (!text.empty() && text.back() != '\n')
        text += CPgTaskProgress::kLineBreak;
}

} // namespace

void CPgTaskProgress::AddLog(const std::string &text)
{
    bool due;
    {
        std::lock_guard lock(m_mutex);
        startLine(m_log);
        m_log += text;
        m_log += kLineBreak;
        due = throttlePasses(m_lastLogPost);
    }
    if (due)
        post(TaskLog);
}

void CPgTaskProgress::AddError(const std::string &text)
{
    {
        std::lock_guard lock(m_mutex);
        startLine(m_error);
        m_error += text;
        startLine(m_log);
        m_log += text;
    }
    // Errors are shown at once; they do not hold back the next throttled log post.
    post(TaskLog);
}

void CPgTaskProgress::stop()
{
    m_stop.store(true);
}

bool CPgTaskProgress::isStopped() const
{
    return m_stop.load();
}

std::string CPgTaskProgress::statusText() const
{
    std::lock_guard lock(m_mutex);
    return m_status;
}

int CPgTaskProgress::position() const
{
    std::lock_guard lock(m_mutex);
    return m_position;
}

std::string CPgTaskProgress::errorText() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

std::string CPgTaskProgress::logText() const
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

std::string CPgTaskProgress::logTextFrom(std::size_t offset) const
{
    std::lock_guard lock(m_mutex);
    return offset < m_log.size() ? m_log.substr(offset) : std::string();
}

std::string CPgTaskProgress::errorTextFrom(std::size_t offset) const
{
    std::lock_guard lock(m_mutex);
    return offset < m_error.size() ? m_error.substr(offset) : std::string();
}

TaskState CPgTaskProgress::state() const
{
    std::lock_guard lock(m_mutex);
    return TaskState{m_status, m_position, m_error, m_log, m_stop.load()};
}

void CPgTaskProgress::setSink(TaskNotificationSink *sink)
{
    std::lock_guard lock(m_sinkMutex);
    m_sink = sink;
}

void CPgTaskProgress::setClock(TaskClock clock)
{
    std::lock_guard lock(m_mutex);
    m_clock = clock ? std::move(clock) : TaskClock(steadyClockMilliseconds);
}

void CPgTaskProgress::post(int code)
{
    std::lock_guard lock(m_sinkMutex);
    if (m_sink)
        m_sink->post(code);
}

// --- CPgTask ---

CPgTask::CPgTask(std::string title, bool withLog)
    : m_title(std::move(title)), m_withLog(withLog)
{
}

CPgTask::~CPgTask() = default;

int CPgTask::Run(CPgTaskProgress &progress)
{
    for (long i = 0; i < 100; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "Step %ld", i + 1);
        if (!progress.SetProgress(text, static_cast<int>(i)))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 1;
}

void CPgTask::OnFinish(CPgTaskProgress &, bool, const std::string &)
{
}

// --- running ---

void runTaskWork(CPgTask &task)
{
    CPgTaskProgress &progress = task.progress();
    progress.post(TaskStarted);
    // An exception must not end the worker silently (nor the whole program): the
    // follower would wait for TaskFinished for ever. Report it as the task's error.
    try {
        task.Run(progress);
    } catch (const std::exception &e) {
        progress.AddError(e.what());
    } catch (...) {
        progress.AddError("Unknown error");
    }
    progress.post(TaskFinished);
}

TaskThread::~TaskThread()
{
    join();
}

void TaskThread::start(CPgTask &task, TaskNotificationSink &sink)
{
    join();
    task.progress().setSink(&sink);
    m_thread = std::thread([&task] { runTaskWork(task); });
}

void TaskThread::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

namespace {

// Records each code with a copy of the progress state taken while it is posted.
class RecordingSink : public TaskNotificationSink {
public:
    RecordingSink(const CPgTaskProgress &progress, const std::function<void(const TaskNotice &)> &observer)
        : m_progress(progress), m_observer(observer)
    {
    }

    void post(int code) override
    {
        // The observer gets its own copy: it may post again, which grows the list.
        const TaskNotice notice{code, m_progress.state()};
        notices.push_back(notice);
        if (m_observer)
            m_observer(notice);
    }

    std::vector<TaskNotice> notices;

private:
    const CPgTaskProgress &m_progress;
    const std::function<void(const TaskNotice &)> &m_observer;
};

} // namespace

SynchronousTaskRun runTaskSynchronously(CPgTask &task, const std::function<void(const TaskNotice &)> &observer)
{
    CPgTaskProgress &progress = task.progress();
    RecordingSink sink(progress, observer);
    progress.setSink(&sink);
    runTaskWork(task);
    const bool stopped = progress.isStopped();
    task.OnFinish(progress, stopped, std::string());
    progress.setSink(nullptr);
    return SynchronousTaskRun{std::move(sink.notices), stopped};
}

// --- LogRedirectPrompt ---

LogRedirectPrompt::LogRedirectPrompt(UserPrompt &normal)
    : m_normal(normal)
{
}

void LogRedirectPrompt::redirectTo(CPgTaskProgress *log)
{
    std::lock_guard lock(m_mutex);
    m_log = log;
}

bool LogRedirectPrompt::redirecting() const
{
    std::lock_guard lock(m_mutex);
    return m_log != nullptr;
}

bool LogRedirectPrompt::writeToLog(const std::string &text)
{
    // The lock is held while writing so that redirectTo(nullptr) cannot return (and
    // the task be deleted) in the middle of a write.
    std::lock_guard lock(m_mutex);
    if (!m_log)
        return false;
    m_log->AddLog("  " + text);
    return true;
}

void LogRedirectPrompt::warn(const std::string &text)
{
    if (!writeToLog(text))
        m_normal.warn(text);
}

void LogRedirectPrompt::inform(const std::string &text)
{
    if (!writeToLog(text))
        m_normal.inform(text);
}

UserPrompt::Answer LogRedirectPrompt::ask(const std::string &question)
{
    if (writeToLog(question))
        return Answer::None;
    return m_normal.ask(question);
}

} // namespace velm

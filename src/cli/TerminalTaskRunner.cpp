#include "cli/TerminalTaskRunner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>

#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace velm::cli {

namespace {

constexpr int kBarCells = 24;
constexpr int kDefaultColumns = 80;
constexpr std::int64_t kRedrawMs = CPgTaskProgress::kThrottleMs;
const char *const kStopping = "Stopping...";

// Set by the SIGINT handler; read by the thread that follows the task.
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void onInterrupt(int)
{
    g_interrupted.store(true);
}

// Routes Ctrl+C to the stop flag while a task runs. The handler resets itself on
// first use (SA_RESETHAND), so a second Ctrl+C ends the program as usual.
class InterruptHandler {
public:
    explicit InterruptHandler(bool active)
        : m_active(active)
    {
        g_interrupted.store(false);
        if (!m_active)
            return;
        struct sigaction action = {};
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_RESTART;
        sigaction(SIGINT, &action, &m_previous);
    }
    ~InterruptHandler()
    {
        if (m_active)
            sigaction(SIGINT, &m_previous, nullptr);
    }
    InterruptHandler(const InterruptHandler &) = delete;
    InterruptHandler &operator=(const InterruptHandler &) = delete;

private:
    bool m_active;
    struct sigaction m_previous = {};
};

// Keeps SIGINT away from the calling thread while it lives. Threads started meanwhile
// inherit the mask, so Ctrl+C reaches the thread that follows the task and never
// interrupts a system call of the worker.
class InterruptBlock {
public:
    InterruptBlock()
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        pthread_sigmask(SIG_BLOCK, &set, &m_previous);
    }
    ~InterruptBlock() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
    InterruptBlock(const InterruptBlock &) = delete;
    InterruptBlock &operator=(const InterruptBlock &) = delete;

private:
    sigset_t m_previous;
};

// The first `columns` characters of a UTF-8 text, with control characters (line
// breaks in a status text) shown as spaces.
std::string clipToColumns(const std::string &text, int columns)
{
    std::string out;
    int used = 0;
    for (char c : text) {
        const bool continuation = (static_cast<unsigned char>(c) & 0xC0) == 0x80;
        if (!continuation && ++used > columns)
            break;
        out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
    return out;
}

void writeText(std::FILE *file, const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), file);
}

} // namespace

// Collects the task's notification codes for the following thread. post() only sets
// flags, so the worker never waits for the terminal.
class TerminalTaskRunner::Sink : public TaskNotificationSink {
public:
    struct Pending {
        bool progress = false;
        bool log = false;
        bool finished = false;
    };

    void post(int code) override
    {
        {
            std::lock_guard lock(m_mutex);
            if (code == TaskProgress)
                m_pending.progress = true;
            else if (code == TaskLog)
                m_pending.log = true;
            else if (code == TaskFinished)
                m_pending.finished = true;
        }
        m_wake.notify_one();
    }

    // What arrived, waiting at most `timeout` for something; clears the flags.
    Pending take(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        m_wake.wait_for(lock, timeout, [this] { return m_pending.progress || m_pending.log || m_pending.finished; });
        Pending taken = m_pending;
        m_pending = Pending();
        return taken;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    Pending m_pending;
};

TerminalTaskRunner::TerminalTaskRunner(std::FILE *err)
    : TerminalTaskRunner(err, Options())
{
}

TerminalTaskRunner::TerminalTaskRunner(std::FILE *err, Options options)
    : m_err(err), m_options(options)
{
}

bool TerminalTaskRunner::run(CPgTask &task)
{
    m_bar = m_options.display == Display::Bar ||
            (m_options.display == Display::Automatic && isatty(fileno(m_err)));
    m_barVisible = m_stopping = false;
    m_lastLine.clear();
    m_lastDraw = 0;
    m_logPrinted = m_errorsPrinted = 0;

    CPgTaskProgress &progress = task.progress();
    InterruptHandler interrupts(m_options.stopOnInterrupt);
    Sink sink;
    TaskThread worker;
    {
        InterruptBlock block;
        worker.start(task, sink);
    }
    followUntilFinished(task, sink);
    worker.join();
    clearBar();

    // The end, in the desktop's order: a log is completed after OnFinish, the errors
    // of a task without log are shown before it.
    const bool stopped = progress.isStopped();
    if (task.hasLog()) {
        task.OnFinish(progress, stopped, std::string());
        printNewLogLines(progress, true);
    } else {
        printNewErrors(progress);
        task.OnFinish(progress, stopped, std::string());
        printNewErrors(progress);
    }
    std::fflush(m_err);
    progress.setSink(nullptr);
    return stopped;
}

void TerminalTaskRunner::followUntilFinished(CPgTask &task, Sink &sink)
{
    CPgTaskProgress &progress = task.progress();
    bool dirty = false;
    for (;;) {
        // Woken by the task, or every 100 ms to notice Ctrl+C (a signal handler
        // cannot wake a condition variable).
        const Sink::Pending pending = sink.take(std::chrono::milliseconds(kRedrawMs));
        stopIfInterrupted(progress);
        if (pending.log && task.hasLog())
            printNewLogLines(progress, false);
        dirty = dirty || pending.progress;
        if (dirty && steadyClockMilliseconds() - m_lastDraw >= kRedrawMs) {
            drawProgress(progress);
            dirty = false;
        }
        if (pending.finished)
            return;
    }
}

void TerminalTaskRunner::stopIfInterrupted(CPgTaskProgress &progress)
{
    if (m_stopping || !g_interrupted.load())
        return;
    m_stopping = true;
    progress.stop();
    drawProgress(progress);
}

void TerminalTaskRunner::drawProgress(const CPgTaskProgress &progress)
{
    // As in the dialog: once stopping, the status stays "Stopping..." and only the
    // percentage moves.
    const std::string status = m_stopping ? std::string(kStopping) : progress.statusText();
    const int percent = std::clamp(progress.position(), 0, 100);
    m_lastDraw = steadyClockMilliseconds();
    if (m_bar) {
        drawBar(percent, status);
        return;
    }
    if (status == m_lastLine)
        return;
    m_lastLine = status;
    std::fprintf(m_err, "%3d%% %s\n", percent, status.c_str());
    std::fflush(m_err);
}

void TerminalTaskRunner::drawBar(int percent, const std::string &status)
{
    const int filled = percent * kBarCells / 100;
    std::string line = std::to_string(percent);
    line.insert(0, 3 - std::min<size_t>(3, line.size()), ' ');
    line += "% [" + std::string(filled, '#') + std::string(kBarCells - filled, ' ') + "] " + status;
    // One column short of the width, padded, so the terminal never wraps and the
    // line covers whatever was drawn before.
    const int width = std::max(1, columns() - 1);
    line = clipToColumns(line, width);
    const int shown = static_cast<int>(std::count_if(line.begin(), line.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
    line.append(static_cast<size_t>(std::max(0, width - shown)), ' ');
    writeText(m_err, "\r" + line);
    std::fflush(m_err);
    m_barVisible = true;
}

void TerminalTaskRunner::clearBar()
{
    if (!m_barVisible)
        return;
    writeText(m_err, "\r" + std::string(static_cast<size_t>(std::max(1, columns() - 1)), ' ') + "\r");
    m_barVisible = false;
}

void TerminalTaskRunner::printNewLogLines(const CPgTaskProgress &progress, bool flushPartialLine)
{
    std::string text = progress.logTextFrom(m_logPrinted);
    if (!flushPartialLine) {
        // Only whole lines while the task runs; the rest follows with its line break.
        const size_t end = text.rfind('\n');
        text.resize(end == std::string::npos ? 0 : end + 1);
    }
    if (text.empty())
        return;
    m_logPrinted += text.size();
    if (text.back() != '\n')
        text += '\n';
    std::FILE *log = m_options.log ? m_options.log : m_err;
    const bool redraw = m_barVisible;
    clearBar();
    writeText(log, text);
    std::fflush(log);
    if (redraw)
        drawProgress(progress);
    std::fflush(m_err);
}

void TerminalTaskRunner::printNewErrors(const CPgTaskProgress &progress)
{
    std::string text = progress.errorTextFrom(m_errorsPrinted);
    if (text.empty())
        return;
    m_errorsPrinted += text.size();
    if (text.back() != '\n')
        text += '\n';
    writeText(m_err, text);
}

int TerminalTaskRunner::columns() const
{
    if (m_options.width > 0)
        return m_options.width;
    winsize size = {};
    if (ioctl(fileno(m_err), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return kDefaultColumns;
}

bool runTaskInTerminal(CPgTask &task)
{
    return TerminalTaskRunner(stderr).run(task);
}

} // namespace velm::cli

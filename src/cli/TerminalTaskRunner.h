#pragma once
// Runs a background task for the velm command: the work on a worker thread, its
// progress on standard error. On a terminal a one-line bar (percentage, bar, status
// text) is redrawn in place at most every 100 ms; elsewhere (a pipe, a log file)
// each new status text is printed on a line of its own. Ctrl+C asks the task to stop;
// a second Ctrl+C ends the program the usual way.

#include "platform/PgTask.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace velm::cli {

class TerminalTaskRunner {
public:
    enum class Display { Automatic, Bar, Lines };

    struct Options {
        Display display = Display::Automatic; // Automatic: a bar when `err` is a terminal
        bool stopOnInterrupt = true;          // Ctrl+C stops the task while it runs
        int width = 0;                        // columns of the bar line; 0: the terminal's
        std::FILE *log = nullptr;             // where the log of a task with log goes; null: `err`
    };

    explicit TerminalTaskRunner(std::FILE *err = stderr);
    TerminalTaskRunner(std::FILE *err, Options options);

    // Runs the task to its end and calls OnFinish on this thread. The log of a task
    // with a log is printed line by line as it grows; the error text of a task
    // without log is printed at the end (before OnFinish, as the desktop does, plus
    // anything OnFinish adds). Returns true when the task was stopped.
    bool run(CPgTask &task);

private:
    class Sink;

    void followUntilFinished(CPgTask &task, Sink &sink);
    void stopIfInterrupted(CPgTaskProgress &progress);
    void drawProgress(const CPgTaskProgress &progress);
    void drawBar(int percent, const std::string &status);
    void clearBar();
    void printNewLogLines(const CPgTaskProgress &progress, bool flushPartialLine);
    void printNewErrors(const CPgTaskProgress &progress);
    int columns() const;

    std::FILE *m_err;
    Options m_options;
    bool m_bar = false;             // drawing the in-place bar (else plain lines)
    bool m_barVisible = false;      // a bar line is on the screen, without line break
    bool m_stopping = false;        // Ctrl+C seen: the status stays "Stopping..."
    std::string m_lastLine;         // plain mode: the last status printed
    std::int64_t m_lastDraw = 0;    // when the bar was last drawn
    std::size_t m_logPrinted = 0;   // bytes of the log text already printed
    std::size_t m_errorsPrinted = 0;
};

// Convenience for commands: runs `task` with the default options on standard error
// and returns true when it was stopped.
bool runTaskInTerminal(CPgTask &task);

} // namespace velm::cli

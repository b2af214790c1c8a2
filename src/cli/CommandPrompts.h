#pragma once
// Prompts of the commands that run a long task: messages before and after the task go
// straight to standard error, those of the task become its errors, which the runner
// prints once the progress bar is gone. Each line starts with the command's name;
// a question is printed with the answer the command gives it. The short commands
// write their messages straight to standard error.

#include "platform/PgTask.h"
#include "platform/UserPrompt.h"

#include <cstdio>
#include <string>
#include <utility>

namespace velm::cli {

class StreamPrompt : public UserPrompt {
public:
    StreamPrompt(std::FILE *err, std::string command, Answer answer)
        : m_err(err), m_command(std::move(command)), m_answer(answer)
    {
    }
    void warn(const std::string &text) override { std::fprintf(m_err, "%s: %s\n", m_command.c_str(), text.c_str()); }
    void inform(const std::string &text) override { warn(text); }
    Answer ask(const std::string &question) override
    {
        warn(question + (m_answer == Answer::Yes ? " Yes" : " No"));
        return m_answer;
    }

private:
    std::FILE *m_err;
    std::string m_command;
    Answer m_answer;
};

// Messages straight to standard error after "velm: "; questions are not asked (no
// answer).
class ErrorStreamPrompt : public UserPrompt {
public:
    explicit ErrorStreamPrompt(std::FILE *err) : m_err(err) {}
    void warn(const std::string &text) override { std::fprintf(m_err, "velm: %s\n", text.c_str()); }
    void inform(const std::string &text) override { warn(text); }
    Answer ask(const std::string &) override { return Answer::None; }

private:
    std::FILE *m_err;
};

// Every question is answered No.
class TaskErrorPrompt : public UserPrompt {
public:
    explicit TaskErrorPrompt(std::string command) : m_command(std::move(command)) {}
    void attach(CPgTaskProgress &progress) { m_progress = &progress; }
    void warn(const std::string &text) override { m_progress->AddError(m_command + ": " + text + "\n"); }
    void inform(const std::string &text) override { warn(text); }
    Answer ask(const std::string &question) override
    {
        warn(question + " No");
        return Answer::No;
    }

private:
    std::string m_command;
    CPgTaskProgress *m_progress = nullptr;
};

} // namespace velm::cli

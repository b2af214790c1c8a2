#pragma once
// How core operations talk to the person using the program: warnings, information
// and Yes/No questions. The desktop answers with message boxes, the batch task
// writes the texts to its log, the command line prints them, tests record them.

#include <string>

namespace velm {

class UserPrompt {
public:
    enum class Answer { Yes, No, None };

    virtual ~UserPrompt() = default;
    virtual void warn(const std::string &text) = 0;
    virtual void inform(const std::string &text) = 0;
    virtual Answer ask(const std::string &question) = 0;
};

// Says nothing and answers every question with No.
class SilentPrompt : public UserPrompt {
public:
    void warn(const std::string &) override {}
    void inform(const std::string &) override {}
    Answer ask(const std::string &) override { return Answer::No; }
};

} // namespace velm

#pragma once
// A prompt for tests that keeps every text shown to the user, in order, and gives
// each question the same answer.

#include "platform/UserPrompt.h"

#include <string>
#include <vector>

namespace velm::testing {

class RecordingPrompt : public UserPrompt {
public:
    explicit RecordingPrompt(Answer answer = Answer::No) : answer(answer) {}

    std::vector<std::string> texts;
    Answer answer;

    void warn(const std::string &text) override { texts.push_back(text); }
    void inform(const std::string &text) override { texts.push_back(text); }
    Answer ask(const std::string &text) override
    {
        texts.push_back(text);
        return answer;
    }
};

} // namespace velm::testing

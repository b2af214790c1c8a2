#pragma once
// Prompts for tests that keep every text shown to the user, in order, and give each
// question the same answer.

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

// The same, with each text marked by how it was shown: "warn: ", "inform: " or "ask: ".
class LabelledPrompt : public UserPrompt {
public:
    explicit LabelledPrompt(Answer answer = Answer::No) : answer(answer) {}

    std::vector<std::string> texts;
    Answer answer;

    void warn(const std::string &text) override { texts.push_back("warn: " + text); }
    void inform(const std::string &text) override { texts.push_back("inform: " + text); }
    Answer ask(const std::string &text) override
    {
        texts.push_back("ask: " + text);
        return answer;
    }
};

} // namespace velm::testing

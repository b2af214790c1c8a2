#pragma once
// C's number formatting switched to German for a test's scope, as a program running
// under a German user's locale has it: "%f" writes decimal commas. The locale must
// really be there (scripts/setup generates it), or a test would prove nothing.

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

namespace velm::testing {

class GermanNumbers {
public:
    GermanNumbers() : m_before(std::setlocale(LC_NUMERIC, nullptr))
    {
        if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
            return;
        char probe[8];
        std::snprintf(probe, sizeof probe, "%.1f", 0.5);
        m_on = std::strcmp(probe, "0,5") == 0;
    }
    ~GermanNumbers() { std::setlocale(LC_NUMERIC, m_before.c_str()); }
    GermanNumbers(const GermanNumbers &) = delete;
    GermanNumbers &operator=(const GermanNumbers &) = delete;

    // Whether "%f" now writes decimal commas.
    bool on() const { return m_on; }

private:
    std::string m_before;
    bool m_on = false;
};

} // namespace velm::testing

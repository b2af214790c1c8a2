#pragma once
// Replies made to fail on purpose for the client's tests: the fault a service shows,
// switched by a POST route, and a body cut off in the middle.

#include <functional>
#include <mutex>
#include <string>

namespace httplib {
class Server;
struct Response;
}

namespace devserver {

// The fault a service's replies show now ("none": well-formed), read and switched
// from the server's request threads. A fault may be set for a number of replies
// only, after which the replies are well-formed again.
class FaultSwitch {
public:
    // The fault of the reply being made: counts one reply of a counted fault.
    std::string take()
    {
        std::lock_guard lock(m_mutex);
        const std::string fault = m_fault;
        if (m_remaining > 0 && --m_remaining == 0)
            m_fault = "none";
        return fault;
    }
    // KIND for every later reply (`count` 0), or for the next `count` replies taken.
    void set(const std::string &kind, long count = 0)
    {
        std::lock_guard lock(m_mutex);
        m_fault = kind;
        m_remaining = count;
    }

private:
    std::mutex m_mutex;
    std::string m_fault = "none";
    long m_remaining = 0; // replies left of a counted fault; 0: until switched again
};

// POST `path`?reply=KIND[&count=N] switches `faults` to KIND (for the next N replies
// when N, 1 to 1000, is given) and answers "`service` replies: KIND"; a KIND that
// `known` refuses (or none) gets 400 "unknown fault", a bad N 400 "bad count".
void registerFaultRoute(httplib::Server &server, const std::string &path, const std::string &service,
                        FaultSwitch &faults, std::function<bool(const std::string &)> known);

// Announces the whole `body`, sends its first half and then drops the connection.
void sendHalfThenClose(httplib::Response &res, std::string body, const char *contentType);

} // namespace devserver

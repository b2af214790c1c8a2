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
// from the server's request threads.
class FaultSwitch {
public:
    std::string current() const
    {
        std::lock_guard lock(m_mutex);
        return m_fault;
    }
    void set(const std::string &kind)
    {
        std::lock_guard lock(m_mutex);
        m_fault = kind;
    }

private:
    mutable std::mutex m_mutex;
    std::string m_fault = "none";
};

// POST `path`?reply=KIND switches `faults` to KIND and answers "`service` replies:
// KIND"; a KIND that `known` refuses (or none) gets 400 "unknown fault".
void registerFaultRoute(httplib::Server &server, const std::string &path, const std::string &service,
                        FaultSwitch &faults, std::function<bool(const std::string &)> known);

// Announces the whole `body`, sends its first half and then drops the connection.
void sendHalfThenClose(httplib::Response &res, std::string body, const char *contentType);

} // namespace devserver

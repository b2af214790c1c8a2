#include "RequestLog.h"

#include "QueryString.h"

#include <httplib.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace devserver {

namespace {

std::mutex g_logMutex;
thread_local std::string t_requestNote;

bool looksSecret(std::string_view rawKey)
{
    std::string key = percentDecode(rawKey, true);
    for (char &c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char *word : {"pass", "pwd", "secret", "token", "auth", "key"})
        if (key.find(word) != std::string::npos)
            return true;
    return false;
}

std::string timestamp()
{
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buffer;
}

// Keeps the log one line per request whatever arrives in the target.
std::string printable(std::string_view text)
{
    std::string out;
    for (const char c : text)
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    return out;
}

} // namespace

std::string redactedTarget(std::string_view target)
{
    const size_t question = target.find('?');
    if (question == std::string_view::npos)
        return std::string(target);
    std::string out(target.substr(0, question + 1));
    const std::string_view query = target.substr(question + 1);
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos)
            end = query.size();
        const std::string_view piece = query.substr(start, end - start);
        const size_t equals = piece.find('=');
        if (equals != std::string_view::npos && looksSecret(piece.substr(0, equals)))
            out += std::string(piece.substr(0, equals)) + "=***";
        else
            out += piece;
        if (end < query.size())
            out += '&';
        start = end + 1;
    }
    return out;
}

void logRequest(const httplib::Request &req, const httplib::Response &res)
{
    const std::string length = req.get_header_value("Content-Length");
    const std::string in = length.empty() ? std::to_string(req.body.size()) : length;
    // Streamed replies (served files) have no body string; their length is in the header.
    const std::string outLength = res.get_header_value("Content-Length");
    const std::string out = res.body.empty() && !outLength.empty() ? outLength : std::to_string(res.body.size());
    logLine(req.remote_addr + " " + req.method + " " + printable(redactedTarget(req.target)) + " -> "
            + std::to_string(res.status) + " (" + in + " bytes in, " + out + " bytes out)" + t_requestNote);
    t_requestNote.clear();
}

void noteOnRequestLog(const std::string &note)
{
    t_requestNote += note;
}

void logLine(const std::string &text)
{
    const std::string line = timestamp() + " " + text + "\n";
    std::lock_guard lock(g_logMutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace devserver

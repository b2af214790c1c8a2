#pragma once
// The plain request log on standard error: one line per request with time, peer,
// method, target, status and sizes (and a note, such as a fault made on purpose).
// Headers and bodies are never written, and the values of query keys that look like
// secrets ("password", "pwd", "secret", "token", "auth", "key") are replaced by "***".

#include <string>
#include <string_view>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace devserver {

std::string redactedTarget(std::string_view target);

void logRequest(const httplib::Request &req, const httplib::Response &res);
// Adds `note` to the log line of the request that this thread is answering: the HTTP
// library writes that line on the handler's thread right after the handler returns.
void noteOnRequestLog(const std::string &note);
// A free-form line (start, stop, configuration warnings).
void logLine(const std::string &text);

} // namespace devserver

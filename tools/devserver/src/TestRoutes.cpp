#include "TestRoutes.h"

#include "NumberText.h"
#include "OptionalBody.h"
#include "QueryString.h"
#include "ShutdownSignal.h"

#include <httplib.h>
#include <strings.h>

#include <algorithm>

namespace devserver {

namespace {

constexpr std::int64_t kDefaultStallMs = 10000;
constexpr std::int64_t kMaxStallMs = 30000;

// The stall length asked for, within bounds; nothing when ?ms= is not a number.
std::optional<std::int64_t> stallMilliseconds(const httplib::Request &req)
{
    const QueryParams params = QueryParams::fromTarget(req.target);
    const std::string *text = params.find("ms");
    if (!text)
        return kDefaultStallMs;
    const auto value = parseInt64(*text);
    if (!value || *value < 0)
        return std::nullopt;
    return std::min(*value, kMaxStallMs);
}

void badRequest(httplib::Response &res, const std::string &why)
{
    res.status = 400;
    res.set_content(why + "\n", "text/plain");
}

// Headers that the HTTP library adds to describe the connection; not sent by anyone.
bool isConnectionPseudoHeader(const std::string &name)
{
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR"
        || name == "LOCAL_PORT";
}

bool isCredentialHeader(const std::string &name)
{
    return strcasecmp(name.c_str(), "Authorization") == 0
        || strcasecmp(name.c_str(), "Proxy-Authorization") == 0;
}

std::string describeRequest(const httplib::Request &req)
{
    std::string out;
    out += "method: " + req.method + "\n";
    out += "target: " + req.target + "\n";
    out += "path: " + req.path + "\n";
    out += "query: " + std::string(queryPart(req.target)) + "\n";
    const QueryParams params = QueryParams::fromTarget(req.target);
    for (const auto &[key, value] : params.items())
        out += "param: " + key + "=" + value + "\n";
    for (const auto &[name, value] : req.headers) {
        if (isConnectionPseudoHeader(name))
            continue;
        if (isCredentialHeader(name)) {
            const std::string scheme = value.substr(0, value.find(' '));
            out += "credentials: " + name + " " + scheme + " (withheld)\n";
            continue;
        }
        out += "header: " + name + ": " + value + "\n";
    }
    out += "body-length: " + std::to_string(req.body.size()) + "\n";
    return out;
}

template <typename Handler>
void getAndPost(httplib::Server &server, const char *pattern, Handler handler)
{
    server.Get(pattern, handler);
    postRoute(server, pattern, handler);
}

} // namespace

void registerTestRoutes(httplib::Server &server, ShutdownSignal &shutdown)
{
    getAndPost(server, "/test/empty", [](const httplib::Request &, httplib::Response &res) {
        res.status = 200;
        res.set_content("", "text/plain");
    });

    getAndPost(server, "/test/redirect", [](const httplib::Request &req, httplib::Response &res) {
        const QueryParams params = QueryParams::fromTarget(req.target);
        std::string to = "/test/empty";
        if (const std::string *asked = params.find("to")) {
            // Only paths on this server: no scheme, no "//host", no header injection.
            if (asked->empty() || asked->front() != '/' || asked->starts_with("//")
                || asked->find_first_of("\r\n") != std::string::npos)
                return badRequest(res, "to= must be a path on this server");
            to = *asked;
        }
        res.set_redirect(to, 302);
    });

    getAndPost(server, "/test/moved", [](const httplib::Request &, httplib::Response &res) {
        res.set_redirect("/test/empty", 301);
        res.set_content("<html><body>moved to /test/empty</body></html>\n", "text/html");
    });

    getAndPost(server, R"(/test/status/(\d{1,3}))", [](const httplib::Request &req, httplib::Response &res) {
        const int code = std::stoi(req.matches[1].str());
        if (code < 200 || code > 599)
            return badRequest(res, "status must be within 200..599");
        res.status = code;
        if (code != 204 && code != 304)
            res.set_content("status " + std::to_string(code) + "\n", "text/plain");
    });

    getAndPost(server, "/test/stall", [&shutdown](const httplib::Request &req, httplib::Response &res) {
        const auto ms = stallMilliseconds(req);
        if (!ms)
            return badRequest(res, "ms= must be a non-negative number of milliseconds");
        shutdown.waitFor(std::chrono::milliseconds(*ms));
        res.set_content("stalled\n", "text/plain");
    });

    getAndPost(server, "/test/stall-body", [&shutdown](const httplib::Request &req, httplib::Response &res) {
        const auto ms = stallMilliseconds(req);
        if (!ms)
            return badRequest(res, "ms= must be a non-negative number of milliseconds");
        const std::int64_t wait = *ms;
        res.set_chunked_content_provider("text/plain", [&shutdown, wait](size_t offset, httplib::DataSink &sink) {
            if (offset == 0) {
                sink.write("partial\n", 8);
                return true;
            }
            shutdown.waitFor(std::chrono::milliseconds(wait));
            sink.write("done\n", 5);
            sink.done();
            return true;
        });
    });

    const auto echo = [](const httplib::Request &req, httplib::Response &res) {
        res.set_content(describeRequest(req), "text/plain; charset=utf-8");
    };
    for (const char *pattern : {"/test/echo", "/test/echo/.*"}) {
        server.Get(pattern, echo);
        postRoute(server, pattern, echo);
        putRoute(server, pattern, echo);
        patchRoute(server, pattern, echo);
        deleteRoute(server, pattern, echo);
        server.Options(pattern, echo);
    }
}

} // namespace devserver

/*
 * Registers /test endpoints that let client tests provoke HTTP behaviour on demand: empty and
 * chosen-status answers, redirects and chains of them, stalls before or during a body, pattern
 * bodies of a given length, bodies cut short, and an echo of the request. Handlers read parameters
 * from the request target and answer 400 on a bad value. The stall handlers wait on the
 * ShutdownSignal held by reference, which must outlive the server, and a shutdown ends their wait
 * early.
 */
#include "TestRoutes.h"

#include "NumberText.h"
#include "OptionalBody.h"
#include "QueryString.h"
#include "ShutdownSignal.h"

#include <httplib.h>
#include <strings.h>

#include <algorithm>
#include <optional>

namespace devserver {

namespace {

// Limits of the query parameters: longer stalls are cut to kMaxStallMs, while larger byte and hop
// counts are refused.
constexpr std::int64_t kDefaultStallMs = 10000;
constexpr std::int64_t kMaxStallMs = 30000;
constexpr std::int64_t kMaxBytes = std::int64_t(256) << 20;
constexpr std::int64_t kMaxRedirectHops = 50;

// A whole-number parameter within [low, high], `fallback` when absent; nothing when
// it is present but not such a number.
std::optional<std::int64_t> boundedParameter(const httplib::Request &req, const char *key, std::int64_t fallback,
                                             std::int64_t low, std::int64_t high)
{
    const QueryParams params = QueryParams::fromTarget(req.target);
    const std::string *text = params.find(key);
    if (!text)
        return fallback;
    // Out of range is refused, not clamped: n=0 with a low of 2 gives nothing rather than 2.
    const auto value = parseInt64(*text);
    if (!value || *value < low || *value > high)
        return std::nullopt;
    return *value;
}

// Byte `offset` of the generated test bodies: a repeating, recognisable pattern.
char patternByte(size_t offset)
{
    static constexpr char kPattern[] = "0123456789abcdefghijklmnopqrstuvwxyz\n";
    // sizeof counts the terminating NUL, so the pattern is 37 bytes long: offset 40 gives 40 % 37
    // = 3, the character '3'. Since each byte depends only on its offset, a client can check any
    // slice of a body.
    return kPattern[offset % (sizeof kPattern - 1)];
}

void writePattern(httplib::DataSink &sink, size_t offset, size_t length)
{
    char buffer[16384];
    // At most 16384 bytes go out per call; the provider is called again with the offset moved past
    // what was written until the length is covered.
    const size_t n = std::min(length, sizeof buffer);
    for (size_t i = 0; i < n; ++i)
        buffer[i] = patternByte(offset + i);
    sink.write(buffer, n);
}

// The stall length asked for, within bounds; nothing when ?ms= is not a number.
std::optional<std::int64_t> stallMilliseconds(const httplib::Request &req)
{
    const QueryParams params = QueryParams::fromTarget(req.target);
    const std::string *text = params.find("ms");
    if (!text)
        return kDefaultStallMs;
    const auto value = parseInt64(*text);
    // Negative values are refused but large ones are cut: ms=60000 stalls for 30000 ms.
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
    // Connection details added by the library are skipped, credential values withheld, and every
    // other header listed as received.
    for (const auto &[name, value] : req.headers) {
        if (isConnectionPseudoHeader(name))
            continue;
        if (isCredentialHeader(name)) {
            // Only the scheme before the first space is kept, so Authorization: Basic followed by
            // a token prints as credentials: Authorization Basic (withheld).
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
    // The same handler is registered for GET and, through postRoute, for POST.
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
        // Without to= the redirect goes to /test/empty.
        res.set_redirect(to, 302);
    });

    getAndPost(server, "/test/moved", [](const httplib::Request &, httplib::Response &res) {
        // Unlike /test/redirect, this permanent redirect also carries an HTML body.
        res.set_redirect("/test/empty", 301);
        res.set_content("<html><body>moved to /test/empty</body></html>\n", "text/html");
    });

    getAndPost(server, R"(/test/status/(\d{1,3}))", [](const httplib::Request &req, httplib::Response &res) {
        // The pattern allows at most three digits, so stoi cannot overflow; codes below 200 or
        // above 599 are refused.
        const int code = std::stoi(req.matches[1].str());
        if (code < 200 || code > 599)
            return badRequest(res, "status must be within 200..599");
        res.status = code;
        // 204 and 304 responses carry no body in HTTP, so no content is set for them.
        if (code != 204 && code != 304)
            res.set_content("status " + std::to_string(code) + "\n", "text/plain");
    });

    getAndPost(server, "/test/stall", [&shutdown](const httplib::Request &req, httplib::Response &res) {
        const auto ms = stallMilliseconds(req);
        if (!ms)
            return badRequest(res, "ms= must be a non-negative number of milliseconds");
        // The wait's result is unused: a shutdown only ends it early, and the same answer follows.
        shutdown.waitFor(std::chrono::milliseconds(*ms));
        res.set_content("stalled\n", "text/plain");
    });

    getAndPost(server, "/test/stall-body", [&shutdown](const httplib::Request &req, httplib::Response &res) {
        const auto ms = stallMilliseconds(req);
        if (!ms)
            return badRequest(res, "ms= must be a non-negative number of milliseconds");
        const std::int64_t wait = *ms;
        // The first call, at offset 0, writes partial\n at once; the next call, at offset 8, waits
        // before writing the rest and ending the stream, so the body stalls midway.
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

    // A body of n pattern bytes, with its length announced or (chunked=1) in chunks.
    getAndPost(server, "/test/bytes", [](const httplib::Request &req, httplib::Response &res) {
        // Without n= the body is empty.
        const auto n = boundedParameter(req, "n", 0, 0, kMaxBytes);
        if (!n)
            return badRequest(res, "n= must be a byte count from 0 to " + std::to_string(kMaxBytes));
        const size_t total = static_cast<size_t>(*n);
        // Any chunked parameter, whatever its value, selects chunked transfer.
        if (QueryParams::fromTarget(req.target).find("chunked")) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [total](size_t offset, httplib::DataSink &sink) {
                                                 // The offset counts bytes written so far; the stream
                                                 // ends once it reaches total, so n=0 ends on the
                                                 // first call.
                                                 if (offset >= total) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 writePattern(sink, offset, total - offset);
                                                 return true;
                                             });
            return;
        }
        if (total == 0) // a content provider must have something to provide
            return res.set_content("", "application/octet-stream");
        // Here the total is given up front, so the response length is known before any byte is
        // written.
        res.set_content_provider(total, "application/octet-stream",
                                 [](size_t offset, size_t length, httplib::DataSink &sink) {
                                     writePattern(sink, offset, length);
                                     return true;
                                 });
    });

    // Announces n bytes, sends the first half and closes the connection.
    getAndPost(server, "/test/truncated", [](const httplib::Request &req, httplib::Response &res) {
        const auto n = boundedParameter(req, "n", 1024, 2, kMaxBytes);
        if (!n)
            return badRequest(res, "n= must be a byte count from 2 to " + std::to_string(kMaxBytes));
        // n=1024 announces 1024 bytes and sends 512; an odd n=5 sends 2 of 5.
        const size_t half = static_cast<size_t>(*n) / 2;
        res.set_content_provider(static_cast<size_t>(*n), "application/octet-stream",
                                 [half](size_t offset, size_t length, httplib::DataSink &sink) {
                                     if (offset >= half)
                                         return false; // ends the connection mid-body
                                     // Writes stop at half even when more is asked for.
                                     writePattern(sink, offset, std::min(length, half - offset));
                                     return true;
                                 });
    });

    // n redirects in a row (302, each to the next hop), then /test/bytes?n=16.
    getAndPost(server, "/test/redirect-chain", [](const httplib::Request &req, httplib::Response &res) {
        const auto hops = boundedParameter(req, "n", 1, 0, kMaxRedirectHops);
        if (!hops)
            return badRequest(res, "n= must be a hop count from 0 to " + std::to_string(kMaxRedirectHops));
        // Each hop redirects to n-1: n=2 goes to ?n=1, then ?n=0, which redirects to
        // /test/bytes?n=16, a 16-byte pattern body.
        if (*hops == 0)
            return res.set_redirect("/test/bytes?n=16", 302);
        res.set_redirect("/test/redirect-chain?n=" + std::to_string(*hops - 1), 302);
    });

    // A redirect out of the web: to a local file, which no client may follow.
    getAndPost(server, "/test/redirect-file", [](const httplib::Request &, httplib::Response &res) {
        res.set_redirect("file:///etc/hostname", 302);
    });

    const auto echo = [](const httplib::Request &req, httplib::Response &res) {
        res.set_content(describeRequest(req), "text/plain; charset=utf-8");
    };
    // The exact path and any path below it echo, registered for GET and OPTIONS directly and for
    // POST, PUT, PATCH and DELETE through the route helpers.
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

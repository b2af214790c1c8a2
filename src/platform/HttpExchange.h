#pragma once
// One HTTP exchange, the way every request of the program is made: our user agent,
// the configured time-outs, no caching, 200 as success, and fixed error texts.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class QUrl;

namespace velm {

// Whether `url` is a web address: a valid http or https address with a host. Only
// such addresses are fetched for the user or handed to the browser.
bool isWebAddress(const QUrl &url);

// A request body that is read piece by piece while it is sent (a file), so it never
// has to be in memory as a whole. `length` bytes are announced; `read` fills at most
// `capacity` bytes of `buffer` and returns how many it placed (0 only at the end), or
// a negative number to stop the exchange at once.
struct HttpBodySource {
    std::int64_t length = 0;
    std::function<std::int64_t(char *buffer, std::size_t capacity)> read;
};

struct HttpRequest {
    std::string scheme = "http";
    std::string host;
    int port = 80;
    std::string verb = "GET";   // "GET" or "POST"
    std::string target = "/";   // path and query, already escaped
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;           // sent (with its length announced) when not empty
    // Takes the place of `body` when it has a read function (POST only).
    HttpBodySource bodySource;
    int timeoutSeconds = 60;
    // The file upload sets only the connect time-outs, not the data ones.
    bool dataTimeouts = true;
    // The plain page fetch: 301 also counts as success, redirects are not followed.
    bool pageFetch = false;
    // Credentials for HTTP Basic authentication; never logged.
    std::string user;
    std::string password;
    // The largest reply body kept in memory; a longer reply fails with a clear error
    // instead of growing without bound.
    std::int64_t maxBodyBytes = kDefaultMaxBodyBytes;

    static constexpr std::int64_t kDefaultMaxBodyBytes = std::int64_t(64) << 20;
};

// The error text of a reply longer than `limit` bytes.
std::string replyTooLargeText(std::int64_t limit);

struct HttpResult {
    bool ok = false;
    long status = 0;
    std::string body;
    std::string error; // "Cannot open HTTP file", "Cannot create HTTP session", "HTTP Error %ld", or the cause
    // The body source asked to stop; the error text is then "Stopped".
    bool stopped = false;
};

class HttpExchange {
public:
    static constexpr const char *kUserAgent = "Quenlar Map Designer/v 8.4.us";

    static HttpResult perform(const HttpRequest &request);
};

// Fetches a URL into a file. Redirects are followed as a browser's download does (at
// most kMaxDownloadRedirects hops, only to http and https addresses). The bytes go to a
// temporary file next to the target, renamed into place only when the whole body
// arrived with status 200, so a failed, cut-off or stopped download never leaves a
// truncated file under the final name.
// `progress(received, total)` may return false to stop (total is 0 when unknown); it is
// also called about once a second while no data arrives, so a stalled transfer can be
// stopped at once. A body longer than `maxBytes` (0: no limit) fails with
// replyTooLargeText without being kept.
struct DownloadResult {
    bool ok = false;
    bool stopped = false;
    long status = 0;
    std::string error;
};
inline constexpr long kMaxDownloadRedirects = 5;
DownloadResult downloadToFile(const std::string &url, const std::string &path, int timeoutSeconds,
                              const std::function<bool(std::int64_t, std::int64_t)> &progress = {},
                              std::int64_t maxBytes = 0);

} // namespace velm

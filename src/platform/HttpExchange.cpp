/*
 * Runs single HTTP exchanges through libcurl's easy interface. perform builds one request from an
 * HttpRequest, keeps the reply body in memory up to a size limit and maps the outcome to an
 * HttpResult. downloadToFile streams a reply into a QSaveFile and commits it only when the whole
 * exchange succeeded. Both make a fresh easy handle per call after a once-only global
 * initialisation, allow only http and https, and pass libcurl C callbacks whose user pointer is a
 * state struct on the stack. That struct records why a transfer ended, and it is read after
 * curl_easy_perform to choose the error text.
 */
#include "platform/HttpExchange.h"

#include <QSaveFile>
#include <QString>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

namespace velm {

namespace {

// call_once runs curl_global_init only once, even when two threads start exchanges together, and
// both callers wait until it has finished before making an easy handle.
void initialiseCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The reply body in memory, up to its limit.
struct BodyBuffer {
    std::string text;
    std::int64_t limit = 0;
    bool tooLarge = false;
};

// Write callback for perform. Any return other than size*count makes libcurl end the transfer with
// a write error, and tooLarge lets perform report the size message instead. Example: with limit 10
// and 8 bytes held, a 4-byte piece gives 12 > 10 and is refused whole, so the kept text never
// exceeds the limit.
size_t appendBody(char *data, size_t size, size_t count, void *user)
{
    auto *body = static_cast<BodyBuffer *>(user);
    const size_t n = size * count;
    if (std::int64_t(body->text.size() + n) > body->limit) {
        body->tooLarge = true;
        return 0; // stops the transfer
    }
    body->text.append(data, n);
    return n;
}

// Hands the pieces of a streamed request body to libcurl.
struct SourceState {
    const HttpBodySource *source = nullptr;
    bool stopped = false;
};

// Read callback for a streamed POST body. A negative read aborts the transfer and marks it
// stopped, a count above the capacity is cut to size*count so libcurl never reads past its buffer,
// and 0 ends the body.
size_t readBody(char *buffer, size_t size, size_t count, void *user)
{
    auto *state = static_cast<SourceState *>(user);
    const std::int64_t n = state->source->read(buffer, size * count);
    if (n < 0) {
        state->stopped = true;
        return CURL_READFUNC_ABORT;
    }
    return static_cast<size_t>(std::min<std::int64_t>(n, std::int64_t(size * count)));
}

struct CurlDeleter {
    void operator()(CURL *c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};

// A transport failure: its own description (at most 63 characters) becomes the
// error text, and a diagnostic line goes to standard error.
std::string transportError(CURLcode code, const char *buffer)
{
    // libcurl fills the error buffer when it has a detailed message; otherwise the generic text
    // for the code is used.
    std::string description = (buffer && *buffer) ? buffer : curl_easy_strerror(code);
    if (description.size() > 63)
        description.resize(63);
    std::fprintf(stderr, "Internet exception - %.63s\n", description.c_str());
    return description;
}

void applyTimeouts(CURL *c, int seconds, bool dataTimeouts)
{
    // A time-out of 0 or below falls back to 60 seconds. With dataTimeouts false, only the connect
    // time-out is set, so a slow transfer may run on.
    const long t = seconds > 0 ? seconds : 60;
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, t);
    if (dataTimeouts) {
        // No data for the whole time-out ends the exchange, however long it runs.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, t);
    }
}

} // namespace

bool isWebAddress(const QUrl &url)
{
    return url.isValid() && !url.host().isEmpty() && (url.scheme() == "http" || url.scheme() == "https");
}

HttpResult HttpExchange::perform(const HttpRequest &request)
{
    HttpResult result;
    initialiseCurl();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        result.error = "Cannot create HTTP session";
        return result;
    }
    CURL *c = curl.get();
    const std::string url = request.scheme + "://" + request.host + ":" + std::to_string(request.port) +
                            (request.target.empty() || request.target[0] != '/' ? "/" : "") + request.target;
    if (curl_easy_setopt(c, CURLOPT_URL, url.c_str()) != CURLE_OK) {
        result.error = "Cannot open HTTP file";
        return result;
    }
    // libcurl writes into this buffer during the transfer, so it has to live until after
    // curl_easy_perform; it is read there on a transport failure.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Redirects are not followed, so a 3xx reply comes back as its own status; only a page fetch
    // accepts 301.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Only web protocols, whatever a configuration or a server says.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    applyTimeouts(c, request.timeoutSeconds, request.dataTimeouts);

    std::unique_ptr<curl_slist, ListDeleter> headers;
    auto addHeader = [&headers](const std::string &line) {
        // curl_slist_append returns the head of the grown list. Release then reset keeps the list
        // owned by headers, which frees it once perform returns, after the transfer that uses it.
        headers.reset(curl_slist_append(headers.release(), line.c_str()));
    };
    // Always fresh from the server: no cache in between.
    addHeader("Cache-Control: no-cache");
    addHeader("Pragma: no-cache");
    // A header line with nothing after the colon makes libcurl drop that header rather than send
    // it empty.
    addHeader("Accept:"); // no accepted-type list
    // libcurl would add "Expect: 100-continue" to larger bodies on its own; only a
    // caller that asks for it gets it.
    const auto callerSets = [&request](const char *name) {
        return std::any_of(request.headers.begin(), request.headers.end(), [name](const auto &h) {
            return QString::fromStdString(h.first).compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
        });
    };
    if (!callerSets("Expect"))
        addHeader("Expect:");
    // A streamed body is a file, not the form data libcurl would call it.
    if (request.bodySource.read && !callerSets("Content-Type"))
        addHeader("Content-Type:");
    for (const auto &[name, value] : request.headers)
        addHeader(name + ": " + value);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    if (!request.user.empty() || !request.password.empty()) {
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(c, CURLOPT_USERNAME, request.user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, request.password.c_str());
    }

    SourceState source;
    // A streamed body is used only with POST; any other verb sends a GET and no body. A negative
    // announced length is sent as 0.
    if (request.verb == "POST" && request.bodySource.read) {
        source.source = &request.bodySource;
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_READFUNCTION, readBody);
        curl_easy_setopt(c, CURLOPT_READDATA, &source);
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(std::max<std::int64_t>(0, request.bodySource.length)));
    } else if (request.verb == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // libcurl keeps only a pointer to request.body, which stays alive through
        // curl_easy_perform. An empty body still makes a POST with length 0.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    BodyBuffer body;
    // A negative maxBodyBytes becomes 0, and appendBody then refuses any reply that has a body.
    body.limit = std::max<std::int64_t>(0, request.maxBodyBytes);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    // A reply that announces more than the limit is refused before its body is read.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(body.limit));

    const CURLcode code = curl_easy_perform(c);
    // The flags are checked before the curl code because an aborted read or a refused write makes
    // libcurl return a generic callback error. This order puts "Stopped" before the size message,
    // and both before the transport text.
    if (source.stopped) {
        result.stopped = true;
        result.error = "Stopped";
        return result;
    }
    if (body.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        result.error = replyTooLargeText(body.limit);
        return result;
    }
    if (code != CURLE_OK) {
        result.error = transportError(code, errorBuffer);
        return result;
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
    // Example: 200 always succeeds, 301 succeeds only for a page fetch, and 302 or 204 give "HTTP
    // Error 302" or "HTTP Error 204".
    const bool success = result.status == 200 || (request.pageFetch && result.status == 301);
    if (!success) {
        result.error = "HTTP Error " + std::to_string(result.status);
        return result;
    }
    result.ok = true;
    result.body = std::move(body.text);
    return result;
}

// Example: 64 << 20 (67108864) gives "64 MB". 1500000 is not a whole number of 2^20-byte units and
// gives "1500000 bytes". 0 gives "0 bytes".
std::string replyTooLargeText(std::int64_t limit)
{
    const std::int64_t mb = limit >> 20;
    return "The server reply is larger than " +
           (mb > 0 && (limit & ((std::int64_t(1) << 20) - 1)) == 0 ? std::to_string(mb) + " MB"
                                                                     : std::to_string(limit) + " bytes");
}

namespace {

struct DownloadState {
    QSaveFile *file = nullptr;
    bool writeFailed = false;
    const std::function<bool(std::int64_t, std::int64_t)> *progress = nullptr;
    bool stopped = false;
    std::int64_t received = 0;
    std::int64_t maxBytes = 0; // 0: no limit
    bool tooLarge = false;
};

// received grows before the check, so the piece that crosses maxBytes is counted but not written.
// A short write to the file also ends the transfer, and writeFailed marks it.
size_t writeToFile(char *data, size_t size, size_t count, void *user)
{
    auto *state = static_cast<DownloadState *>(user);
    const qint64 n = qint64(size * count);
    state->received += n;
    if (state->maxBytes > 0 && state->received > state->maxBytes) {
        state->tooLarge = true;
        return 0; // ends the transfer
    }
    if (state->file->write(data, n) != n) {
        state->writeFailed = true;
        return 0;
    }
    return size * count;
}

// libcurl passes total before now, while the user function takes (received, total), hence the
// swapped order. An empty function never stops the download, and a nonzero return aborts the
// transfer.
int reportProgress(void *user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t)
{
    auto *state = static_cast<DownloadState *>(user);
    if (state->progress && *state->progress && !(*state->progress)(now, total)) {
        state->stopped = true;
        return 1; // stops the transfer
    }
    return 0;
}

} // namespace

DownloadResult downloadToFile(const std::string &url, const std::string &path, int timeoutSeconds,
                              const std::function<bool(std::int64_t, std::int64_t)> &progress,
                              std::int64_t maxBytes)
{
    DownloadResult result;
    initialiseCurl();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        result.error = "Cannot create HTTP session";
        return result;
    }
    // QSaveFile writes into a temporary file. Every failure path below calls cancelWriting so the
    // target stays as it was, and only commit moves the new bytes into place.
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) {
        result.error = "Cannot create " + path;
        return result;
    }
    CURL *c = curl.get();
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(c, CURLOPT_USERAGENT, HttpExchange::kUserAgent);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed (http to https and the like), a few hops at most and only
    // to web addresses: a server cannot send the download to a file or another scheme.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxDownloadRedirects);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    applyTimeouts(c, timeoutSeconds, true);
    DownloadState state;
    state.file = &file;
    state.progress = &progress;
    state.maxBytes = maxBytes;
    // With maxBytes 0 no cap is given to libcurl, and writeToFile skips its own check too.
    if (maxBytes > 0)
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(maxBytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeToFile);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &state);
    // libcurl keeps progress callbacks off unless this is 0; turning them on lets the progress
    // function stop the download.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, reportProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &state);
    const CURLcode code = curl_easy_perform(c);
    // The status is read before any check, so a failed result still carries it; it stays 0 when no
    // reply arrived.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
    if (state.stopped) {
        result.stopped = true;
        result.error = "Stopped";
        file.cancelWriting();
        return result;
    }
    if (state.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        result.error = replyTooLargeText(maxBytes);
        file.cancelWriting();
        return result;
    }
    if (code != CURLE_OK) {
        // A refused write and a transport failure both end with an error code; writeFailed tells
        // them apart.
        result.error = state.writeFailed ? "Cannot write " + path : transportError(code, errorBuffer);
        file.cancelWriting();
        return result;
    }
    if (result.status != 200) {
        result.error = "HTTP Error " + std::to_string(result.status);
        file.cancelWriting();
        return result;
    }
    if (!file.commit()) {
        result.error = "Cannot write " + path;
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace velm

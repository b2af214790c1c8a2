/*
 * Wraps plain handlers in content-reader handlers for the four body-carrying methods. The wrapper
 * reads the body only when announcesBody finds one, then calls the handler with a request that
 * carries the body.
 */
#include "OptionalBody.h"

namespace devserver {

namespace {

httplib::Server::HandlerWithContentReader readingBody(httplib::Server::Handler handler)
{
    return [handler = std::move(handler)](const httplib::Request &req, httplib::Response &res,
                                          const httplib::ContentReader &reader) {
        // The handler gets the request as const, so the body is gathered into a copy; returning
        // true from the callback keeps the reader going.
        httplib::Request withBody = req;
        if (announcesBody(req))
            reader([&withBody](const char *data, size_t size) {
                withBody.body.append(data, size);
                return true;
            });
        handler(withBody, res);
    };
}

} // namespace

bool announcesBody(const httplib::Request &req)
{
    if (req.has_header("Transfer-Encoding"))
        return true;
    const std::string length = req.get_header_value("Content-Length");
    // A length made only of zeros, such as "0" or "000", announces no body; "10" does.
    return !length.empty() && length.find_first_not_of('0') != std::string::npos;
}

void postRoute(httplib::Server &server, const std::string &pattern, httplib::Server::Handler handler)
{
    server.Post(pattern, readingBody(std::move(handler)));
}

void putRoute(httplib::Server &server, const std::string &pattern, httplib::Server::Handler handler)
{
    server.Put(pattern, readingBody(std::move(handler)));
}

void patchRoute(httplib::Server &server, const std::string &pattern, httplib::Server::Handler handler)
{
    server.Patch(pattern, readingBody(std::move(handler)));
}

void deleteRoute(httplib::Server &server, const std::string &pattern, httplib::Server::Handler handler)
{
    server.Delete(pattern, readingBody(std::move(handler)));
}

} // namespace devserver

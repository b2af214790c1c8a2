#pragma once
// Request-body handling for routes that accept bodies.
//
// cpp-httplib reads a POST, PUT, PATCH or DELETE body until the connection closes when
// the request announces neither a length nor chunked transfer, so a body-less POST
// without "Content-Length: 0" (which HTTP allows: such a request has no body) would
// wait for the read time-out and then fail. These helpers register the route with a
// content reader and read the body only when one is announced.

#include <httplib.h>

namespace devserver {

// True when the request announces a body: a non-zero Content-Length, or chunked (or
// any other) transfer coding.
bool announcesBody(const httplib::Request &req);

// Registers `handler` for POST on `pattern`; the handler sees the body in req.body.
void postRoute(httplib::Server &server, const std::string &pattern, httplib::Server::Handler handler);

// The same for PUT, PATCH and DELETE.
void putRoute(httplib::Server &server, const std::string &pattern, httplib::Server::Handler handler);
void patchRoute(httplib::Server &server, const std::string &pattern, httplib::Server::Handler handler);
void deleteRoute(httplib::Server &server, const std::string &pattern, httplib::Server::Handler handler);

} // namespace devserver

/*
 * Answers "Expect: 100-continue" requests that cpp-httplib leaves unanswered. needsOwnContinue
 * judges the header value. When it asks for a reply, the pre-routing handler from
 * answerExpectContinue calls connectionOf to find the request's socket. connectionOf scans the
 * process's open descriptors and matches both of the request's addresses through endpointOf. The
 * handler then writes the interim reply straight to that socket before routing goes on.
 */
#include "ExpectContinue.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>

namespace devserver {

namespace {

constexpr std::string_view kExpected = "100-continue";

struct Endpoint {
    std::string address;
    int port = -1;
};

// Turns a socket address into the text and host-order port that are compared with the request's
// fields. Families other than IPv4 and IPv6 give no endpoint, so such sockets never match.
std::optional<Endpoint> endpointOf(const sockaddr_storage &a)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET) {
        const auto &v4 = reinterpret_cast<const sockaddr_in &>(a);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return Endpoint{text, ntohs(v4.sin_port)};
    }
    if (a.ss_family == AF_INET6) {
        const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(a);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        return Endpoint{text, ntohs(v6.sin6_port)};
    }
    return std::nullopt;
}

bool sameEndpoint(const std::optional<Endpoint> &e, const std::string &address, int port)
{
    return e && e->port == port && e->address == address;
}

// The descriptor of the connection the request came on: the open socket whose local
// and remote addresses are the request's. A TCP connection is named uniquely by the
// pair, and it stays open while its request is handled.
int connectionOf(const httplib::Request &req)
{
    DIR *fds = opendir("/proc/self/fd");
    if (!fds)
        return -1;
    int found = -1;
    while (const dirent *entry = readdir(fds)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips ".", ".." and the directory stream's own descriptor. Descriptors that are not
        // connected sockets fail getsockname or getpeername below and are passed over.
        if (end == entry->d_name || *end != '\0' || fd == dirfd(fds))
            continue;
        sockaddr_storage local{}, remote{};
        socklen_t localLength = sizeof local, remoteLength = sizeof remote;
        if (getsockname(int(fd), reinterpret_cast<sockaddr *>(&local), &localLength) != 0
            || getpeername(int(fd), reinterpret_cast<sockaddr *>(&remote), &remoteLength) != 0)
            continue;
        if (sameEndpoint(endpointOf(local), req.local_addr, req.local_port)
            && sameEndpoint(endpointOf(remote), req.remote_addr, req.remote_port)) {
            found = int(fd);
            break;
        }
    }
    closedir(fds);
    return found;
}

} // namespace

bool needsOwnContinue(std::string_view value)
{
    // An exact "100-continue" is refused because the library answers that one itself, and any
    // other length can never match. Example: "100-Continue" passes both tests, survives the loop
    // and returns true.
    if (value.size() != kExpected.size() || value == kExpected)
        return false;
    for (size_t i = 0; i < value.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(value[i])) != kExpected[i])
            return false;
    return true;
}

void answerExpectContinue(httplib::Server &server)
{
    server.set_pre_routing_handler([](const httplib::Request &req, httplib::Response &) {
        if (needsOwnContinue(req.get_header_value("Expect"))) {
            const int fd = connectionOf(req);
            static constexpr std::string_view kInterim = "HTTP/1.1 100 Continue\r\n\r\n";
            // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE. When no
            // socket matches, nothing is sent.
            if (fd >= 0)
                send(fd, kInterim.data(), kInterim.size(), MSG_NOSIGNAL);
        }
        // Unhandled lets normal routing go on to the request's own handler.
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

} // namespace devserver

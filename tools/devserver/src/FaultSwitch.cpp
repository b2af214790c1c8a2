/*
 * Builds the test-only fault controls. One is a POST route that switches a FaultSwitch to a kind
 * accepted by the caller's `known` predicate. The other is a reply body that stops half-way.
 */
#include "FaultSwitch.h"

#include "NumberText.h"
#include "QueryString.h"

#include <httplib.h>

#include <algorithm>
#include <utility>

namespace devserver {

void registerFaultRoute(httplib::Server &server, const std::string &path, const std::string &service,
                        FaultSwitch &faults, std::function<bool(const std::string &)> known)
{
    // `faults` is captured by reference, so the switch must outlive the server. `service` and
    // `known` are held by the handler itself.
    server.Post(path, [&faults, service, known = std::move(known)](const httplib::Request &req,
                                                                    httplib::Response &res) {
        const QueryParams params = QueryParams::fromTarget(req.target);
        const std::string *kind = params.find("reply");
        if (!kind || !known(*kind)) {
            res.status = 400;
            res.set_content("unknown fault\n", "text/plain");
            return;
        }
        // Without "count" the fault stays on until switched again (count 0). With one, 1 to 1000
        // is accepted; for example, count=3 makes the next three replies show the fault.
        long count = 0;
        if (const std::string *text = params.find("count")) {
            const auto value = parseInt64(*text);
            if (!value || *value < 1 || *value > 1000) {
                res.status = 400;
                res.set_content("bad count\n", "text/plain");
                return;
            }
            count = long(*value);
        }
        faults.set(*kind, count);
        res.set_content(service + " replies: " + *kind + "\n", "text/plain");
    });
}

void sendHalfThenClose(httplib::Response &res, std::string body, const char *contentType)
{
    const size_t half = body.size() / 2;
    const size_t length = body.size();
    res.set_content_provider(length, contentType,
                             [body = std::move(body), half](size_t offset, size_t wanted, httplib::DataSink &sink) {
                                 // Returning false once the first half is written makes the
                                 // library drop the connection. For a one-byte body, half is 0, so
                                 // nothing is sent before the drop.
                                 if (offset >= half)
                                     return false; // ends the connection mid-body
                                 sink.write(body.data() + offset, std::min(wanted, half - offset));
                                 return true;
                             });
}

} // namespace devserver

#pragma once
// Endpoints for the client's HTTP tests, all under "/test/" and answering GET and POST
// (the echo answers every method):
//
//   /test/empty          200 with an empty body
//   /test/redirect       302 to ?to=PATH (a path on this server; default /test/empty)
//   /test/moved          301 to /test/empty, with a short HTML body
//   /test/status/CODE    status CODE (200..599), body "status CODE\n"
//   /test/stall?ms=N     waits N ms (default 10000, at most 30000), then 200 "stalled\n"
//   /test/stall-body?ms=N  200 and "partial\n" at once, then waits N ms, then "done\n"
//   /test/echo[/...]     200 text/plain describing the request: method, target, path,
//                        query, decoded parameters, headers (Authorization withheld,
//                        only its scheme shown), body length

namespace httplib {
class Server;
}

namespace devserver {

class ShutdownSignal;

void registerTestRoutes(httplib::Server &server, ShutdownSignal &shutdown);

} // namespace devserver

#pragma once
// "Expect: 100-continue" in any letter case.
//
// A client that sends this header waits for an interim "100 Continue" before it sends
// the body. The header's value is case-insensitive, and the map designer's uploads send
// "100-Continue", but cpp-httplib answers only the exact lower-case spelling; for any
// other the client would wait out its own time-out before sending. This handler sends
// the interim reply itself, on the request's own connection, before the body is read.

#include <string_view>

namespace httplib {
class Server;
struct Request;
}

namespace devserver {

// True when `value` asks for "100-continue" in a letter case that the HTTP library
// does not answer by itself.
bool needsOwnContinue(std::string_view value);

// Installs the pre-routing handler that answers such requests at once.
void answerExpectContinue(httplib::Server &server);

} // namespace devserver

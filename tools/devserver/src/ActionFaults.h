#pragma once
// Failures of single map server actions and upload host operations, made on purpose
// for the client's tests, switched by
//
//   POST /test/map-fault?action=NAME&reply=KIND[&count=N]
//
// NAME is a map server action (ADDMAP, UPDATEMAP, ...; any letter case), an upload
// host operation ("exist", "validate", "upload") or "all" (every one of those). The
// next N requests of NAME (default 1; 0: every one until cleared) get the fault:
//
//   error      answered as a failure of the server, and not carried out
//   drop       not carried out; the reply's length is announced and the connection
//              closed before its body, as when the server is down
//   cut-after  carried out as usual, but the connection is closed halfway through the
//              reply, as when the server dies right after the work
//   none       clears the fault of NAME ("all": every fault)

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace httplib {
class Server;
struct Response;
}

namespace devserver {

enum class ActionFault { None, Error, Drop, CutAfter };

class ActionFaults {
public:
    // The fault names of the upload host's operations, and of every request at once.
    static constexpr const char *Exist = "exist";
    static constexpr const char *Validate = "validate";
    static constexpr const char *Upload = "upload";
    static constexpr const char *All = "all";

    // NAME as the faults are kept (map server actions in upper case, the others in
    // lower case), or nothing for an unknown name.
    static std::optional<std::string> canonicalName(std::string_view name);
    static std::optional<ActionFault> kindOf(std::string_view kind);

    // Gives the next `count` requests of `name` (a canonical name) the fault `kind`,
    // replacing its earlier one; `count` 0 keeps it until it is cleared. Kind None
    // clears the fault of `name`, and for "all" every fault.
    void set(const std::string &name, ActionFault kind, unsigned count);

    // The fault of one request of `name` (a canonical name), used up by it: the name's
    // own fault first, then the one set for "all". Other names get none.
    ActionFault take(const std::string &name);

private:
    struct Pending {
        ActionFault kind = ActionFault::None;
        unsigned remaining = 0; // 0: until cleared
    };
    std::mutex mutex_;
    std::map<std::string, Pending> pending_;
};

// The switch's route, POST /test/map-fault (above).
void registerActionFaultRoute(httplib::Server &server, ActionFaults &faults);

// Answers one request under `fault`. None: `serve` fills `res`. Error: `errorXml` is
// the reply and `serve` is not run. Drop: `serve` is not run and the connection is
// closed after the headers. CutAfter: `serve` runs and its reply is cut off halfway.
// A faulted request is marked on the request log.
void answerWithFault(ActionFault fault, httplib::Response &res, const std::string &errorXml,
                     const std::function<void()> &serve);

} // namespace devserver

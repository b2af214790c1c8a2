/*
 * Holds the switch that makes map server actions and upload host operations fail on purpose.
 * Pending faults live in a mutex-guarded map from canonical name to fault kind and remaining
 * count. The route parses the query and stores a fault through set. A request handler calls take
 * with its own name, then passes the result to answerWithFault. That function serves the reply
 * normally, replaces it with error XML, drops the connection before the body, or serves it and
 * cuts it off halfway.
 */
#include "ActionFaults.h"

#include "FaultSwitch.h"
#include "NumberText.h"
#include "OptionalBody.h"
#include "QueryString.h"
#include "RequestLog.h"

#include <httplib.h>

#include <cctype>
#include <utility>

namespace devserver {

namespace {

// Both services answer XML of this type, failures included.
constexpr const char *kXmlType = "text/xml; charset=utf-8";

// These are the only map server names canonicalName accepts. A request name outside them, such as
// TESTREPLY, is never given a fault by take.
constexpr const char *kMapActions[] = {"ADDMAP",          "UPDATEMAP", "OVERWRITEPOINTS", "DOWNLOADMAPSINFO",
                                       "DOWNLOADMAPDATA", "GETMAPS",   "RECOVERY"};

// Beyond any test's need; keeps the count within an unsigned.
constexpr std::int64_t kMaxCount = 1000000;

struct KindName {
    ActionFault kind;
    const char *name;
};
// Used both ways: nameOf goes from kind to text for the log, and kindOf goes from text to kind,
// matching case-sensitively.
constexpr KindName kKinds[] = {{ActionFault::None, "none"},
                               {ActionFault::Error, "error"},
                               {ActionFault::Drop, "drop"},
                               {ActionFault::CutAfter, "cut-after"}};

// Every enumerator is listed in kKinds, so the fallback is reached only for a value outside the
// enum.
const char *nameOf(ActionFault kind)
{
    for (const KindName &k : kKinds)
        if (k.kind == kind)
            return k.name;
    return "none";
}

// Each char is widened through unsigned char, because std::tolower on a negative char value is
// undefined.
std::string lowerCase(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string upperCase(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Announces a body of `length` bytes and closes the connection before sending any of it.
void closeBeforeBody(httplib::Response &res, size_t length)
{
    // The announced length makes the client wait for a body. Returning false from the provider
    // aborts the connection before any byte of it is sent.
    res.set_content_provider(length, kXmlType,
                             [](size_t, size_t, httplib::DataSink &) { return false; /* ends the connection */ });
}

// Replaces the reply that `res` holds by the same reply cut off halfway.
void cutOffHalfway(httplib::Response &res)
{
    // The body and content type are taken out of the response and handed to sendHalfThenClose. The
    // type is read before its header is erased.
    std::string body = std::move(res.body);
    res.body.clear();
    std::string type = res.get_header_value("Content-Type");
    res.headers.erase("Content-Type");
    sendHalfThenClose(res, std::move(body), type.c_str());
}

} // namespace

// The upper-case map actions are tried first, then the lower-case names, so "addmap" gives
// "ADDMAP" and "Exist" gives "exist".
std::optional<std::string> ActionFaults::canonicalName(std::string_view name)
{
    const std::string upper = upperCase(name);
    for (const char *action : kMapActions)
        if (upper == action)
            return upper;
    const std::string lower = lowerCase(name);
    for (const char *operation : {Exist, Validate, Upload, All})
        if (lower == operation)
            return lower;
    return std::nullopt;
}

std::optional<ActionFault> ActionFaults::kindOf(std::string_view kind)
{
    for (const KindName &k : kKinds)
        if (kind == k.name)
            return k.kind;
    return std::nullopt;
}

// A fault of any kind other than None overwrites the name's earlier entry and its count. None with
// "all" empties the whole map, while None with any other name removes only that entry.
void ActionFaults::set(const std::string &name, ActionFault kind, unsigned count)
{
    std::lock_guard lock(mutex_);
    if (kind != ActionFault::None)
        pending_[name] = Pending{kind, count};
    else if (name == All)
        pending_.clear();
    else
        pending_.erase(name);
}

ActionFault ActionFaults::take(const std::string &name)
{
    // Requests outside the switch's names (the map server's TESTREPLY) are not failed.
    if (canonicalName(name) != name)
        return ActionFault::None;
    std::lock_guard lock(mutex_);
    // The name's own entry is checked first, and the first entry found is used up.
    for (const std::string &key : {name, std::string(All)}) {
        const auto found = pending_.find(key);
        if (found == pending_.end())
            continue;
        const ActionFault kind = found->second.kind;
        // A count of 2 gives 1 after the first request and is erased after the second. A count of
        // 0 is never decremented, so that fault stays until cleared.
        if (found->second.remaining > 0 && --found->second.remaining == 0)
            pending_.erase(found);
        return kind;
    }
    return ActionFault::None;
}

void registerActionFaultRoute(httplib::Server &server, ActionFaults &faults)
{
    postRoute(server, "/test/map-fault", [&faults](const httplib::Request &req, httplib::Response &res) {
        const QueryParams params = QueryParams::fromTarget(req.target);
        const std::string *action = params.find("action");
        const std::string *reply = params.find("reply");
        const std::optional<std::string> name = action ? ActionFaults::canonicalName(*action) : std::nullopt;
        const std::optional<ActionFault> kind = reply ? ActionFaults::kindOf(*reply) : std::nullopt;
        if (!name || !kind) {
            res.status = 400;
            res.set_content("unknown fault\n", "text/plain");
            return;
        }
        std::int64_t count = 1;
        if (const std::string *text = params.find("count")) {
            const auto parsed = parseInt64(*text);
            // The upper bound keeps the cast to unsigned below lossless.
            if (!parsed || *parsed < 0 || *parsed > kMaxCount) {
                res.status = 400;
                res.set_content("count= must be a number from 0 to " + std::to_string(kMaxCount) + "\n",
                                "text/plain");
                return;
            }
            count = *parsed;
        }
        const ActionFault fault = kind.value_or(ActionFault::None);
        faults.set(*name, fault, static_cast<unsigned>(count));
        // The reply is echoed as the client wrote it, while the action is shown in canonical form.
        std::string text = "map server replies: " + *reply + " to " + *name;
        if (fault != ActionFault::None)
            text += count == 0 ? " (until cleared)" : count == 1 ? " (once)" : " (" + std::to_string(count) + " times)";
        res.set_content(text + "\n", "text/plain");
    });
}

void answerWithFault(ActionFault fault, httplib::Response &res, const std::string &errorXml,
                     const std::function<void()> &serve)
{
    switch (fault) {
    case ActionFault::None:
        serve();
        return;
    case ActionFault::Error:
        res.set_content(errorXml, kXmlType);
        break;
    case ActionFault::Drop:
        // Only the length of errorXml is announced, and no body follows it.
        closeBeforeBody(res, errorXml.size());
        break;
    case ActionFault::CutAfter:
        // serve runs first, so the action's work is done before the reply is cut.
        serve();
        cutOffHalfway(res);
        break;
    }
    // None returns earlier, so only faulted requests are marked on the log.
    noteOnRequestLog(std::string(" (fault: ") + nameOf(fault) + ")");
}

} // namespace devserver

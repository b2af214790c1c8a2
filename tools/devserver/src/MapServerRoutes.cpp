/*
 * Serves the map server's "/?action=NAME" protocol and the admin approval route. A table of Action
 * entries maps each name to the HTTP verb it requires and to a handler. Each handler checks its
 * query parameters, parses the XML body when there is one, calls MapService and renders the reply
 * as XML text. One dispatcher, registered for GET and POST on "/", rejects repeated parameters,
 * finds the entry and checks the verb. It then hands the call, with the action's fault, to
 * answerWithFault. Protocol failures are answered as an "error" element in the body.
 */
#include "MapServerRoutes.h"

#include "ActionFaults.h"
#include "ErrorCodes.h"
#include "MapService.h"
#include "NumberText.h"
#include "OptionalBody.h"
#include "QueryString.h"
#include "XmlWriter.h"
#include "platform/XmlLimits.h"

#include <httplib.h>
#include <tinyxml.h>

#include <functional>
#include <memory>

namespace devserver {

namespace {

constexpr const char *kXmlType = "text/xml; charset=utf-8";

// Builds `<error code=".."/>` with an optional message; the codes used here come from ErrorCode.
std::string errorXml(int code, const std::string &message)
{
    XmlWriter xml;
    xml.open("error").attribute("code", std::int64_t(code));
    // Without a message the client shows its own text for the code (for 308: the
    // "Invalid email/password" text), so credentials failures carry none.
    if (!message.empty())
        xml.attribute("message", message);
    xml.closeEmpty();
    return xml.take();
}

std::string errorXml(const Outcome &outcome)
{
    return errorXml(outcome.code, outcome.message);
}

std::string mapXml(const MapRecord &map)
{
    XmlWriter xml;
    writeMapElement(xml, map);
    return xml.take();
}

// The parsed XML body of a request, with its root element checked.
struct XmlBody {
    // The document lives on the heap so that `root`, which points into it, stays valid when the
    // XmlBody is returned or moved.
    std::unique_ptr<TiXmlDocument> document = std::make_unique<TiXmlDocument>();
    const TiXmlElement *root = nullptr;
    std::string error;
};

XmlBody parseBody(const std::string &body, const char *expectedRoot)
{
    XmlBody parsed;
    // Leading and trailing spaces, tabs and line breaks are cut before parsing. A body made only
    // of such characters gets the "empty body" error without reaching the parser.
    const size_t first = body.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        parsed.error = std::string("empty body, expected a \"") + expectedRoot + "\" element";
        return parsed;
    }
    const size_t last = body.find_last_not_of(" \t\r\n");
    const std::string trimmed = body.substr(first, last - first + 1);
    if (!velm::ParseXmlText(*parsed.document, trimmed)) {
        parsed.error = std::string("invalid XML: ") + parsed.document->ErrorDesc();
        return parsed;
    }
    parsed.root = parsed.document->RootElement();
    // A document whose root has another name is refused with `root` reset to null, which is what
    // callers test.
    if (!parsed.root || parsed.root->ValueStr() != expectedRoot) {
        parsed.root = nullptr;
        parsed.error = std::string("expected a \"") + expectedRoot + "\" root element";
    }
    return parsed;
}

// Reads an optional non-negative decimal parameter. Returns false when present but
// not such a number.
bool readCount(const QueryParams &params, const char *key, std::optional<std::int64_t> &value)
{
    // The value is cleared first, so an absent key leaves nullopt and callers can tell "not given"
    // from 0. For example, "rev=-1" or "rev=x" returns false.
    value.reset();
    const std::string *text = params.find(key);
    if (!text)
        return true;
    const auto parsed = parseInt64(*text);
    if (!parsed || *parsed < 0)
        return false;
    value = parsed;
    return true;
}

std::string badParameter(const char *key)
{
    return errorXml(ErrorCode::BadRequest, std::string("bad or missing parameter \"") + key + "\"");
}

using ActionHandler = std::function<std::string(const httplib::Request &, const QueryParams &)>;

struct Action {
    const char *name;
    const char *verb;
    ActionHandler handle;
};

// Every handler takes the request and its parsed query and returns the whole reply text. `maps` is
// captured by reference, so the MapService must outlive the server.
std::vector<Action> actions(MapService &maps)
{
    return {
        {"ADDMAP", "POST",
         [&maps](const httplib::Request &req, const QueryParams &) {
             const XmlBody body = parseBody(req.body, "map");
             if (!body.root)
                 return errorXml(ErrorCode::BadRequest, body.error);
             const MapOutcome outcome = maps.addMap(*body.root);
             return outcome.ok() ? mapXml(outcome.map) : errorXml(outcome);
         }},
        {"UPDATEMAP", "POST",
         [&maps](const httplib::Request &req, const QueryParams &params) {
             // "rev" is optional here and is passed on as nullopt when absent; OVERWRITEPOINTS
             // instead requires "pointsrev".
             std::optional<std::int64_t> revision;
             if (!readCount(params, "rev", revision))
                 return badParameter("rev");
             const XmlBody body = parseBody(req.body, "map");
             if (!body.root)
                 return errorXml(ErrorCode::BadRequest, body.error);
             const MapOutcome outcome = maps.updateMap(*body.root, revision);
             return outcome.ok() ? mapXml(outcome.map) : errorXml(outcome);
         }},
        {"OVERWRITEPOINTS", "POST",
         [&maps](const httplib::Request &req, const QueryParams &params) {
             std::optional<std::int64_t> revision;
             if (!readCount(params, "pointsrev", revision) || !revision)
                 return badParameter("pointsrev");
             const XmlBody body = parseBody(req.body, "document");
             if (!body.root)
                 return errorXml(ErrorCode::BadRequest, body.error);
             const MapOutcome outcome = maps.overwritePoints(*body.root, *revision);
             return outcome.ok() ? mapXml(outcome.map) : errorXml(outcome);
         }},
        {"DOWNLOADMAPSINFO", "POST",
         [&maps](const httplib::Request &req, const QueryParams &) {
             const XmlBody body = parseBody(req.body, "document");
             if (!body.root)
                 return errorXml(ErrorCode::BadRequest, body.error);
             const MapListOutcome outcome = maps.mapInfo(*body.root);
             if (!outcome.ok())
                 return errorXml(outcome);
             XmlWriter xml;
             xml.open("maps").endAttributes();
             for (const MapRecord &map : outcome.maps)
                 writeMapElement(xml, map);
             xml.close("maps");
             return xml.take();
         }},
        {"DOWNLOADMAPDATA", "GET",
         [&maps](const httplib::Request &, const QueryParams &params) {
             // Both IDs are required and must be non-negative. The points XML from MapService is
             // inserted through raw between the "document" tags.
             std::optional<std::int64_t> id, user;
             if (!readCount(params, "id", id) || !id)
                 return badParameter("id");
             if (!readCount(params, "userid", user) || !user)
                 return badParameter("userid");
             const PointsOutcome outcome = maps.mapData(*id, *user);
             if (!outcome.ok())
                 return errorXml(outcome);
             XmlWriter xml;
             xml.open("document")
                 .attribute("id", outcome.map.id)
                 .attribute("pointsrev", outcome.map.pointsRev)
                 .endAttributes()
                 .raw(outcome.pointsXml)
                 .close("document");
             return xml.take();
         }},
        {"GETMAPS", "GET",
         [&maps](const httplib::Request &, const QueryParams &params) {
             // A missing "rowcount" is passed on as 0.
             std::optional<std::int64_t> since, rowCount;
             if (!readCount(params, "since", since))
                 return badParameter("since");
             if (!readCount(params, "rowcount", rowCount))
                 return badParameter("rowcount");
             // "md" is accepted with any value; every reply carries the full records.
             const CatalogueOutcome outcome = maps.catalogue(since, rowCount.value_or(0));
             if (!outcome.ok())
                 return errorXml(outcome);
             XmlWriter xml;
             // The reserve is only a size estimate of about 640 bytes per map record.
             xml.reserve(640 * outcome.maps.size() + 64);
             xml.open("maps")
                 .attribute("stime", outcome.stamp)
                 .attribute("count", std::int64_t(outcome.maps.size()))
                 .endAttributes();
             for (const MapRecord &map : outcome.maps)
                 writeMapElement(xml, map);
             xml.close("maps");
             return xml.take();
         }},
        {"RECOVERY", "GET",
         [&maps](const httplib::Request &, const QueryParams &params) {
             // The e-mail address arrives in the "userid" parameter. It is echoed back as "email"
             // beside the user ID that login returns.
             const std::string *password = params.find("password");
             const std::string *email = params.find("userid");
             if (!password)
                 return badParameter("password");
             if (!email)
                 return badParameter("userid");
             const LoginOutcome outcome = maps.login(*email, *password);
             if (!outcome.ok())
                 return errorXml(outcome);
             XmlWriter xml;
             xml.open("user").attribute("userid", outcome.userId).attribute("email", *email).closeEmpty();
             return xml.take();
         }},
        // For the client's tests: answers the "xml" parameter as it is, after blank
        // lines, as servers that print a newline before their reply do.
        {"TESTREPLY", "GET",
         [](const httplib::Request &, const QueryParams &params) -> std::string {
             const std::string *xml = params.find("xml");
             if (!xml)
                 return badParameter("xml");
             // Example: xml=<ok/> is answered "\r\n\n  <ok/>\n".
             return "\r\n\n  " + *xml + "\n";
         }},
    };
}

const char *const kIndexPage =
    "quenlar-devserver\n"
    "\n"
    "Map server:   /?action=ADDMAP|UPDATEMAP|OVERWRITEPOINTS|DOWNLOADMAPSINFO|\n"
    "                       DOWNLOADMAPDATA|GETMAPS|RECOVERY (and TESTREPLY&xml=... for tests)\n"
    "Upload host:  /designer/upload/exist.php, validate.php, uploada.php\n"
    "Web site:     /designer/getlocation.php, /designer/update.xml\n"
    "Approval:     POST /admin/activate?id=N&userid=CREATOR (a new map stays Pending until then)\n"
    "Uploaded files are served at their remote names; test endpoints live under /test/.\n";

} // namespace

void registerMapServerRoutes(httplib::Server &server, MapService &maps, ActionFaults &faults)
{
    // The table is shared, so each copy of the handler, one per registered route, uses the same
    // list.
    auto table = std::make_shared<std::vector<Action>>(actions(maps));
    const auto handler = [table, &faults](const httplib::Request &req, httplib::Response &res) {
        const QueryParams params = QueryParams::fromTarget(req.target);
        const std::string *action = params.find("action");
        // Only a GET with no query parameters at all gets the plain-text index. Any other request
        // without "action" gets an error.
        if (!action && params.items().empty() && req.method == "GET") {
            res.set_content(kIndexPage, "text/plain; charset=utf-8");
            return;
        }
        std::string reply;
        // A repeated key is refused before the action is looked up, so
        // "action=GETMAPS&action=ADDMAP" runs neither action.
        if (!action) {
            reply = badParameter("action");
        } else if (const std::string duplicate = params.duplicateKey(); !duplicate.empty()) {
            reply = errorXml(ErrorCode::BadRequest, "parameter \"" + duplicate + "\" given more than once");
        } else {
            const Action *found = nullptr;
            // The scan keeps the last entry with the name.
            for (const Action &candidate : *table)
                if (*action == candidate.name)
                    found = &candidate;
            // Unknown names and wrong verbs are answered with 400. Otherwise the fault set for
            // this action is taken. answerWithFault receives it, a 500 "fault injected" reply and
            // the callback that writes the normal reply. The return skips the shared content line
            // below.
            if (!found)
                reply = errorXml(ErrorCode::BadRequest, "unknown action \"" + *action + "\"");
            else if (req.method != found->verb)
                reply = errorXml(ErrorCode::BadRequest,
                                 *action + " must be sent with " + found->verb + ", not " + req.method);
            else
                return answerWithFault(faults.take(found->name), res,
                                       errorXml(ErrorCode::ServerFailure, "fault injected"),
                                       [&] { res.set_content(found->handle(req, params), kXmlType); });
        }
        res.set_content(reply, kXmlType);
    };
    // Both verbs reach one handler, which then enforces each action's own verb; for example,
    // GETMAPS sent with POST is refused.
    server.Get("/", handler);
    postRoute(server, "/", handler);
}

void registerAdminRoutes(httplib::Server &server, MapService &maps)
{
    // Approval needs the map ID and the user ID, both non-negative numbers. They are passed to
    // activateMap, and the resulting record is sent back as a "map" element.
    postRoute(server, "/admin/activate", [&maps](const httplib::Request &req, httplib::Response &res) {
        const QueryParams params = QueryParams::fromTarget(req.target);
        std::optional<std::int64_t> id, user;
        std::string reply;
        if (!readCount(params, "id", id) || !id) {
            reply = badParameter("id");
        } else if (!readCount(params, "userid", user) || !user) {
            reply = badParameter("userid");
        } else {
            const MapOutcome outcome = maps.activateMap(*id, *user);
            reply = outcome.ok() ? mapXml(outcome.map) : errorXml(outcome);
        }
        // Parameter errors and refusals from activateMap are both sent as XML in the body.
        res.set_content(reply, kXmlType);
    });
}

} // namespace devserver

/*
 * Builds and sends requests to the map server. Parameters collect in a map ordered by key, and
 * address() escapes them into the request target. send() prints the request XML as the body and
 * performs the HTTP exchange with the request's own host and the scheme, port and timeout of the
 * settings. It then parses the reply, and a root named "error" becomes errorText and errorCode.
 * sendFor adds a check of the root's name and shows any failure. The login functions send such a
 * request, then set the current identity and store it.
 */
#include "server/ServerRequest.h"

#include "platform/AppSettings.h"
#include "platform/HttpExchange.h"
#include "platform/Identity.h"
#include "platform/NumberText.h"
#include "platform/UserPrompt.h"
#include "platform/XmlLimits.h"
#include "server/ServerActions.h"
#include "server/ServerSettings.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <tinyxml.h>

namespace velm {

ServerRequest::ServerRequest(std::string host, std::string verb, std::string action)
    : m_host(std::move(host)), m_verb(std::move(verb)), m_action(std::move(action))
{
}

void ServerRequest::setParameter(const std::string &key, const std::string &text)
{
    // A second call with the same key replaces the earlier value; the key order of the map, not
    // the order of calls, decides the order in the address.
    m_parameters[key] = text;
}

void ServerRequest::setParameter(const std::string &key, long value)
{
    m_parameters[key] = std::to_string(value);
}

std::string ServerRequest::address()
{
    // Every character but the unreserved ones is escaped, "%" and "+" included, so
    // the server reads each value back unchanged; text goes as UTF-8.
    std::string target = "/?action=" + QUrl::toPercentEncoding(QString::fromStdString(m_action)).toStdString();
    // Example: action "X" with "b" = "1" and "a" = "x y" gives "/?action=X&a=x%20y&b=1", because
    // the map yields "a" before "b".
    for (const auto &[key, value] : m_parameters) {
        const std::string escaped = QUrl::toPercentEncoding(QString::fromStdString(value)).toStdString();
        // The limit counts escaped characters: a two-byte UTF-8 letter becomes six, so 100 such
        // letters (600 characters) are refused.
        if (escaped.size() > kMaxValueLength) {
            m_errorText = "The value of \"" + key + "\" is too long for a server request";
            // The empty target is the failure signal; send() stops on it before any network call.
            return {};
        }
        target += "&" + QUrl::toPercentEncoding(QString::fromStdString(key)).toStdString() + "=" + escaped;
    }
    if (target.size() > kMaxAddressLength) {
        m_errorText = "The server request is too long";
        return {};
    }
    return target;
}

bool ServerRequest::send(const TiXmlDocument &request, TiXmlDocument &reply)
{
    return send(request, reply, serverSettings());
}

const TiXmlElement *ServerRequest::sendFor(const char *rootName, const TiXmlDocument &request, TiXmlDocument &reply,
                                           UserPrompt &prompt)
{
    if (!send(request, reply)) {
        prompt.warn(errorText());
        return nullptr;
    }
    const TiXmlElement *root = reply.RootElement();
    // A reply that parsed and was no "error" reply still fails here when its root has another
    // name.
    if (!root || std::string(root->Value()) != rootName) {
        prompt.warn("Bad server response - root XML node missing");
        return nullptr;
    }
    return root;
}

bool ServerRequest::send(const TiXmlDocument &request, TiXmlDocument &reply, const ServerSettings &settings)
{
    // Any failure before a usable reply leaves the code at -1; only a successful reply sets it to
    // 0.
    m_errorCode = -1;
    m_errorText.clear();
    TiXmlPrinter printer;
    if (!request.Accept(&printer)) {
        m_errorText = "Failed create request XML";
        return false;
    }
    const std::string target = address();
    if (target.empty())
        return false;

    HttpRequest http;
    http.scheme = settings.scheme;
    http.host = m_host;
    http.port = settings.port;
    http.verb = m_verb;
    http.target = target;
    http.body = printer.CStr();
    http.timeoutSeconds = settings.timeoutSeconds;
    // The empty document that loginToServer sends prints as nothing, so that request goes without
    // body or content type.
    if (!http.body.empty())
        http.headers.emplace_back("Content-Type", "text/xml; charset=utf-8");
    const HttpResult result = HttpExchange::perform(http);
    if (!result.ok) {
        m_errorText = result.error;
        return false;
    }

    // Blank lines around the reply are common; the XML itself decides.
    const std::string &body = result.body;
    const size_t first = body.find_first_not_of(" \t\r\n");
    const size_t last = body.find_last_not_of(" \t\r\n");
    // A body of blanks only leaves `first` at npos and an empty text, which parses to no root and
    // is reported as invalid XML.
    const std::string trimmed = first == std::string::npos ? std::string() : body.substr(first, last - first + 1);
    // Cleared first so that nothing of an earlier reply in the same document survives the parse.
    reply.Clear();
    ParseXmlText(reply, trimmed);
    const TiXmlElement *root = reply.RootElement();
    if (reply.Error() || !root) {
        m_errorText = "Bad server response, invalid XML";
        return false;
    }
    if (std::string(root->Value()) == "error") {
        std::string message = root->Attribute("message") ? root->Attribute("message") : "";
        // The server's "null" message counts as no message.
        if (message == "null")
            message.clear();
        // A missing or non-numeric code keeps -1, giving "Server Error -1" when there is no
        // message either.
        if (const char *code = root->Attribute("code"))
            if (auto parsed = parseIntPrefix(code))
                m_errorCode = *parsed;
        // Example: code "302" without message gives "Invalid email/password"; code "500" with
        // message "x" gives "Server Error 500 (x)".
        if (!message.empty())
            m_errorText = "Server Error " + std::to_string(m_errorCode) + " (" + message + ")";
        else if (m_errorCode == 302 || m_errorCode == 308)
            m_errorText = "Invalid email/password";
        else
            m_errorText = "Server Error " + std::to_string(m_errorCode);
        return false;
    }
    m_errorCode = 0;
    return true;
}

bool loginToServer(const std::string &email, const std::string &password, std::string &error)
{
    ServerRequest request = serverActions::recovery(email, password);
    TiXmlDocument empty, reply;
    if (!request.send(empty, reply)) {
        error = request.errorText();
        return false;
    }
    return acceptLoginReply(reply, email, error);
}

bool acceptLoginReply(const TiXmlDocument &reply, const std::string &email, std::string &error)
{
    int userId = 0;
    // No root, no "userid" or a non-numeric one all read as 0, and the identity stays as it was.
    if (const char *text = reply.RootElement() ? reply.RootElement()->Attribute("userid") : nullptr)
        userId = parseIntPrefix(text).value_or(0);
    if (userId == 0) {
        error = "Failed to authenticate";
        return false;
    }
    Identity &me = currentIdentity();
    me.userId = userId;
    me.email = email;
    // Stored at once, so the login is kept for later runs.
    AppSettings::storeIdentity();
    return true;
}

void logoutFromServer()
{
    Identity &me = currentIdentity();
    me.userId = 2;
    me.email.clear();
    AppSettings::storeIdentity();
}

} // namespace velm

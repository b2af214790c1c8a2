#pragma once
// One request to the map server: "/?action=NAME&key=value…" with the keys in order,
// an optional XML body, and an XML reply that is either the content or "error".

#include <map>
#include <string>

class TiXmlDocument;
class TiXmlElement;

namespace velm {

struct ServerSettings;
class UserPrompt;

class ServerRequest {
public:
    // Values longer than this after escaping, or addresses longer than the address
    // limit, are refused with a clear error instead of being cut.
    static constexpr size_t kMaxValueLength = 255;
    static constexpr size_t kMaxAddressLength = 1023;

    ServerRequest(std::string host, std::string verb, std::string action);

    void setParameter(const std::string &key, const std::string &text);
    void setParameter(const std::string &key, long value);

    // The request target, or empty with `errorText` set when a limit is exceeded.
    std::string address();
    // Sends the printed request document (empty: no body) and parses the reply.
    bool send(const TiXmlDocument &request, TiXmlDocument &reply, const ServerSettings &settings);
    bool send(const TiXmlDocument &request, TiXmlDocument &reply);
    // Sends the request and returns the reply's root when it is named `rootName`;
    // otherwise null, after showing the request's error or "Bad server response -
    // root XML node missing".
    const TiXmlElement *sendFor(const char *rootName, const TiXmlDocument &request, TiXmlDocument &reply,
                                UserPrompt &prompt);

    const std::string &errorText() const { return m_errorText; }
    long errorCode() const { return m_errorCode; }
    const std::string &host() const { return m_host; }

private:
    std::string m_host;
    std::string m_verb;
    std::string m_action;
    std::map<std::string, std::string> m_parameters; // ordered by key (bytes = code units for ASCII keys)
    std::string m_errorText;
    long m_errorCode = -1;
};

// Login with the "RECOVERY" action: on success the identity is set and stored.
// On failure `error` holds the text to show.
bool loginToServer(const std::string &email, const std::string &password, std::string &error);
// The second half of the login: the reply's root carries the user's "userid"; absent
// or 0 is "Failed to authenticate". On success the identity is set and stored.
bool acceptLoginReply(const TiXmlDocument &reply, const std::string &email, std::string &error);
// Forgets the user (id 2, no e-mail) and stores that at once.
void logoutFromServer();

} // namespace velm

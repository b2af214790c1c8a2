#pragma once
// A small HTTP client for the devserver tests (cpp-httplib's client). Targets are sent
// exactly as given, without the library's own escaping, so tests control every byte
// of the query. Replies that are XML are parsed on arrival.

#include <tinyxml.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace devserver::testing {

struct Reply {
    int status = 0; // 0: no reply at all
    std::string body;
    std::multimap<std::string, std::string> headers;
    std::shared_ptr<TiXmlDocument> xml; // set when the body parses as XML

    const TiXmlElement *root() const { return xml ? xml->RootElement() : nullptr; }
    std::string rootName() const { return root() ? root()->ValueStr() : std::string(); }
    // An attribute of the root element; empty text when absent.
    std::string attr(const char *name) const;
    // The "code" of an <error/> reply, or 0 for any other reply.
    int errorCode() const;
    std::string header(const std::string &name) const;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

class TestClient {
public:
    explicit TestClient(int port);

    Reply get(const std::string &target, const Headers &headers = {});
    Reply post(const std::string &target, const std::string &body = {}, const Headers &headers = {});
    Reply request(const std::string &method, const std::string &target, const std::string &body,
                  const Headers &headers);

private:
    int port_;
};

// "Authorization: Basic ..." for the given user and password.
Headers basicAuth(const std::string &user, const std::string &password);
// The development default credentials of the upload host.
Headers devUploadAuth();

// `<name a="1" b="2"/>` with the attributes in the given order, escaped.
std::string element(const std::string &name, const std::vector<std::pair<std::string, std::string>> &attributes);

// All attribute values of an element, by name.
std::map<std::string, std::string> attributesOf(const TiXmlElement &element);

} // namespace devserver::testing

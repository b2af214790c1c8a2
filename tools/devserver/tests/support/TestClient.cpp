#include "support/TestClient.h"

#include "UploadCredentials.h"
#include "XmlWriter.h"

#include <httplib.h>

namespace devserver::testing {

std::string Reply::attr(const char *name) const
{
    const char *value = root() ? root()->Attribute(name) : nullptr;
    return value ? value : "";
}

int Reply::errorCode() const
{
    if (rootName() != "error")
        return 0;
    return std::atoi(attr("code").c_str());
}

std::string Reply::header(const std::string &name) const
{
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

TestClient::TestClient(int port)
    : port_(port)
{
}

Reply TestClient::get(const std::string &target, const Headers &headers)
{
    return request("GET", target, {}, headers);
}

Reply TestClient::post(const std::string &target, const std::string &body, const Headers &headers)
{
    return request("POST", target, body, headers);
}

Reply TestClient::request(const std::string &method, const std::string &target, const std::string &body,
                          const Headers &headers)
{
    httplib::Client client("127.0.0.1", port_);
    client.set_url_encode(false);
    client.set_follow_location(false);
    client.set_read_timeout(60, 0);
    httplib::Headers sent;
    for (const auto &[name, value] : headers)
        sent.emplace(name, value);

    httplib::Result result = method == "GET" ? client.Get(target.c_str(), sent)
        : method == "POST"                   ? client.Post(target.c_str(), sent, body, "application/octet-stream")
        : method == "PUT"                    ? client.Put(target.c_str(), sent, body, "application/octet-stream")
                                             : client.Delete(target.c_str(), sent, body, "application/octet-stream");
    Reply reply;
    if (!result)
        return reply;
    reply.status = result->status;
    reply.body = result->body;
    for (const auto &[name, value] : result->headers)
        reply.headers.emplace(name, value);
    if (reply.body.find('<') != std::string::npos) {
        auto document = std::make_shared<TiXmlDocument>();
        document->Parse(reply.body.c_str(), nullptr, TIXML_ENCODING_UTF8);
        if (!document->Error())
            reply.xml = document;
    }
    return reply;
}

Headers basicAuth(const std::string &user, const std::string &password)
{
    return {{"Authorization", "Basic " + base64Encode(user + ":" + password)}};
}

Headers devUploadAuth()
{
    return basicAuth(kDevelopmentUploadUser, kDevelopmentUploadPassword);
}

std::string element(const std::string &name, const std::vector<std::pair<std::string, std::string>> &attributes)
{
    XmlWriter xml;
    xml.open(name);
    for (const auto &[key, value] : attributes)
        xml.attribute(key, value);
    xml.closeEmpty();
    return xml.take();
}

std::map<std::string, std::string> attributesOf(const TiXmlElement &element)
{
    std::map<std::string, std::string> out;
    for (const TiXmlAttribute *a = element.FirstAttribute(); a; a = a->Next())
        out[a->Name()] = a->Value();
    return out;
}

} // namespace devserver::testing

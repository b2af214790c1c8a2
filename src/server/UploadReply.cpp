/*
 * Maps an upload reply body to failure text, empty when the root element is ok.
 */
#include "server/UploadReply.h"

#include "platform/XmlLimits.h"

#include <tinyxml.h>

namespace velm {

std::string uploadReplyError(const std::string &body)
{
    TiXmlDocument xml;
    if (!ParseXmlText(xml, body))
        return "Upload failed, invalid response";
    const TiXmlElement *root = xml.RootElement();
    if (!root)
        return "Upload failed, root node missing";
    if (std::string(root->Value()) == "ok")
        return {};
    const char *code = root->Attribute("code");
    // A missing code attribute leaves the code blank: a root <denied/> gives "Upload failed, error
    // code:(denied)".
    return "Upload failed, error code:" + std::string(code ? code : "") + "(" + root->Value() + ")";
}

} // namespace velm

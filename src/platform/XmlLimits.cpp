#include "platform/XmlLimits.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace velm {

namespace {

constexpr TiXmlEncoding kEncoding = TIXML_ENCODING_UTF8;

// TinyXML's own reading routines, protected members of TiXmlBase. The scan below
// calls them (and the Parse of the nodes that hold no elements) wherever the parser
// does, so that both agree byte for byte on where each node ends: white space as the
// C library's locale has it, byte-order marks, multi-byte characters that swallow
// the bytes after a lead byte, character references that run on to the next ';'.
class TinyXmlReading : public TiXmlBase {
public:
    using TiXmlBase::IsAlpha;
    using TiXmlBase::ReadName;
    using TiXmlBase::SkipWhiteSpace;
    using TiXmlBase::StringEqual;
};

// The start tag at `p` (a '<' followed by a letter, '_' or a byte beyond ASCII), read
// as TiXmlElement::Parse reads it: where its content starts (`open` set), where the
// empty element ends, or null where the parser gives up. The parser also gives up at
// a repeated attribute name; the scan goes on, which can only make it count more.
const char *startTag(const char *p, bool &open)
{
    open = false;
    TIXML_STRING name;
    p = TinyXmlReading::SkipWhiteSpace(p + 1, kEncoding);
    if (!p)
        return nullptr;
    p = TinyXmlReading::ReadName(p, &name, kEncoding);
    while (p && *p) {
        p = TinyXmlReading::SkipWhiteSpace(p, kEncoding);
        if (!p)
            return nullptr;
        if (*p == '/')
            return p[1] == '>' ? p + 2 : nullptr;
        if (*p == '>') {
            open = true;
            return p + 1;
        }
        TiXmlAttribute attribute;
        p = attribute.Parse(p, nullptr, kEncoding);
    }
    return nullptr;
}

// A node at `p` ('<') that is no element, read as the parser reads it (the kinds in
// the order of TiXmlNode::Identify): where it ends, or null where the parser gives up.
const char *otherNode(const char *p)
{
    if (TinyXmlReading::StringEqual(p, "<?xml", true, kEncoding)) {
        TiXmlDeclaration declaration;
        return declaration.Parse(p, nullptr, kEncoding);
    }
    if (TinyXmlReading::StringEqual(p, "<!--", false, kEncoding)) {
        TiXmlComment comment;
        return comment.Parse(p, nullptr, kEncoding);
    }
    if (TinyXmlReading::StringEqual(p, "<![CDATA[", false, kEncoding)) {
        TiXmlText cdata("");
        cdata.SetCDATA(true);
        return cdata.Parse(p, nullptr, kEncoding);
    }
    TiXmlUnknown unknown; // "<!DOCTYPE ...>", "<?name ...?>", a stray "</...>", "< x"
    return unknown.Parse(p, nullptr, kEncoding);
}

void setParseError(TiXmlDocument &doc, int error)
{
    doc.ClearError();
    doc.SetError(error, nullptr, nullptr, kEncoding);
}

} // namespace

int XmlNestingDepth(const char *text, int limit)
{
    // TiXmlDocument::Parse and TiXmlElement::ReadValue unrolled into one loop: `depth`
    // stands for the open elements whose ReadValue the parser would be in, 0 for the
    // document's level.
    if (!text)
        return 0;
    int depth = 0, deepest = 0;
    const char *withWhiteSpace = text; // where the white space before `p` started
    const char *p = TinyXmlReading::SkipWhiteSpace(text, kEncoding);
    while (p && *p) {
        if (*p != '<') {
            if (depth == 0)
                break; // text outside the elements ends the document's parse
            TiXmlText characters("");
            p = characters.Parse(TiXmlBase::IsWhiteSpaceCondensed() ? p : withWhiteSpace, nullptr, kEncoding);
        } else if (depth > 0 && TinyXmlReading::StringEqual(p, "</", false, kEncoding)) {
            // The end tag of the innermost element: "</" name, white space, '>'. A tag
            // with another name stops the parser; the scan goes on after the '>'.
            --depth;
            p = std::strchr(p, '>');
            if (p)
                ++p;
        } else if (TinyXmlReading::IsAlpha(static_cast<unsigned char>(p[1]), kEncoding) || p[1] == '_') {
            // An element one level below the open ones, empty or not.
            if (depth + 1 > deepest) {
                deepest = depth + 1;
                if (deepest > limit)
                    break;
            }
            bool open = false;
            p = startTag(p, open);
            if (p && open)
                ++depth;
        } else {
            p = otherNode(p);
        }
        withWhiteSpace = p;
        p = TinyXmlReading::SkipWhiteSpace(p, kEncoding);
    }
    return deepest;
}

bool ParseXmlText(TiXmlDocument &doc, const char *text)
{
    if (XmlNestingDepth(text, kMaxXmlNesting) > kMaxXmlNesting) {
        setParseError(doc, TiXmlBase::TIXML_ERROR_PARSING_ELEMENT);
        return false;
    }
    doc.Parse(text, nullptr, kEncoding);
    return !doc.Error();
}

bool LoadXmlFile(TiXmlDocument &doc, const std::string &path)
{
    doc.Clear();
    doc.SetValue(path);
    const std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        setParseError(doc, TiXmlBase::TIXML_ERROR_OPENING_FILE);
        return false;
    }
    std::string text;
    char block[65536];
    for (size_t n; (n = std::fread(block, 1, sizeof block, file.get())) > 0;)
        text.append(block, n);
    if (std::ferror(file.get())) {
        setParseError(doc, TiXmlBase::TIXML_ERROR_OPENING_FILE);
        return false;
    }
    if (text.empty()) {
        setParseError(doc, TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY);
        return false;
    }
    // Every CR LF and every lone CR becomes one LF, up to the first zero byte, as
    // TiXmlDocument::LoadFile does before it parses.
    size_t out = 0;
    for (size_t in = 0; in < text.size() && text[in] != '\0'; ++in) {
        if (text[in] == '\r') {
            text[out++] = '\n';
            if (in + 1 < text.size() && text[in + 1] == '\n')
                ++in;
        } else {
            text[out++] = text[in];
        }
    }
    text.resize(out);
    return ParseXmlText(doc, text.c_str());
}

} // namespace velm

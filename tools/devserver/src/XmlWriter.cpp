/*
 * Appends XML text to one string as calls arrive. open writes "<name", each attribute adds an
 * escaped name="value" pair, and closeEmpty, endAttributes or close finish the tag. The writer
 * keeps no record of open elements, so callers must close them in order and pass close the same
 * name.
 */
#include "XmlWriter.h"

#include <cstdio>

namespace devserver {

// "a<b\n" becomes "a&lt;b&#x0A;". Bytes from 0x80 up are copied unchanged, so UTF-8 passes
// through.
void appendEscaped(std::string &out, std::string_view text)
{
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '\n': out += "&#x0A;"; break;
        case '\r': out += "&#x0D;"; break;
        case '\t': out += "&#x09;"; break;
        default:
            if (static_cast<unsigned char>(c) >= 0x20)
                out += c;
        }
    }
}

XmlWriter &XmlWriter::open(std::string_view name)
{
    out_ += '<';
    out_ += name;
    return *this;
}

XmlWriter &XmlWriter::attribute(std::string_view name, std::string_view value)
{
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    appendEscaped(out_, value);
    out_ += '"';
    return *this;
}

XmlWriter &XmlWriter::attribute(std::string_view name, std::int64_t value)
{
    // The temporary string lives until the end of this statement, which is long enough for
    // attribute to append it to out_.
    return attribute(name, std::string_view(std::to_string(value)));
}

XmlWriter &XmlWriter::attributeFixed(std::string_view name, double value)
{
    char buffer[64];
    // "%f" prints six decimals: 46.1 becomes "46.100000".
    std::snprintf(buffer, sizeof buffer, "%f", value);
    return attribute(name, std::string_view(buffer));
}

XmlWriter &XmlWriter::endAttributes()
{
    out_ += '>';
    return *this;
}

XmlWriter &XmlWriter::closeEmpty()
{
    out_ += "/>";
    return *this;
}

XmlWriter &XmlWriter::close(std::string_view name)
{
    out_ += "</";
    out_ += name;
    out_ += '>';
    return *this;
}

XmlWriter &XmlWriter::raw(std::string_view xml)
{
    out_ += xml;
    return *this;
}

} // namespace devserver

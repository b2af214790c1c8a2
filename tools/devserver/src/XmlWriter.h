#pragma once
// Builds the XML text of the server's replies directly into a string. The replies are
// flat (a root with attribute-only children), and the catalogue reply can hold tens of
// thousands of maps, so writing text is both simpler and much faster than building a
// document tree first.

#include <cstdint>
#include <string>
#include <string_view>

namespace devserver {

class XmlWriter {
public:
    // Starts an element; attributes may follow until the element is closed or ended.
    XmlWriter &open(std::string_view name);
    XmlWriter &attribute(std::string_view name, std::string_view value);
    XmlWriter &attribute(std::string_view name, std::int64_t value);
    // Six decimals, as the client writes coordinates.
    XmlWriter &attributeFixed(std::string_view name, double value);
    // Closes the start tag so that children can follow: `<name ...>`.
    XmlWriter &endAttributes();
    // Finishes an element that has no children: `<name .../>`.
    XmlWriter &closeEmpty();
    // Finishes an element whose children were written: `</name>`.
    XmlWriter &close(std::string_view name);
    // Appends text that is already XML (stored point elements).
    XmlWriter &raw(std::string_view xml);

    void reserve(size_t bytes) { out_.reserve(bytes); }
    const std::string &text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

// Escapes text for an attribute value: the five XML entities, line breaks and tabs as
// character references (so they survive attribute normalisation), and drops the other
// control characters, which XML 1.0 cannot carry.
void appendEscaped(std::string &out, std::string_view text);

} // namespace devserver

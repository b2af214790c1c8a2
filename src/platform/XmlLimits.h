#pragma once
// A bound on the nesting of XML text, checked before TinyXML reads it.
//
// TinyXML parses each element with a recursive call (and walks up the parents for
// every node), so a text nested some tens of thousands of levels deep overflows the
// stack, and one nested ten thousand levels deep takes seconds. Every TinyXML reader
// of the program and of the development server goes through ParseXmlText or
// LoadXmlFile, which refuse a text nested deeper than kMaxXmlNesting before TinyXML
// sees it. A refused text fails like any other text TinyXML cannot parse: the
// document's Error() is set and ErrorDesc() is TinyXML's "Error parsing Element.", so
// each reader reports it with its own parse-error message. The text is never changed:
// what is parsed is exactly what was read.
//
// This file is plain C++ and TinyXML: the development server compiles it too.

#include <string>

class TiXmlDocument;

namespace velm {

// Documents nest two levels (three with a track list), packed point data and the map
// server's replies two, the update descriptor and the replies of the upload host and
// the web site one, those of the places service five; of the requests the development
// server reads, the Overpass query nests deepest, four. TinyXML is quick and far from
// the end of a thread's stack at this depth.
inline constexpr int kMaxXmlNesting = 256;

// The deepest nesting of elements that TinyXML reaches when it parses `text` as UTF-8
// (up to its first zero byte), counted up to `limit` + 1 at most: the scan stops as
// soon as it is deeper than `limit`. The scan steps over every token (comments,
// CDATA sections, declarations, attribute values, character references, multi-byte
// characters) with TinyXML's own reading routines, so it agrees with the parser on
// where each tag starts and ends; it takes no stack and linear time.
int XmlNestingDepth(const char *text, int limit = kMaxXmlNesting);

// doc.Parse(text, nullptr, TIXML_ENCODING_UTF8) for a text nested no deeper than
// kMaxXmlNesting; a deeper text is not parsed and leaves the parse error above.
// Returns !doc.Error().
bool ParseXmlText(TiXmlDocument &doc, const char *text);
inline bool ParseXmlText(TiXmlDocument &doc, const std::string &text)
{
    return ParseXmlText(doc, text.c_str());
}

// doc.LoadFile(path, TIXML_ENCODING_UTF8), with the same bound: the whole file is read
// once, its line ends made line feeds as LoadFile does, checked and parsed. A file that
// cannot be opened or read, or is empty, gives LoadFile's errors.
bool LoadXmlFile(TiXmlDocument &doc, const std::string &path);

} // namespace velm

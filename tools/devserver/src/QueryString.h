#pragma once
// The query of a request target, read the way the real services read it: split at "&"
// and "=", then percent-decoded with "+" standing for a blank (form decoding). The
// client therefore has to send a literal "+" as "%2B", and the devserver catches a
// client that does not.
//
// The query is parsed from the raw request target rather than taken from the HTTP
// library's parameter map, because that map also merges form-encoded request bodies,
// and the map server's bodies are XML.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace devserver {

class QueryParams {
public:
    // Parses the query part of `target` (everything after the first "?"). With
    // `plusIsBlank` false a "+" stays a "+": the upload host's clients append remote
    // names to the query without escaping them.
    static QueryParams fromTarget(std::string_view target, bool plusIsBlank = true);
    static QueryParams fromQuery(std::string_view query, bool plusIsBlank = true);

    // The first value of `key`, or nullptr when the key is absent.
    const std::string *find(std::string_view key) const;
    // The first key that occurs more than once, or empty text.
    std::string duplicateKey() const;

    const std::vector<std::pair<std::string, std::string>> &items() const { return items_; }

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

// "%XX" becomes the byte XX; with `plusIsBlank`, "+" becomes " ". A "%" not followed by
// two hexadecimal digits stays as it is.
std::string percentDecode(std::string_view text, bool plusIsBlank);

// The part of a request target after the first "?", or empty text.
std::string_view queryPart(std::string_view target);

} // namespace devserver

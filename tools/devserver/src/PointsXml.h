#pragma once
// The tie points of an OVERWRITEPOINTS body, checked and kept as XML text.

#include <string>

class TiXmlElement;

namespace devserver {

// Prints every "point" child of `parent` (other children are ignored) into
// `pointsXml`, one compact element after the other. Returns empty text, or the reason
// the points are refused: a coordinate, weight or accuracy that is not a finite
// number, or a "use"/"userid" that is not an integer.
std::string collectPoints(const TiXmlElement &parent, std::string &pointsXml);

} // namespace devserver

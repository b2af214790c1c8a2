#pragma once
// The server catalogue's Active maps written for others: a KML file for map viewers
// and a JavaScript list for web pages. Each group of maps ("all") goes to the chosen
// path without its extension + "_" + group + the extension.

#include <string>

namespace velm {

class UserPrompt;

// Writes the KML files; false (message shown) when the catalogue cannot be fetched
// or a file cannot be written.
bool generateKml(const std::string &path, UserPrompt &prompt);
// Writes the JSON lists, and with `upload` sends each to the upload host as
// "maps/" + its file name.
bool generateJson(const std::string &path, bool upload, UserPrompt &prompt);

} // namespace velm

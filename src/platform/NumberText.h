#pragma once
// Locale-independent number texts.
//
// printf("%f") and sscanf("%lf") follow LC_NUMERIC, and a Qt application switches
// to the user's locale at start-up, so a German user would write "1,500000" into
// files that every other program reads as "1". These helpers always use '.'.

#include <optional>
#include <string>
#include <string_view>

namespace velm {

// Same text as printf("%.<decimals>f", v) in the C locale.
std::string formatFixed(double v, int decimals = 6);
void appendFixed(std::string &out, double v, int decimals = 6);
// Writes into [first, last); returns the end of the text or nullptr when it does not fit.
char *writeFixed(char *first, char *last, double v, int decimals);

// Reads a number at the start of the text the way sscanf("%lf") does (leading blanks,
// optional sign, trailing garbage ignored). Only finite values count: "nan" and
// "inf" are not numbers for a coordinate or a weight.
std::optional<double> parseDoublePrefix(std::string_view text);
// Reads an integer at the start of the text the way sscanf("%d") does; a value out of
// the 32-bit range is not accepted.
std::optional<int> parseIntPrefix(std::string_view text);
// The whole text must be one finite number (surrounding blanks allowed).
std::optional<double> parseDoubleExact(std::string_view text);

} // namespace velm

#pragma once
// Strict parsing of the numbers that arrive in queries and attributes: the whole text
// must be the number, so "12abc" or an overflowing value is refused instead of being
// silently read as something else.

#include <cstdint>
#include <optional>
#include <string_view>

namespace devserver {

// Optional minus sign followed by decimal digits, within the 64-bit range.
std::optional<std::int64_t> parseInt64(std::string_view text);
// Same, within the 32-bit range.
std::optional<std::int32_t> parseInt32(std::string_view text);
// A finite decimal number.
std::optional<double> parseFiniteDouble(std::string_view text);
// Decimal digits only (map IDs).
bool isDigits(std::string_view text);

} // namespace devserver

/*
 * Parses numbers strictly: each parser succeeds only when the whole text is consumed, and refuses
 * empty text. The 32-bit and digit checks build on the same rules.
 */
#include "NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace devserver {

std::optional<std::int64_t> parseInt64(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    std::int64_t value = 0;
    const char *end = text.data() + text.size();
    // from_chars takes an optional minus but no plus or spaces. It reports overflow as an error,
    // and ptr stops at the first non-digit, so "12abc" stops at 'a' and is refused.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

std::optional<std::int32_t> parseInt32(std::string_view text)
{
    // "2147483648" parses as a 64-bit value but exceeds the 32-bit maximum, so it is refused.
    const auto value = parseInt64(text);
    if (!value || *value < std::numeric_limits<std::int32_t>::min()
        || *value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

std::optional<double> parseFiniteDouble(std::string_view text)
{
    if (text.empty() || text.size() > 64)
        return std::nullopt;
    // strtod on a copy: it needs a terminated string and accepts the client's "%f".
    const std::string copy(text);
    char *end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    // strtod turns an overflowing value into infinity, so isfinite refuses it along with "inf" and
    // "nan".
    if (end != copy.c_str() + copy.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

bool isDigits(std::string_view text)
{
    if (text.empty())
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace devserver

/*
 * Formats and parses decimal numbers with std::to_chars and std::from_chars, which never consult
 * the locale, so '.' is always the decimal point. The parsers share skipBlanks and parseDouble and
 * differ only in whether text may follow the number.
 */
#include "platform/NumberText.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace velm {

namespace {

bool isBlank(char c)
{
    // The same six characters that isspace accepts in the C locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view skipBlanks(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    return text.substr(i);
}

// Parses a signed number at the start of `text`; `end` receives the first unread position.
bool parseDouble(std::string_view text, double &value, const char *&end)
{
    const char *first = text.data();
    const char *last = text.data() + text.size();
    bool negative = false;
    // std::from_chars does not accept a leading '+', so the sign is taken off here and applied
    // afterwards.
    if (first != last && (*first == '+' || *first == '-')) {
        negative = *first == '-';
        ++first;
        // "+-1" or "--1" is not a number
        if (first != last && (*first == '+' || *first == '-'))
            return false;
    }
    double v = 0;
    auto [ptr, ec] = std::from_chars(first, last, v, std::chars_format::general);
    // from_chars also reads "inf" and "nan", and it reports out-of-range text such as "1e999" as
    // an error; both are refused.
    if (ec != std::errc() || !std::isfinite(v))
        return false;
    value = negative ? -v : v;
    end = ptr;
    return true;
}

} // namespace

char *writeFixed(char *first, char *last, double v, int decimals)
{
    // Returns nullptr when the text does not fit, and appendFixed then appends nothing.
    auto [ptr, ec] = std::to_chars(first, last, v, std::chars_format::fixed, decimals);
    if (ec != std::errc())
        return nullptr;
    return ptr;
}

void appendFixed(std::string &out, double v, int decimals)
{
    char buffer[400]; // enough for the largest double with six decimals
    char *end = writeFixed(buffer, buffer + sizeof buffer, v, decimals);
    if (end)
        out.append(buffer, end);
}

std::string formatFixed(double v, int decimals)
{
    std::string s;
    appendFixed(s, v, decimals);
    return s;
}

std::optional<double> parseDoublePrefix(std::string_view text)
{
    text = skipBlanks(text);
    double v = 0;
    const char *end = nullptr;
    if (!parseDouble(text, v, end))
        return std::nullopt;
    return v;
}

std::optional<double> parseDoubleExact(std::string_view text)
{
    text = skipBlanks(text);
    double v = 0;
    const char *end = nullptr;
    if (!parseDouble(text, v, end))
        return std::nullopt;
    // Example: "  2.5  " passes, while "2.5x" fails because x is left after the number.
    if (!skipBlanks(std::string_view(end, text.data() + text.size() - end)).empty())
        return std::nullopt;
    return v;
}

std::optional<int> parseIntPrefix(std::string_view text)
{
    text = skipBlanks(text);
    const char *first = text.data();
    const char *last = text.data() + text.size();
    bool negative = false;
    if (first != last && (*first == '+' || *first == '-')) {
        negative = *first == '-';
        ++first;
    }
    // A digit must follow the optional sign. This rejects "+-5" and "--5", which from_chars would
    // otherwise read as -5.
    if (first == last || *first < '0' || *first > '9')
        return std::nullopt;
    long long v = 0;
    auto [ptr, ec] = std::from_chars(first, last, v, 10);
    if (ec != std::errc())
        return std::nullopt;
    if (negative)
        v = -v;
    // The value is read as long long so the range can be checked. "-2147483648" reads 2147483648,
    // negates to the int minimum and is kept, while "2147483648" is refused.
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(v);
}

} // namespace velm

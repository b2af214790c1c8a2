/*
 * Reads numbers and text out of XML values for the track readers. leadingDouble parses with
 * std::from_chars, which ignores the locale; the QStringView overload first copies a short Latin-1
 * prefix through latin1Prefix.
 */
#include "overlays/tracks/TrackXml.h"

#include <QString>

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

namespace velm::trackxml {

double leadingDouble(const char *text, const char **end)
{
    // Set before any check, so a null text or a text with no number reports that nothing was read.
    if (end)
        *end = text;
    if (!text)
        return 0;
    const char *p = text;
    while (*p && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    // std::from_chars takes no leading '+', so it is skipped here.
    if (*p == '+')
        ++p;
    double value = 0;
    const auto result = std::from_chars(p, p + std::strlen(p), value);
    // Texts such as "abc" or a lone "+" give 0, and `end` stays at the start of the text.
    if (result.ec == std::errc::invalid_argument)
        return 0;
    if (end)
        *end = result.ptr;
    // Out of range: infinite, which every range check of the readers refuses.
    if (result.ec == std::errc::result_out_of_range)
        return *p == '-' ? -HUGE_VAL : HUGE_VAL;
    return value;
}

void latin1Prefix(QStringView text, char *out, int size)
{
    int n = 0;
    // One place is kept for the terminator, so `size` must be at least 1.
    for (; n < size - 1 && n < text.size(); ++n) {
        const char16_t c = text[n].unicode();
        out[n] = c < 256 ? char(c) : '?';
    }
    out[n] = 0;
}

double leadingDouble(QStringView text)
{
    // Only the first 63 characters are looked at.
    char buffer[64];
    latin1Prefix(text, buffer, sizeof buffer);
    return leadingDouble(buffer);
}

long leadingInteger(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    long long value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i].unicode() - u'0');
        // The check runs after each digit, so the long long cannot overflow: "99999999999" gives
        // INT_MAX, and the same with a minus sign gives INT_MIN.
        if (value > INT_MAX)
            return negative ? INT_MIN : INT_MAX;
    }
    return long(negative ? -value : value);
}

std::string utf8(QStringView text)
{
    return text.toUtf8().toStdString();
}

} // namespace velm::trackxml

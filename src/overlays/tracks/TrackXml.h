#pragma once
// Small readers of XML values shared by the track file readers. Numbers are read
// the same way whatever the user's locale.

#include <QStringView>

#include <string>

namespace velm::trackxml {

// The leading number of a text (after blanks), 0 when there is none; `end` is where
// the number ended (the text itself when there was none).
double leadingDouble(const char *text, const char **end = nullptr);
double leadingDouble(QStringView text);
// The leading whole number of a text (after blanks and a sign), stopping at the first
// non-digit; 0 when there is none.
long leadingInteger(QStringView text);
// UTF-8 of a text from the file.
std::string utf8(QStringView text);

// Up to `size` − 1 leading characters of `text` as 8-bit characters (anything beyond
// Latin-1 becomes '?'), zero-terminated: numbers and dates are ASCII.
void latin1Prefix(QStringView text, char *out, int size);

} // namespace velm::trackxml

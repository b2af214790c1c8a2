#pragma once
// Opening a web page from the program: only web addresses are handed to the desktop's
// browser, never files or other schemes.

#include "platform/HttpExchange.h"

#include <QDesktopServices>
#include <QUrl>

namespace velm {

// False when `url` is no web address or the desktop could not open it.
inline bool openWebAddress(const QUrl &url)
{
    return isWebAddress(url) && QDesktopServices::openUrl(url);
}

} // namespace velm

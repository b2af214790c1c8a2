// Which addresses count as web addresses: the only ones fetched for the user or handed
// to the browser.

#include "platform/HttpExchange.h"

#include <QUrl>

#include <gtest/gtest.h>

using namespace velm;

TEST(WebAddress, OnlyHttpAndHttpsWithAHost)
{
    const struct {
        const char *url;
        bool web;
    } cases[] = {
        {"http://example.org/help.html", true},
        {"https://example.org:8443/a?b=c", true},
        {"HTTPS://Example.org/", true}, // schemes are compared without case
        {"http://127.0.0.1:8080/x", true},
        {"file:///etc/passwd", false},
        {"ftp://example.org/file", false},
        {"javascript:alert(1)", false},
        {"mailto:someone@example.org", false},
        {"http:relative/path", false}, // no host
        {"http://", false},
        {"/local/file.html", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isWebAddress(QUrl(QString::fromUtf8(c.url))), c.web) << c.url;
}

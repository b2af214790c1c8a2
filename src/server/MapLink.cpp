#include "server/MapLink.h"

#include "platform/Deployment.h"
#include "server/MapInfo.h"

#include <QUrl>

#include <cstdio>

namespace velm {

namespace {

// The web site's host with its port, when it has one.
QString webSiteHost()
{
    const QUrl site(QString::fromStdString(deployment().webSite));
    QString host = site.host(QUrl::FullyEncoded);
    if (site.port() >= 0)
        host += u':' + QString::number(site.port());
    return host;
}

// Writes `value` as eight decimal digits over the eight zeros that follow `label`.
void fillOffset(QByteArray &text, const char *label, qsizetype value)
{
    const qsizetype at = text.indexOf(label);
    if (at < 0)
        return;
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08u", static_cast<unsigned>(value));
    text.replace(at + qsizetype(qstrlen(label)), 8, digits, 8);
}

} // namespace

QByteArray htmlClipboardFormat(const QByteArray &fragment)
{
    static const QByteArray header = "Version:0.9\r\nStartHTML:00000000\r\nEndHTML:00000000\r\n"
                                     "StartFragment:00000000\r\nEndFragment:00000000\r\n";
    static const QByteArray pageStart = "<html><body>\r\n";
    static const QByteArray fragmentStart = "<!--StartFragment -->\r\n";
    QByteArray text = header + pageStart + fragmentStart + fragment + "\r\n";
    // Offsets come from the parts' lengths, not from searching, so a fragment that
    // happens to hold one of the markers cannot move them.
    const qsizetype startHtml = header.size();
    const qsizetype startFragment = startHtml + pageStart.size();
    const qsizetype endFragment = text.size();
    text += "<!--EndFragment-->\r\n</body>\r\n</html>";
    fillOffset(text, "StartHTML:", startHtml);
    fillOffset(text, "EndHTML:", text.size());
    fillOffset(text, "StartFragment:", startFragment);
    fillOffset(text, "EndFragment:", endFragment);
    return text;
}

MapLinkClip buildMapLink(const MapInfo &map)
{
    MapLinkClip clip;
    // Both values are percent-encoded (a name as UTF-8), so the link holds nothing that
    // could end the attribute it is put in.
    clip.link = QStringLiteral("http://") + webSiteHost() + QStringLiteral("/maplink.php?id=") +
                QString::fromLatin1(QUrl::toPercentEncoding(map.id)) + QStringLiteral("&name=") +
                QString::fromLatin1(QUrl::toPercentEncoding(map.name));
    // The name is shown as text, never read as markup.
    clip.fragment = QStringLiteral(" <a href='") + clip.link + QStringLiteral("'>") + map.name.toHtmlEscaped() +
                    QStringLiteral("</a> ");
    clip.htmlFormat = htmlClipboardFormat(clip.fragment.toUtf8());
    return clip;
}

} // namespace velm

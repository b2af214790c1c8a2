#pragma once
// The link to a published map on the web site, as "&Copy map link" puts it on the
// clipboard: the address as plain text, an HTML fragment with the address and the
// map's name, and the fragment wrapped in the "HTML Format" clipboard text (a header
// of byte offsets followed by a small HTML page), which some programs ask for.

#include <QByteArray>
#include <QString>

namespace velm {

class MapInfo;

struct MapLinkClip {
    QString link;          // "http://HOST/maplink.php?id=ID&name=NAME"
    QString fragment;      // " <a href='LINK'>NAME</a> "
    QByteArray htmlFormat; // UTF-8, with its offsets filled in
};

// The link of `map` on the web site of the deployment (the map needs an ID).
MapLinkClip buildMapLink(const MapInfo &map);

// The "HTML Format" text around a UTF-8 HTML fragment. The header's StartHTML,
// EndHTML, StartFragment and EndFragment are "%08u" byte offsets of "<html>", the end
// of the text, "<!--StartFrag" and "<!--EndFrag".
QByteArray htmlClipboardFormat(const QByteArray &fragment);

} // namespace velm

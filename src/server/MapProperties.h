#pragma once
// The rules behind the map properties dialog that need no widgets: the grid and list
// choices, the checks made when the dialog is confirmed, and the automatic detection
// of a place's twitter account and ski conditions page from web pages.

#include "model/GeoTypes.h"
#include "server/MapInfo.h"

#include <QString>
#include <QStringList>

namespace velm {

// ---- choices of the drop-down lists

// "Other", "Ski", "Campus", "Park": City is stored but not offered.
QStringList mapCategoryItems();
// "Active", "Pending", "Deleted", "Hold".
QStringList mapStateItems();
// The grid items, finest first, and "No grid" last.
QStringList gridItems();
// The item that shows `cellsPerDegree`; any value that is not offered shows "No grid".
int gridItemIndex(int cellsPerDegree);
// The cells per degree of an item (0 for "No grid" and for an index out of range).
int gridItemValue(int index);

// ---- confirming the dialog

// What the user edits in the dialog. A list index of -1 means nothing is chosen (a
// stored value that the list does not offer); the stored value is then kept.
struct MapPropertiesEdit {
    QString name;
    QString description;
    QString keywords;
    QString webPage;
    QString phone;
    QString twitter;
    QString skiReport;
    int categoryIndex = 0;
    int stateIndex = 0;
    int gridIndex = 0;
};

// The edit of a record as the dialog shows it.
MapPropertiesEdit editFromInfo(const MapInfo &info);

// Checks `edit` and writes it into `info`. On a failed check `info` is unchanged and
// `message` tells the user what to correct.
bool applyMapPropertiesEdit(const MapPropertiesEdit &edit, MapInfo &info, QString &message);

// ---- auto-detect web page and phone (by the places around the map)

// The radius of the place search around the map centre: half the ground distance
// between the opposite corners of `bounds`, in metres; 0 for an empty box.
double placeSearchRadius(const GeoBounds &bounds);
// The names to search for, in order: the map name, then the name without its last
// word (everything from its last blank), and so on while a blank is left.
QStringList placeSearchNames(const QString &mapName);

// The country calling code table kept in the program's resources, as text: one line
// per country, "XX,CODE".
QString countryCallingCodes();
// A place's phone in the form the dialog shows: a phone without a leading "+" whose
// country is in `table` gets "+", the calling code and a blank in front. Anything
// else is returned as it is.
QString phoneWithCallingCode(const QString &phone, const QString &countryCode, const QString &table);

// ---- auto-detect twitter

// The twitter user named in one line of a web page, or empty.
QString twitterUserFromLine(const QString &line);
// The first twitter user named in a page, or empty.
QString twitterUserFromPage(const QByteArray &page);

// Downloads `webPage` into the per-user data folder as "web_page.html" and finds the
// place's twitter user in it. On failure `message` is the text to show.
bool detectTwitterUser(const QString &webPage, QString &user, QString &message);

// ---- auto-detect ski report page

// The search words of a map name for the ski-resort site, escaped for a query.
QByteArray skiResortQuery(const QString &mapName);
// The "/resort_redirect?client=" link of a search reply, or empty.
QString resortRedirectLink(const QByteArray &searchReply);
// The ski report address of a search reply that names the page directly, or empty.
QString skiReportFromSearch(const QByteArray &searchReply, const QString &mobileHost);
// The ski report address behind a redirect reply of the desktop host, or empty.
QString skiReportFromRedirect(const QByteArray &redirectReply, const QString &desktopHost,
                              const QString &mobileHost);

// Searches the ski-resort site (hosts from the deployment) for the map name; the
// search reply is kept in the per-user data folder as "ski_page.html". On failure
// `message` is the text to show.
bool detectSkiReport(const QString &mapName, QString &url, QString &message);

} // namespace velm

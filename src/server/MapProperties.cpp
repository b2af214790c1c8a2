/*
 * Supports the map properties dialog and its helpers that fill fields in automatically.
 * editFromInfo turns a MapInfo into list indices and texts, and applyMapPropertiesEdit checks an
 * edit and writes it back. Place searches get a radius from the map's bounds and shorter and
 * shorter versions of its name. A bundled calling-code table can put a country prefix on a phone
 * number. A Twitter user is found by downloading the map's web page, and a ski report address by
 * querying the ski site named in deployment(). Page fetches share the server timeout and the
 * "Velm" data folder.
 */
#include "server/MapProperties.h"

#include "platform/AppPaths.h"
#include "platform/Deployment.h"
#include "platform/HttpExchange.h"
#include "platform/SafeFile.h"
#include "server/ServerSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryFile>
#include <QUrl>

#include <array>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace velm {

namespace {

// One entry of the grid list: the text shown and the value stored in MapInfo::gridCellsPerDegree.
struct GridItem {
    const char *text;
    int cellsPerDegree;
};

// The position in this array is the list index, and "No grid" must stay last, because kNoGridIndex
// and gridItemIndex depend on that.
constexpr std::array<GridItem, 5> kGridItems = {{
    {"1/7200 (~15 meters)", 7200},
    {"1/3600 (~30 meters)", 3600},
    {"1/2400 (~60 meters)", 2400},
    {"1/1200 (~90 meters)", 1200},
    {"No grid", 0},
}};

// The fallback index for any cells-per-degree value that the list does not offer.
constexpr int kNoGridIndex = int(kGridItems.size()) - 1;

// Web pages read for a link or two: anything larger is not such a page and is not
// fetched, nor kept.
constexpr std::int64_t kLargestPageBytes = std::int64_t(8) << 20;

// One GET of an absolute http(s) address with the plain page fetch: a 301 reply counts
// as an answer and is not followed, so its body can be read.
HttpResult fetchPage(const QString &address)
{
    // StrictMode makes an address with invalid characters fail isValid, so it is reported as a bad
    // address instead of being sent.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https") || url.host().isEmpty()) {
        HttpResult bad;
        bad.error = "Bad address " + address.toStdString();
        return bad;
    }
    HttpRequest request;
    request.scheme = url.scheme().toStdString();
    request.host = url.host().toStdString();
    // The default argument supplies 443 or 80 when the address names no port.
    request.port = url.port(url.scheme() == "https" ? 443 : 80);
    QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += "?" + url.query(QUrl::FullyEncoded).toUtf8();
    request.target = target.toStdString();
    request.pageFetch = true;
    request.timeoutSeconds = serverSettings().timeoutSeconds;
    // Pages of this kind are small; anything much larger is not the page we want.
    request.maxBodyBytes = kLargestPageBytes;
    return HttpExchange::perform(request);
}

// Empty when the data folder is unknown; callers treat that as a failure or skip the write.
QString dataFile(const QString &name)
{
    const QString folder = appDataFolder("Velm");
    return folder.isEmpty() ? QString() : QDir(folder).filePath(name);
}

} // namespace

// The index equals the MapCategory value, so City (4) has no entry, and editFromInfo gives it
// index -1.
QStringList mapCategoryItems()
{
    return {"Other", "Ski", "Campus", "Park"};
}

// The index equals the MapState value from Active (0) to Hold (3).
QStringList mapStateItems()
{
    return {"Active", "Pending", "Deleted", "Hold"};
}

QStringList gridItems()
{
    QStringList items;
    for (const GridItem &item : kGridItems)
        items << item.text;
    return items;
}

// For example, 2400 gives 2, while 0 and unlisted values such as 500 both give 4 ("No grid").
int gridItemIndex(int cellsPerDegree)
{
    for (int i = 0; i < kNoGridIndex; ++i)
        if (kGridItems[size_t(i)].cellsPerDegree == cellsPerDegree)
            return i;
    return kNoGridIndex;
}

// Any index outside the list, including the -1 of no selection, gives 0, meaning no grid.
int gridItemValue(int index)
{
    if (index < 0 || index >= int(kGridItems.size()))
        return 0;
    return kGridItems[size_t(index)].cellsPerDegree;
}

MapPropertiesEdit editFromInfo(const MapInfo &info)
{
    MapPropertiesEdit e;
    e.name = info.name;
    e.description = info.description;
    e.keywords = info.keywords;
    e.webPage = info.webPage;
    e.phone = info.phone;
    e.twitter = info.twitter;
    e.skiReport = info.skiReport;
    // -1 marks a stored value the list cannot show; for example, category 4 (City) gives -1, and
    // applyMapPropertiesEdit then keeps the stored category.
    const auto listIndex = [](int value, int count) { return value >= 0 && value < count ? value : -1; };
    e.categoryIndex = listIndex(info.category, int(mapCategoryItems().size()));
    e.stateIndex = listIndex(info.state, int(mapStateItems().size()));
    e.gridIndex = gridItemIndex(info.gridCellsPerDegree);
    return e;
}

// Both checks run before any field is written, so a rejected edit leaves info unchanged and
// explains the rejection in message.
bool applyMapPropertiesEdit(const MapPropertiesEdit &edit, MapInfo &info, QString &message)
{
    message.clear();
    if (edit.name.isEmpty()) {
        message = QStringLiteral("Map name") + " must be specified";
        return false;
    }
    // A category the list does not offer (City) stays as it is stored.
    const int category = edit.categoryIndex >= 0 ? edit.categoryIndex : info.category;
    if (!edit.skiReport.isEmpty() && category != MapCategorySki) {
        message = "Ski conditions page present, map not ski type";
        return false;
    }
    info.name = edit.name;
    info.description = edit.description;
    info.keywords = edit.keywords;
    info.webPage = edit.webPage;
    info.phone = edit.phone;
    info.twitter = edit.twitter;
    info.skiReport = edit.skiReport;
    info.category = category;
    // A state index of -1 keeps the stored state, even one outside 0..3.
    if (edit.stateIndex >= 0)
        info.state = edit.stateIndex;
    // Unlike category and state, an index of -1 here clears the grid to 0.
    info.gridCellsPerDegree = gridItemValue(edit.gridIndex);
    // Name, description, keywords, category and state all feed the cached search words, so the
    // cache is dropped.
    info.invalidateKeywords();
    return true;
}

// ---------------------------------------------------------------- places

double placeSearchRadius(const GeoBounds &bounds)
{
    // Half the diagonal of the bounds in metres, on a flat approximation scaled by the cosine of
    // the mean latitude. For example, 0.01° of latitude at the equator is 0.01·π/180·6371000 ≈
    // 1112 m, which gives a radius of about 556 m.
    if (bounds.empty)
        return 0;
    constexpr double kEarthRadius = 6371000;
    constexpr double kRadians = 3.14159265358979323846 / 180;
    const double dLat = (bounds.north - bounds.south) * kRadians;
    const double dLon = (bounds.east - bounds.west) * kRadians;
    const double meanLat = (bounds.north + bounds.south) / 2 * kRadians;
    const double dx = dLon * std::cos(meanLat);
    return kEarthRadius * std::sqrt(dLat * dLat + dx * dx) / 2;
}

// Removes the last blank-separated word one step at a time; "Big Bear Mountain" gives "Big Bear
// Mountain", "Big Bear", "Big".
QStringList placeSearchNames(const QString &mapName)
{
    QStringList names;
    if (mapName.isEmpty())
        return names;
    QString name = mapName;
    names << name;
    for (qsizetype blank = name.lastIndexOf(' '); blank >= 0; blank = name.lastIndexOf(' ')) {
        name.truncate(blank);
        names << name;
    }
    return names;
}

QString countryCallingCodes()
{
    // When the resource is missing, the table is empty, and phoneWithCallingCode returns phones
    // unchanged.
    QFile file(":/data/COUNTRY_CODES.CSV");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // UTF-16 with its byte-order mark.
    auto decode = QStringDecoder(QStringDecoder::Utf16);
    return decode(file.readAll());
}

QString phoneWithCallingCode(const QString &phone, const QString &countryCode, const QString &table)
{
    // A number that already starts with '+', or a country that is not known, is returned as it
    // was.
    if (phone.isEmpty() || phone.startsWith('+') || countryCode.isEmpty())
        return phone;
    // The country's line starts with its code and a comma.
    const QString key = countryCode + ',';
    // Searching for a newline before the key makes the match start a line, instead of matching the
    // code inside another line. at then points at the newline, so it is moved past it.
    qsizetype at = table.startsWith(key) ? 0 : table.indexOf('\n' + key);
    if (at < 0)
        return phone;
    if (at > 0)
        at += 1;
    const qsizetype start = at + key.size();
    qsizetype end = start;
    // Reads the digits right after "<code>,"; a line "XX,44…" with phone "0123" gives "+44 0123",
    // and a line with no digits there leaves the phone unchanged.
    while (end < table.size() && table[end].isDigit())
        ++end;
    if (end == start)
        return phone;
    return '+' + table.mid(start, end - start) + ' ' + phone;
}

// ---------------------------------------------------------------- twitter

QString twitterUserFromLine(const QString &line)
{
    static const QString kMarker = QStringLiteral("twitter.com/");
    const qsizetype at = line.indexOf(kMarker);
    if (at < 0)
        return {};
    QString user = line.mid(at + kMarker.size());
    if (const qsizetype quote = user.indexOf('"'); quote >= 0)
        user.truncate(quote);
    if (const qsizetype hashBang = user.indexOf("#!/"); hashBang >= 0)
        user = user.mid(hashBang + 3);
    while (user.endsWith('/'))
        user.chop(1);
    if (user.isEmpty() || user.contains('/') || user.contains('.') || user.contains('?') || user == "share")
        return {};
    return user;
}

QString twitterUserFromPage(const QByteArray &page)
{
    // The first line that yields a user wins; '\r' is removed so that pages with CRLF line ends
    // read the same.
    for (const QByteArray &raw : page.split('\n')) {
        QByteArray line = raw;
        if (line.endsWith('\r'))
            line.chop(1);
        if (const QString user = twitterUserFromLine(QString::fromUtf8(line)); !user.isEmpty())
            return user;
    }
    return {};
}

bool detectTwitterUser(const QString &webPage, QString &user, QString &message)
{
    user.clear();
    message.clear();
    if (webPage.isEmpty()) {
        message = "Map web page should be specified";
        return false;
    }
    // Checked before the download so that nothing is fetched when the page could not be kept.
    const QString path = dataFile("web_page.html");
    if (path.isEmpty()) {
        message = "SHGetFolderPath failed";
        return false;
    }
    QString address = webPage.trimmed();
    // What users type into the box is often the host name alone.
    if (!address.contains("://"))
        address = "http://" + address;
    const QUrl url(address);
    // The page goes to a file of this download alone (another dialog or process may
    // fetch a page at the same time), is read from there, and is then kept as
    // "web_page.html".
    QTemporaryFile own(QFileInfo(path).absolutePath() + "/web_page-XXXXXX.part");
    bool fetched = false;
    if (url.isValid() && (url.scheme() == "http" || url.scheme() == "https") && own.open()) {
        own.close();
        fetched = downloadToFile(url.toString(QUrl::FullyEncoded).toStdString(), own.fileName().toStdString(),
                                 serverSettings().timeoutSeconds, {}, kLargestPageBytes)
                      .ok;
    }
    QFile file(own.fileName());
    if (fetched && file.open(QIODevice::ReadOnly)) {
        // The read stops at the same byte limit that the download used.
        user = twitterUserFromPage(file.read(kLargestPageBytes));
        file.close();
        std::error_code ignored;
        // A failed rename is ignored, because the user has already been read from the temporary
        // file.
        std::filesystem::rename(own.fileName().toStdString(), path.toStdString(), ignored);
    }
    if (user.isEmpty()) {
        message = "Unable to detect twitter user";
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- ski report

QByteArray skiResortQuery(const QString &mapName)
{
    // "Big-Bear 2012 OpenPisteMap" becomes "Big Bear  OpenPisteMap" without digits, then "Big
    // Bear" after the word removal and trimming, and finally "Big+Bear"; percent-encoding leaves
    // the '+' signs as they are.
    QString q = mapName;
    q.replace('-', ' ').replace(',', ' ');
    q.remove(QRegularExpression("[0-9]"));
    q.replace('/', ' ');
    // "OSM/Osmarender" lost its slash above, so both spellings go.
    for (const char *word : {"OpenPisteMap", "OSM/Osmarender", "OSM Osmarender", "backside"})
        q.remove(QString::fromLatin1(word));
    q = q.trimmed();
    q.replace(' ', '+');
    return QUrl::toPercentEncoding(q, "+");
}

QString resortRedirectLink(const QByteArray &searchReply)
{
    // The link runs from the marker up to the next quote, or to the end of the reply when no quote
    // follows.
    static const QByteArray kMarker = "/resort_redirect?client=";
    const qsizetype at = searchReply.indexOf(kMarker);
    if (at < 0)
        return {};
    const qsizetype end = searchReply.indexOf('"', at);
    QString link = QString::fromUtf8(searchReply.mid(at, end < 0 ? -1 : end - at));
    // The link comes out of an HTML attribute.
    link.replace("&amp;", "&");
    return link;
}

QString skiReportFromSearch(const QByteArray &searchReply, const QString &mobileHost)
{
    static const QByteArray kPage = "skireport.html";
    const qsizetype at = searchReply.indexOf(kPage);
    if (at < 0)
        return {};
    // The path is the text between the last quote before "skireport.html" and the end of that
    // name, put after the mobile host.
    const QByteArray head = searchReply.left(at + kPage.size());
    const qsizetype quote = head.lastIndexOf('"');
    const QByteArray path = quote < 0 ? head : head.mid(quote + 1);
    return mobileHost + QString::fromUtf8(path);
}

QString skiReportFromRedirect(const QByteArray &redirectReply, const QString &desktopHost,
                              const QString &mobileHost)
{
    const QByteArray host = desktopHost.toUtf8();
    const qsizetype at = redirectReply.indexOf(host);
    // An empty host would match at offset 0, so it is rejected explicitly.
    if (host.isEmpty() || at < 0)
        return {};
    const qsizetype start = at + host.size();
    const qsizetype end = redirectReply.indexOf('"', start);
    const QByteArray path = redirectReply.mid(start, end < 0 ? -1 : end - start);
    if (path.isEmpty())
        return {};
    return mobileHost + QString::fromUtf8(path);
}

bool detectSkiReport(const QString &mapName, QString &url, QString &message)
{
    url.clear();
    message.clear();
    if (mapName.isEmpty()) {
        message = "Map name should be specified";
        return false;
    }
    const QString mobile = QString::fromStdString(deployment().skiSiteMobile);
    const QString desktop = QString::fromStdString(deployment().skiSiteDesktop);
    // Searches the mobile site and keeps the reply as ski_page.html. A redirect link in the reply
    // is followed on the desktop site, and the path after the desktop host is taken; without one,
    // the search reply is scanned for "skireport.html" directly.
    const HttpResult search =
        fetchPage(mobile + "/ajax/resortSearch?q=" + QString::fromLatin1(skiResortQuery(mapName)));
    if (search.ok) {
        const QByteArray reply = QByteArray::fromStdString(search.body);
        if (const QString path = dataFile("ski_page.html"); !path.isEmpty())
            writeFileAtomically(path.toStdString(), search.body);
        if (const QString link = resortRedirectLink(reply); !link.isEmpty()) {
            const HttpResult redirect = fetchPage(desktop + link);
            if (redirect.ok)
                url = skiReportFromRedirect(QByteArray::fromStdString(redirect.body), desktop, mobile);
        } else {
            url = skiReportFromSearch(reply, mobile);
        }
    }
    // A failed fetch, a missing marker or an empty path all end here with one message.
    if (url.isEmpty()) {
        message = "Unable to detect ski report url";
        return false;
    }
    return true;
}

} // namespace velm

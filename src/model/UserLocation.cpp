#include "model/UserLocation.h"

#include "platform/AppSettings.h"
#include "platform/Deployment.h"
#include "platform/HttpExchange.h"
#include "platform/NumberText.h"
#include "platform/XmlLimits.h"
#include "server/ServerSettings.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <tinyxml.h>

#include <cstdlib>

namespace velm {

namespace {

const char *const kTimeKey = "location_time";
const char *const kLatitudeKey = "location_lat";
const char *const kLongitudeKey = "location_lon";
const char *const kLookupPath = "designer/getlocation.php";
// The reply is one small element; anything larger is not a location.
constexpr std::int64_t kLargestReply = 64 * 1024;

std::int64_t systemSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

std::string storedText(const char *key)
{
    return AppSettings::text(key, QStringLiteral("0")).toStdString();
}

// A decimal number at the start of the text, 0 when there is none.
double storedNumber(const char *key)
{
    return parseDoublePrefix(storedText(key)).value_or(0.0);
}

// The request to the web site: its scheme and host, the port it names or else the
// configured server port, and the lookup path below the site's address.
HttpRequest lookupRequest()
{
    const Deployment &d = deployment();
    const ServerSettings &settings = serverSettings();
    const QUrl site(QString::fromStdString(d.webSite));
    HttpRequest request;
    request.scheme = site.scheme().isEmpty() ? "http" : site.scheme().toStdString();
    request.host = site.host().toStdString();
    request.port = site.port(settings.port);
    request.verb = "POST";
    request.target = site.resolved(QUrl(QString::fromLatin1(kLookupPath))).path(QUrl::FullyEncoded).toStdString();
    request.timeoutSeconds = settings.timeoutSeconds;
    request.user = d.uploadUser;
    request.password = d.uploadPassword;
    request.maxBodyBytes = kLargestReply;
    return request;
}

} // namespace

CVelmUserLocation::CVelmUserLocation(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock(systemSeconds))
{
}

LocationPair CVelmUserLocation::Get()
{
    if (m_asked)
        return m_cached;
    // Set before asking: a failed lookup is not repeated in this run.
    m_asked = true;
    const std::int64_t stored = std::strtoll(storedText(kTimeKey).c_str(), nullptr, 10);
    if (m_clock() < stored + kLookupIntervalSeconds) {
        m_cached.latitude = storedNumber(kLatitudeKey);
        m_cached.longitude = storedNumber(kLongitudeKey);
        return m_cached;
    }
    Lookup();
    return m_cached;
}

void CVelmUserLocation::Lookup()
{
    const HttpResult reply = HttpExchange::perform(lookupRequest());
    if (!reply.ok)
        return; // transport failures are reported on the diagnostic stream by the exchange
    TiXmlDocument xml;
    ParseXmlText(xml, reply.body);
    const TiXmlElement *root = xml.Error() ? nullptr : xml.RootElement();
    if (!root)
        return;
    if (const char *lat = root->Attribute("lat"))
        if (const auto value = parseDoublePrefix(lat))
            m_cached.latitude = *value;
    if (const char *lon = root->Attribute("lon"))
        if (const auto value = parseDoublePrefix(lon))
            m_cached.longitude = *value;
    AppSettings::setText(kLatitudeKey, QString::fromStdString(formatFixed(m_cached.latitude)));
    AppSettings::setText(kLongitudeKey, QString::fromStdString(formatFixed(m_cached.longitude)));
    AppSettings::setText(kTimeKey, QString::number(static_cast<qint64>(m_clock())));
}

LocationPair GetApproximateUserLocation()
{
    static CVelmUserLocation location;
    return location.Get();
}

} // namespace velm

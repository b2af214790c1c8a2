/*
 * Builds the settings of a run from the deployment's values. serverSettings() holds one copy, made
 * on its first call, that every caller shares and may change. serverTag and userIdForServer derive
 * values from those settings and the current identity.
 */
#include "server/ServerSettings.h"

#include "platform/Deployment.h"
#include "platform/Identity.h"

#include <QString>

namespace velm {

ServerSettings ServerSettings::defaults()
{
    const Deployment &d = deployment();
    ServerSettings s;
    s.serverHost = d.mapServerHost;
    s.port = d.mapServerPort;
    s.scheme = d.mapServerScheme;
    s.timeoutSeconds = 60;
    const QString site = QString::fromStdString(d.webSite);
    // Removes the scheme texts, then keeps what comes before the first "/" and, of that, before
    // the first ":", leaving the bare host name.
    s.ftpServer = QString(site).remove("http://").remove("https://").section('/', 0, 0).section(':', 0, 0).toStdString();
    s.ftpUser = d.ftpUser;
    s.ftpPassword = d.ftpPassword;
    // A web site "S" gives "S/maps9/", "S/" gives the same, and an empty web site gives "maps9/".
    s.defaultHttpPath = d.webSite + (d.webSite.empty() || d.webSite.back() == '/' ? "" : "/") + "maps9/";
    return s;
}

ServerSettings &serverSettings()
{
    static ServerSettings settings = ServerSettings::defaults();
    return settings;
}

std::string serverTag(const ServerSettings &settings)
{
    const QString host = QString::fromStdString(settings.serverHost);
    // Compared without regard to case, so the deployment's host written differently still counts
    // as the own server.
    if (host.compare(QString::fromStdString(deployment().mapServerHost), Qt::CaseInsensitive) == 0)
        return {};
    return QString(host).remove(".com").toStdString();
}

int userIdForServer()
{
    const int id = currentIdentity().userId;
    return id == 0 ? 2 : id;
}

} // namespace velm

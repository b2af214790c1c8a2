#include "platform/Deployment.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <cstdlib>
#include <mutex>

namespace velm {

namespace {

std::mutex g_mutex;
Deployment *g_deployment = nullptr;

std::string defaultPath()
{
    if (const char *env = std::getenv("VELM_DEPLOYMENT"); env && *env)
        return env;
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty())
        return {};
    return QDir(config).filePath("quenlar/deployment.ini").toStdString();
}

void readString(QSettings &ini, const char *key, std::string &field)
{
    const QVariant v = ini.value(key);
    if (v.isValid())
        field = v.toString().toStdString();
}

} // namespace

bool Deployment::load(const std::string &path)
{
    const QString file = QString::fromStdString(path);
    if (!QFileInfo::exists(file))
        return true;
    QSettings ini(file, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        return false;
    readString(ini, "server/host", mapServerHost);
    readString(ini, "server/scheme", mapServerScheme);
    if (const QVariant port = ini.value("server/port"); port.isValid())
        mapServerPort = port.toInt();
    readString(ini, "ftp/user", ftpUser);
    readString(ini, "ftp/password", ftpPassword);
    readString(ini, "server/short_name", mapServerShortName);
    readString(ini, "web/site", webSite);
    readString(ini, "maps/packing_password_suffix", packingPasswordSuffix);
    return true;
}

const Deployment &deployment()
{
    std::lock_guard lock(g_mutex);
    if (!g_deployment) {
        g_deployment = new Deployment;
        const std::string path = defaultPath();
        if (!path.empty())
            g_deployment->load(path);
    }
    return *g_deployment;
}

void setDeployment(const Deployment &d)
{
    std::lock_guard lock(g_mutex);
    if (!g_deployment)
        g_deployment = new Deployment;
    *g_deployment = d;
}

} // namespace velm

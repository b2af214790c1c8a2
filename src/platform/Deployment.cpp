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

// Every key of [tiles]; "default" is the base of the providers without their own.
void readTileBases(QSettings &ini, Deployment &d)
{
    ini.beginGroup("tiles");
    for (const QString &key : ini.childKeys()) {
        const std::string value = ini.value(key).toString().toStdString();
        if (key == "default")
            d.tileDefaultBase = value;
        else
            d.tileBases[key.toStdString()] = value;
    }
    ini.endGroup();
}

} // namespace

std::string Deployment::tileBase(const std::string &providerId, int layer) const
{
    if (auto it = tileBases.find(providerId + "." + std::to_string(layer)); it != tileBases.end())
        return it->second;
    if (auto it = tileBases.find(providerId); it != tileBases.end())
        return it->second;
    return tileDefaultBase;
}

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
    readString(ini, "web/markers", markerBase);
    readString(ini, "maps/packing_password_suffix", packingPasswordSuffix);
    readTileBases(ini, *this);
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

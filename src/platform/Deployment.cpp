/*
 * Holds the deployment of this run, built from defaults and an optional INI file. deployment()
 * creates it on first call under a mutex, finds the file through defaultPath and lets
 * Deployment::load overwrite only the keys the file contains; setDeployment replaces the contents
 * of that same object. load reads the sections in a fixed order through helpers that leave a field
 * alone when its key is missing. It ends with [upload] and [places], whose secret files can make
 * it fail. tileBase chooses among the bases that readTileBases gathered.
 */
#include "platform/Deployment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace velm {

namespace {

std::mutex g_mutex;
Deployment *g_deployment = nullptr;

std::string defaultPath()
{
    // A non-empty VELM_DEPLOYMENT wins; an empty one counts as unset.
    if (const char *env = std::getenv("VELM_DEPLOYMENT"); env && *env)
        return env;
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // With no config location, the empty path makes deployment() keep the built-in defaults.
    if (config.isEmpty())
        return {};
    return QDir(config).filePath("quenlar/deployment.ini").toStdString();
}

void readString(QSettings &ini, const char *key, std::string &field)
{
    const QVariant v = ini.value(key);
    // Only a key that is present overwrites the field, which is how defaults survive a file that
    // names just a few keys.
    if (v.isValid())
        field = v.toString().toStdString();
}

// The address of a service in section `section`: its keys scheme, host and port, each
// kept as it is when missing.
void readAddress(QSettings &ini, const std::string &section, std::string &scheme, std::string &host, int &port)
{
    readString(ini, (section + "/scheme").c_str(), scheme);
    readString(ini, (section + "/host").c_str(), host);
    if (const QVariant v = ini.value(QString::fromStdString(section + "/port")); v.isValid())
        port = v.toInt();
}

// Every key of [tiles]; "default" is the base of the providers without their own.
void readTileBases(QSettings &ini, Deployment &d)
{
    ini.beginGroup("tiles");
    // Keys "default", "OSM.Mapnik" and "OSM.OPM.1" give tileDefaultBase plus two map entries. The
    // layer suffix stays part of the key, matching what tileBase builds.
    for (const QString &key : ini.childKeys()) {
        const std::string value = ini.value(key).toString().toStdString();
        if (key == "default")
            d.tileDefaultBase = value;
        else
            d.tileBases[key.toStdString()] = value;
    }
    ini.endGroup();
}

// [maps] largest_download_mb: a whole number of MiB, at least 1; anything else keeps
// the default.
void readLargestDownload(QSettings &ini, Deployment &d)
{
    bool ok = false;
    const qint64 mb = ini.value("maps/largest_download_mb").toString().trimmed().toLongLong(&ok);
    // Capping at 2^30 MiB keeps the shift by 20 well inside 64 bits. "512" gives 536870912 bytes,
    // while "0", "-5", "1.5" or an empty value keep the default.
    if (ok && mb >= 1 && mb <= (qint64(1) << 30))
        d.largestFileDownloadBytes = std::int64_t(mb) << 20;
}

// The first line of a secret's file, without its line end; nothing when the file
// cannot be read.
std::optional<std::string> readFirstLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray line = file.readLine(4096);
    // Chopping in a loop removes a "\r\n" ending as well as "\n". An empty file gives an empty
    // string, not nothing.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return line.toStdString();
}

// Section [upload]. A relative password file is found next to the INI file.
bool readUpload(QSettings &ini, const QString &iniPath, Deployment &d)
{
    readAddress(ini, "upload", d.uploadScheme, d.uploadHost, d.uploadPort);
    readString(ini, "upload/user", d.uploadUser);
    readString(ini, "upload/password", d.uploadPassword);
    // The file is read after the inline password, so when both are given the file's content wins.
    const QString file = ini.value("upload/password_file").toString();
    if (file.isEmpty())
        return true;
    // QDir::filePath leaves an absolute name as it is and joins a relative one to the folder
    // holding the INI file.
    const QString path = QFileInfo(iniPath).dir().filePath(file);
    const auto password = readFirstLine(path);
    if (!password) {
        d.loadError = "Cannot read the upload password file " + path.toStdString();
        return false;
    }
    d.uploadPassword = *password;
    return true;
}

// Section [places]. A relative key file is found next to the INI file.
bool readPlaces(QSettings &ini, const QString &iniPath, Deployment &d)
{
    readAddress(ini, "places", d.placesScheme, d.placesHost, d.placesPort);
    readString(ini, "places/key", d.placesKey);
    const QString file = ini.value("places/key_file").toString();
    if (file.isEmpty())
        return true;
    const QString path = QFileInfo(iniPath).dir().filePath(file);
    const auto key = readFirstLine(path);
    if (!key) {
        d.loadError = "Cannot read the places key file " + path.toStdString();
        return false;
    }
    d.placesKey = *key;
    return true;
}

} // namespace

std::string Deployment::tileBase(const std::string &providerId, int layer) const
{
    // For providerId "OSM.OPM" and layer 1, the lookups are "OSM.OPM.1", then "OSM.OPM", then the
    // default base.
    if (auto it = tileBases.find(providerId + "." + std::to_string(layer)); it != tileBases.end())
        return it->second;
    if (auto it = tileBases.find(providerId); it != tileBases.end())
        return it->second;
    return tileDefaultBase;
}

bool Deployment::load(const std::string &path)
{
    const QString file = QString::fromStdString(path);
    // A missing file is not an error: every default stays and load reports success.
    if (!QFileInfo::exists(file))
        return true;
    QSettings ini(file, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        loadError = "Cannot read " + path;
        return false;
    }
    readAddress(ini, "server", mapServerScheme, mapServerHost, mapServerPort);
    readString(ini, "ftp/user", ftpUser);
    readString(ini, "ftp/password", ftpPassword);
    readString(ini, "server/short_name", mapServerShortName);
    readString(ini, "server/domain", mapServerDomain);
    // The list is replaced only when the key is present. Joining and splitting again give the same
    // result whether QSettings returns one string or a list. Entries are trimmed and blank ones
    // dropped, so "a, ,b" gives a and b.
    if (const QVariant old = ini.value("server/old_hosts"); old.isValid()) {
        mapServerOldHosts.clear();
        // A comma-separated list; QSettings gives it as a list already.
        for (const QString &host : old.toStringList().join(',').split(',', Qt::SkipEmptyParts))
            if (!host.trimmed().isEmpty())
                mapServerOldHosts.push_back(host.trimmed().toStdString());
    }
    readString(ini, "web/site", webSite);
    readString(ini, "srtm/base", srtmBase);
    // Stripping trailing slashes lets the tile path, which starts with "/", be appended without
    // doubling the slash.
    while (!srtmBase.empty() && srtmBase.back() == '/')
        srtmBase.pop_back();
    // A site value without a trailing slash gets one before "markers/quenlar_pin.png". The read of
    // web/pin that follows changes nothing here, because that key is absent.
    if (ini.contains("web/site") && !ini.contains("web/pin")) {
        pinPicture = webSite;
        if (!pinPicture.empty() && pinPicture.back() != '/')
            pinPicture += '/';
        pinPicture += "markers/quenlar_pin.png";
    }
    readString(ini, "web/pin", pinPicture);
    readString(ini, "web/qr_code", qrCodeService);
    readString(ini, "web/app_scheme", appLinkScheme);
    readString(ini, "web/markers", markerBase);
    readString(ini, "web/grid_help", gridHelp);
    readString(ini, "ski/mobile", skiSiteMobile);
    readString(ini, "ski/desktop", skiSiteDesktop);
    readString(ini, "maps/packing_password_suffix", packingPasswordSuffix);
    readLargestDownload(ini, *this);
    readAddress(ini, "overpass", overpassScheme, overpassHost, overpassPort);
    readTileBases(ini, *this);
    // The && stops at the first failure: when the upload password file cannot be read, [places] is
    // not read at all and loadError names the upload file.
    return readUpload(ini, file, *this) && readPlaces(ini, file, *this);
}

const Deployment &deployment()
{
    std::lock_guard lock(g_mutex);
    // Created only once and never reallocated, so references handed out earlier stay valid when
    // setDeployment later assigns new contents.
    if (!g_deployment) {
        g_deployment = new Deployment;
        const std::string path = defaultPath();
        // A failed load is only printed; the object keeps whatever was read before the failure and
        // is used as it is.
        if (!path.empty() && !g_deployment->load(path))
            std::fprintf(stderr, "%s\n", g_deployment->loadError.c_str());
    }
    return *g_deployment;
}

void setDeployment(const Deployment &d)
{
    std::lock_guard lock(g_mutex);
    // Called before any deployment(), this makes the lazy creation skip the INI file entirely.
    if (!g_deployment)
        g_deployment = new Deployment;
    *g_deployment = d;
}

} // namespace velm

#pragma once
// Everything that depends on where the program is deployed: hosts, ports, keys and
// other secrets. Read from an INI file ($VELM_DEPLOYMENT, else
// ~/.config/quenlar/deployment.ini); built-in defaults point at the development
// server on 127.0.0.1. No real secret is written in code.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velm {

struct Deployment {
    // The map server: its full host name and the short domain name that older maps
    // may carry in their "server-path".
    std::string mapServerHost = "127.0.0.1";
    int mapServerPort = 8765;
    std::string mapServerScheme = "http";
    std::string mapServerShortName = "devserver";
    // The domain that the addresses of pictures published on the map server contain,
    // and earlier host names of the map server that older maps may still carry in
    // those addresses (replaced by `mapServerHost` when a map is opened).
    std::string mapServerDomain = "127.0.0.1";
    std::vector<std::string> mapServerOldHosts;
    // The maker's web site (help page, update descriptor, uploads).
    std::string webSite = "http://127.0.0.1:8765/";
    // The folder of the numbered tie point marker pictures on the web map
    // ("red4.png", "green4.png", "gray4.png"), with its trailing slash.
    std::string markerBase = "http://127.0.0.1:8765/markers/";
    // The map pin picture that catalogue KML files give their placemarks, on the web
    // site ("markers/quenlar_pin.png"). When the INI names a web site but no pin, the
    // pin is that site's.
    std::string pinPicture = "http://127.0.0.1:8765/markers/quenlar_pin.png";
    // The QR-code image service: its address up to its "img.php?s=3&d=" page, with the
    // trailing slash. Catalogue KML balloons show the QR code of each map's app link.
    std::string qrCodeService = "http://127.0.0.1:8765/";
    // The scheme of the mobile application's links ("quenlar://app/?map=ID").
    std::string appLinkScheme = "quenlar";
    // The help page about the calibration grid, opened from the map properties.
    std::string gridHelp = "http://127.0.0.1:8765/designer/grid-help.html";
    // The ski-resort information site searched for a map's ski conditions page: its
    // mobile and desktop hosts, as "scheme://host[:port][/prefix]" without a trailing
    // slash (the site's own paths are appended).
    std::string skiSiteMobile = "http://127.0.0.1:8765/skisite/m";
    std::string skiSiteDesktop = "http://127.0.0.1:8765/skisite/www";
    // The settings dialog's FTP fields; shown and edited, used by no operation.
    std::string ftpUser = "devserver-ftp";
    std::string ftpPassword; // never stored anywhere by the program

    // The upload host of pictures, thumbnails, tile archives and document copies
    // (section [upload]: host, port, scheme, user, password or password_file). Port 0
    // means the map server port of the server settings. The password is best kept in
    // a file of its own (first line); it is never logged and never stored by the
    // program. No credentials are built in: without them the upload host refuses.
    std::string uploadScheme = "http";
    std::string uploadHost = "127.0.0.1";
    int uploadPort = 0;
    std::string uploadUser;
    std::string uploadPassword;

    // Four characters appended to a map's identifier to form the password of its
    // packed point data. The default is a placeholder: files packed by another
    // deployment can only be read with that deployment's suffix.
    std::string packingPasswordSuffix = "dev0";

    // The largest file downloaded for a map or for the program itself: a map's picture
    // opened from the server, the installer of a newer version (section [maps], key
    // largest_download_mb, in MiB; at least 1). A download that announces or sends more
    // is refused and nothing of it is kept. Pictures of scanned maps run to a few
    // hundred megabytes, so the default leaves room without letting a server fill the
    // disk.
    std::int64_t largestFileDownloadBytes = kDefaultLargestFileDownloadBytes;
    static constexpr std::int64_t kDefaultLargestFileDownloadBytes = std::int64_t(2048) << 20;

    // The places web service (section [places]: scheme, host, port, key or key_file).
    // The key is the operator's 39-character key of the service; the built-in one is
    // the development server's public placeholder. It is never written to a log.
    std::string placesScheme = "http";
    std::string placesHost = "127.0.0.1";
    int placesPort = 8765;
    std::string placesKey = "quenlar-devserver-places-key-0123456789";

    // The server of the SRTM elevation tile copies, as "scheme://host[:port]" without a
    // trailing slash (section [srtm], key "base"); the tiles' path "/srtm//NAME.SRTMGL3.hgt.zip"
    // is appended.
    std::string srtmBase = "http://127.0.0.1:8765";

    // The Overpass API service that answers the queries for pistes and lifts around a
    // map (section [overpass]: scheme, host, port).
    std::string overpassScheme = "http";
    std::string overpassHost = "127.0.0.1";
    int overpassPort = 8765;

    // Tile servers, as "scheme://host[:port]" without a trailing path; the providers'
    // paths are appended. Section [tiles] of the INI: "default" replaces the base of
    // every provider, a provider's identifier (OSM.Mapnik) sets its own, and
    // identifier + "." + layer (OSM.OPM.1) one layer of a layered provider.
    std::string tileDefaultBase = "http://127.0.0.1:8765";
    std::map<std::string, std::string> tileBases;

    // The base address of one layer of a provider: the most specific entry that exists.
    std::string tileBase(const std::string &providerId, int layer) const;

    // Reads `path`; values missing there keep their defaults. Returns false when the
    // file exists but cannot be read, or names a password file that cannot be read;
    // `loadError` then says which file.
    bool load(const std::string &path);
    std::string loadError;
};

// The deployment of this run, loaded once on first use.
const Deployment &deployment();
// For tests and tools: replaces the deployment of this run.
void setDeployment(const Deployment &d);

} // namespace velm

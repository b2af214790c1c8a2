// The deployment file's upload host section: host, port and the Basic credentials,
// with the password given directly or (preferably) in a file of its own.

#include "platform/Deployment.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

using namespace velm;

namespace {

// One row of the upload table: the INI text and optional password file to write, then whether load
// succeeds and the four upload fields expected afterwards, which are checked even when loading
// fails.
struct UploadCase {
    const char *what;
    std::string ini;      // "@DIR@" stands for the test's folder
    std::string passwordFile; // written as "secret.txt" in the folder when not empty
    bool loads;
    std::string host;
    int port;
    std::string user;
    std::string password;
};

TEST(Deployment, UploadHostAndCredentials)
{
    const UploadCase cases[] = {
        {"nothing configured", "[server]\nhost=maps.example.org\n", "", true, "127.0.0.1", 0, "", ""},
        {"host, port and password", "[upload]\nhost=upload.example.org\nport=8443\nuser=maker\npassword=s3cret\n", "",
         true, "upload.example.org", 8443, "maker", "s3cret"},
        {"password file next to the INI", "[upload]\nuser=maker\npassword=ignored\npassword_file=secret.txt\n",
         "from the file\r\nsecond line\n", true, "127.0.0.1", 0, "maker", "from the file"},
        {"password file by its full path", "[upload]\nuser=maker\npassword_file=@DIR@/secret.txt\n", "x:y z\n", true,
         "127.0.0.1", 0, "maker", "x:y z"},
        {"password file missing", "[upload]\nuser=maker\npassword_file=missing.txt\n", "", false, "127.0.0.1", 0,
         "maker", ""},
    };
    for (const UploadCase &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QDir folder(dir.path());
        std::string ini = c.ini;
        // Only the first "@DIR@" is replaced, 5 being its length; the full-path row needs just
        // one.
        if (const size_t at = ini.find("@DIR@"); at != std::string::npos)
            ini.replace(at, 5, dir.path().toStdString());
        const std::string iniPath = folder.filePath("deployment.ini").toStdString();
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before load reads it.
        std::ofstream(iniPath) << ini;
        if (!c.passwordFile.empty())
            std::ofstream(folder.filePath("secret.txt").toStdString(), std::ios::binary) << c.passwordFile;

        Deployment d;
        // The fields are compared even when load fails, so a failed load must still leave the
        // values read before the failure.
        EXPECT_EQ(d.load(iniPath), c.loads) << d.loadError;
        EXPECT_EQ(d.uploadHost, c.host);
        EXPECT_EQ(d.uploadPort, c.port);
        EXPECT_EQ(d.uploadUser, c.user);
        EXPECT_EQ(d.uploadPassword, c.password);
        if (!c.loads) {
            // The error text must name the missing file.
            EXPECT_NE(d.loadError.find("missing.txt"), std::string::npos) << d.loadError;
        }
    }
}

TEST(Deployment, CatalogueExportAddresses)
{
    const struct {
        const char *what;
        std::string ini;
        std::string pin, qr, scheme;
    } cases[] = {
        {"built-in", "[server]\nhost=maps.example.org\n", "http://127.0.0.1:8765/markers/quenlar_pin.png",
         "http://127.0.0.1:8765/", "quenlar"},
        {"the pin follows the web site", "[web]\nsite=https://www.example.org\n",
         "https://www.example.org/markers/quenlar_pin.png", "http://127.0.0.1:8765/", "quenlar"},
        {"everything given", "[web]\nsite=https://www.example.org/\npin=https://cdn.example.org/pin.png\n"
                             "qr_code=https://qr.example.net/\napp_scheme=quenlar-beta\n",
         "https://cdn.example.org/pin.png", "https://qr.example.net/", "quenlar-beta"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const std::string iniPath = QDir(dir.path()).filePath("deployment.ini").toStdString();
        std::ofstream(iniPath) << c.ini;
        Deployment d;
        // A failed load ends the whole test here, skipping the remaining rows.
        ASSERT_TRUE(d.load(iniPath)) << d.loadError;
        EXPECT_EQ(d.pinPicture, c.pin);
        EXPECT_EQ(d.qrCodeService, c.qr);
        EXPECT_EQ(d.appLinkScheme, c.scheme);
    }
}


TEST(Deployment, PlacesServiceAndItsKey)
{
    const struct {
        const char *what;
        std::string ini;
        std::string keyFile; // written as "places.key" when not empty
        bool loads;
        std::string scheme, host;
        int port;
        std::string key;
    } cases[] = {
        {"nothing configured: the development server", "", "", true, "http", "127.0.0.1", 8765,
         "quenlar-devserver-places-key-0123456789"},
        {"service and key", "[places]\nscheme=https\nhost=places.example.com\nport=443\nkey=K1\n", "", true, "https",
         "places.example.com", 443, "K1"},
        {"key file next to the INI", "[places]\nkey=ignored\nkey_file=places.key\n", "from-the-file\r\n", true, "http",
         "127.0.0.1", 8765, "from-the-file"},
        {"key file missing", "[places]\nkey_file=missing.key\n", "", false, "http", "127.0.0.1", 8765,
         "quenlar-devserver-places-key-0123456789"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QDir folder(dir.path());
        const std::string iniPath = folder.filePath("deployment.ini").toStdString();
        std::ofstream(iniPath) << c.ini;
        if (!c.keyFile.empty())
            std::ofstream(folder.filePath("places.key").toStdString(), std::ios::binary) << c.keyFile;
        Deployment d;
        EXPECT_EQ(d.load(iniPath), c.loads) << d.loadError;
        EXPECT_EQ(d.placesScheme, c.scheme);
        EXPECT_EQ(d.placesHost, c.host);
        EXPECT_EQ(d.placesPort, c.port);
        EXPECT_EQ(d.placesKey, c.key);
        if (!c.loads)
            EXPECT_NE(d.loadError.find("missing.key"), std::string::npos) << d.loadError;
    }
}

TEST(Deployment, OverpassService)
{
    // Each of scheme, host and port falls back on its own: setting only port=9000 keeps http and
    // 127.0.0.1.
    const struct {
        const char *what;
        std::string ini;
        std::string scheme, host;
        int port;
    } cases[] = {
        {"nothing configured: the development server", "", "http", "127.0.0.1", 8765},
        {"the public service", "[overpass]\nscheme=https\nhost=overpass-api.de\nport=443\n", "https",
         "overpass-api.de", 443},
        {"only another port", "[overpass]\nport=9000\n", "http", "127.0.0.1", 9000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const std::string iniPath = QDir(dir.path()).filePath("deployment.ini").toStdString();
        std::ofstream(iniPath) << c.ini;
        Deployment d;
        ASSERT_TRUE(d.load(iniPath)) << d.loadError;
        EXPECT_EQ(d.overpassScheme, c.scheme);
        EXPECT_EQ(d.overpassHost, c.host);
        EXPECT_EQ(d.overpassPort, c.port);
    }
}

TEST(Deployment, LargestDownload)
{
    // The limit is given in MiB and stored in bytes by shifting left 20: 300 becomes 314572800.
    // Zero or text that is not a number leaves the default of 2048 MiB, 2147483648 bytes.
    const struct {
        const char *what;
        std::string ini;
        std::int64_t bytes;
    } cases[] = {
        {"nothing configured: 2 GiB", "", std::int64_t(2048) << 20},
        {"a smaller limit", "[maps]\nlargest_download_mb=300\n", std::int64_t(300) << 20},
        {"a larger one", "[maps]\nlargest_download_mb=8192\n", std::int64_t(8192) << 20},
        {"zero keeps the default", "[maps]\nlargest_download_mb=0\n", std::int64_t(2048) << 20},
        {"not a number keeps the default", "[maps]\nlargest_download_mb=lots\n", std::int64_t(2048) << 20},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const std::string iniPath = QDir(dir.path()).filePath("deployment.ini").toStdString();
        std::ofstream(iniPath) << c.ini;
        Deployment d;
        ASSERT_TRUE(d.load(iniPath)) << d.loadError;
        EXPECT_EQ(d.largestFileDownloadBytes, c.bytes);
    }
}

} // namespace

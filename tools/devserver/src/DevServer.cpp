/*
 * Builds and runs the HTTP server behind the devserver's endpoints. DevServer keeps everything in
 * a State. prepare opens the data folder and database, creates the services in dependency order,
 * reads the upload password and update settings, registers every route and binds the socket; run
 * then serves until stop is called. prepare must succeed before port or run have any meaning.
 */
#include "DevServer.h"

#include "ActionFaults.h"
#include "DataFolder.h"
#include "DataStore.h"
#include "ExpectContinue.h"
#include "MapServerRoutes.h"
#include "MapService.h"
#include "MapStore.h"
#include "MarkerRoutes.h"
#include "Md5.h"
#include "OverpassRoutes.h"
#include "PlacesRoutes.h"
#include "QrCodeRoutes.h"
#include "RequestLog.h"
#include "ServerClock.h"
#include "ShutdownSignal.h"
#include "SiteRoutes.h"
#include "SrtmRoutes.h"
#include "WebPageRoutes.h"
#include "TestRoutes.h"
#include "TileRoutes.h"
#include "UploadCredentials.h"
#include "UploadFiles.h"
#include "UploadHostRoutes.h"

#include <httplib.h>

#include <fstream>
#include <optional>

namespace devserver {

namespace {

// Enough threads that a few stalled test requests never block the others.
constexpr size_t kWorkerThreads = 32;

// Reads only the first line and strips trailing CR and LF, so a file with CRLF endings or a final
// newline gives the bare password; a missing file or an empty first line is an error.
bool readPasswordFile(const std::string &path, std::string &password, std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the upload password file " + path;
        return false;
    }
    std::getline(in, password);
    while (!password.empty() && (password.back() == '\r' || password.back() == '\n'))
        password.pop_back();
    if (password.empty()) {
        error = "the upload password file " + path + " has an empty first line";
        return false;
    }
    return true;
}

} // namespace

// The services sit in optionals because prepare builds them from things that exist only then: the
// clock needs the open database, and the map service needs the store and the clock.
struct DevServer::State {
    explicit State(const ServerOptions &options)
        : folder(options.dataDir)
    {
    }
    DataFolder folder;
    DataStore store;
    std::optional<ServerClock> clock;
    std::optional<MapService> maps;
    std::optional<UploadCredentials> credentials;
    std::optional<UploadFiles> files;
    std::optional<PlacesService> places;
    OverpassService overpass;
    ActionFaults actionFaults;
    SiteSettings site;
    ShutdownSignal shutdown;
    httplib::Server http;
    int port = 0;
};

DevServer::DevServer(ServerOptions options)
    : options_(std::move(options))
    , state_(std::make_unique<State>(options_))
{
}

DevServer::~DevServer() = default;

bool DevServer::prepare(std::string &error)
{
    State &s = *state_;
    if (!s.folder.prepare(error) || !s.store.open(s.folder.database().string(), error))
        return false;
    try {
        // The clock starts from the highest stamp stored in maps, read before any request can
        // arrive.
        s.clock.emplace(MapStore(s.store.db).highestStamp());
    } catch (const SqlError &e) {
        error = e.what();
        return false;
    }
    s.maps.emplace(s.store, *s.clock);

    // An empty upload user falls back to the development user name.
    const std::string user = options_.uploadUser.empty() ? kDevelopmentUploadUser : options_.uploadUser;
    std::string password = kDevelopmentUploadPassword;
    if (!options_.uploadPasswordFile.empty()) {
        if (!readPasswordFile(options_.uploadPasswordFile, password, error))
            return false;
    } else {
        logLine("upload host: using the development default password (set --upload-password-file)");
    }
    s.credentials.emplace(user, password);
    s.files.emplace(s.folder.files(), s.folder.temporary());
    s.files->setQuota(options_.uploadQuotaBytes);
    s.places.emplace(s.store, options_.placesKey);
    s.site.latitude = options_.latitude;
    s.site.longitude = options_.longitude;
    s.site.updateDescriptor = s.folder.updateDescriptor();
    if (!options_.updateVersion.empty()) {
        SiteSettings::GeneratedUpdate update;
        update.version = options_.updateVersion;
        update.message = options_.updateMessage;
        if (!options_.updateFile.empty()) {
            // The file's absolute path is stored and its SHA-256 computed now, so an unreadable
            // file stops startup instead of failing later.
            update.file = std::filesystem::absolute(options_.updateFile);
            const std::optional<std::string> digest = sha256HexOfFile(update.file.string());
            if (!digest) {
                error = "cannot read the update file " + options_.updateFile;
                return false;
            }
            update.sha256 = *digest;
        }
        // "-" marks user-url to be left out, and an empty value leaves userUrl unset.
        if (options_.updateUserUrl == "-")
            update.omitUserUrl = true;
        else if (!options_.updateUserUrl.empty())
            update.userUrl = options_.updateUserUrl;
        // An explicit --update-sha256 replaces the digest computed from --update-file, and "-"
        // clears the digest.
        if (!options_.updateSha256.empty())
            update.sha256 = options_.updateSha256 == "-" ? std::optional<std::string>() : options_.updateSha256;
        s.site.update = std::move(update);
    }

    httplib::Server &http = s.http;
    http.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    // httplib refuses bodies larger than the --max-upload-mb limit before any handler runs.
    http.set_payload_max_length(options_.maxUploadBytes);
    http.set_logger(logRequest);
    // Any exception that escapes a handler is logged and answered with 500 and a plain-text body;
    // an exception not derived from std::exception is logged as "unknown exception".
    http.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr ep) {
        std::string what = "unknown exception";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception &e) {
            what = e.what();
        } catch (...) {
        }
        logLine("request failed: " + what);
        res.status = 500;
        res.set_content("internal error\n", "text/plain");
    });

    answerExpectContinue(http);
    // Order matters: the uploaded-file route matches every path and comes last.
    registerMapServerRoutes(http, *s.maps, s.actionFaults);
    registerAdminRoutes(http, *s.maps);
    registerUploadHostRoutes(http, *s.files, *s.credentials, s.actionFaults);
    registerActionFaultRoute(http, s.actionFaults);
    registerSiteRoutes(http, s.site, *s.credentials);
    registerPlacesRoutes(http, *s.places);
    registerOverpassRoutes(http, s.overpass);
    registerTestRoutes(http, s.shutdown);
    registerTileRoutes(http, options_.tileFaults, &s.shutdown);
    registerSrtmRoutes(http, s.folder.srtm());
    registerMarkerRoutes(http);
    registerQrCodeRoutes(http);
    registerWebPageRoutes(http);
    registerUploadedFileRoutes(http, *s.files);

    // Port 0 asks the system for a free port, and the actual number is stored so that port()
    // reports it.
    if (options_.port == 0) {
        s.port = http.bind_to_any_port(options_.host);
        if (s.port <= 0) {
            error = "cannot bind to " + options_.host;
            return false;
        }
    } else {
        if (!http.bind_to_port(options_.host, options_.port)) {
            error = "cannot bind to " + options_.host + ":" + std::to_string(options_.port);
            return false;
        }
        s.port = options_.port;
    }
    if (options_.host != "127.0.0.1" && options_.host != "localhost" && options_.host != "::1")
        logLine("warning: listening on " + options_.host + ", not only on loopback");
    return true;
}

int DevServer::port() const
{
    return state_->port;
}

bool DevServer::run()
{
    // Blocks, accepting requests on the already bound socket, until stop is called.
    return state_->http.listen_after_bind();
}

void DevServer::stop()
{
    // The shutdown signal is raised before the HTTP server stops; the test and tile routes were
    // given the same signal.
    state_->shutdown.request();
    state_->http.stop();
}

} // namespace devserver

// The HTTP exchange, server requests and login against the real development server
// on a free loopback port.

#include "platform/AppSettings.h"
#include "platform/HttpExchange.h"
#include "platform/Identity.h"
#include "model/TiePointSet.h"
#include "server/MapInfo.h"
#include "server/ServerActions.h"
#include "server/ServerRequest.h"
#include "server/ServerSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace velm;

namespace {

// Wraps the text in single quotes for the shell. Each embedded quote becomes '\'', which closes
// the quotes, adds an escaped quote and reopens them, so it's becomes 'it'\''s'.
std::string shellQuote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// One development server for all tests of this program, with one user.
class DevServer : public ::testing::Environment {
public:
    // Set in SetUp from the server's first output line; fetch, baseUrl and useDevServer read it.
    static inline int port = 0;
    // The server's data folder, kept so that addUser can register more users with the server while
    // it runs.
    static inline std::string data;
    static inline const char *kEmail = "maker+maps@example.org";
    // Holds +, % and a space, so the login tests show that these characters reach the server
    // unchanged.
    static inline const char *kPassword = "p+ss w%rd";

    void SetUp() override
    {
        data = m_dir.path().toStdString();
        // add-user reads the password from standard input, so the password is written into the
        // popen pipe below. Its output is discarded, so only the exit status reveals a failure.
        const std::string add = shellQuote(DEVSERVER_EXE) + " add-user --data " + shellQuote(data) + " " +
                                shellQuote(kEmail) + " > /dev/null 2>&1";
        FILE *in = popen(add.c_str(), "w");
        ASSERT_NE(in, nullptr);
        std::fprintf(in, "%s\n", kPassword);
        // pclose returns the wait status; 0 means the command ran and exited with status 0.
        ASSERT_EQ(pclose(in), 0);

        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        m_pid = fork();
        if (m_pid == 0) {
            // The child's standard output goes into the pipe so the parent can read the port the
            // server prints, and its error output is silenced.
            dup2(pipeFds[1], STDOUT_FILENO);
            close(pipeFds[0]);
            freopen("/dev/null", "w", stderr);
            // With port 0 the server picks a free port and reports it on its first output line.
            execl(DEVSERVER_EXE, DEVSERVER_EXE, "--port", "0", "--data", data.c_str(), static_cast<char *>(nullptr));
            // Reached only if exec fails. _exit ends the child without running the parent's exit
            // handlers or flushing stdio buffers copied from the parent.
            _exit(127);
        }
        // The parent closes its write end, so a server that dies before printing gives end-of-file
        // instead of a blocked read.
        close(pipeFds[1]);
        FILE *out = fdopen(pipeFds[0], "r");
        char line[256] = {};
        ASSERT_NE(std::fgets(line, sizeof line, out), nullptr) << "the development server did not start";
        // The port is the number after the last colon, so a first line ending in ":41234" gives
        // 41234.
        const char *colon = std::strrchr(line, ':');
        ASSERT_NE(colon, nullptr);
        port = std::atoi(colon + 1);
        ASSERT_GT(port, 0);
        // The read end stays open while the server runs and is closed in TearDown.
        m_out = out;
    }
    void TearDown() override
    {
        if (m_pid > 0) {
            // The server is stopped with SIGTERM and then reaped, so it does not outlive the test
            // program.
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out)
            fclose(m_out);
    }

private:
    QTemporaryDir m_dir;
    pid_t m_pid = -1;
    FILE *m_out = nullptr;
};

// A request to the development server with the given path, time-out in seconds and pageFetch flag;
// all other fields keep HttpRequest's defaults.
HttpResult fetch(const std::string &target, int timeout = 10, bool pageFetch = false)
{
    HttpRequest r;
    r.host = "127.0.0.1";
    r.port = DevServer::port;
    r.target = target;
    r.timeoutSeconds = timeout;
    r.pageFetch = pageFetch;
    return HttpExchange::perform(r);
}

// A loopback port with nobody listening, reserved for as long as the object lives: its
// socket stays bound (but never listens), so connections to it are refused and no
// other program or test can be given the same port meanwhile.
class ClosedPort {
public:
    ClosedPort()
    {
        m_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 in the address lets the kernel choose a free port. If the socket or the bind
        // fails, m_port stays 0, which the tests catch with ASSERT_GT.
        if (m_socket < 0 || bind(m_socket, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            return;
        socklen_t len = sizeof a;
        // getsockname reads back the port the kernel chose.
        if (getsockname(m_socket, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            m_port = ntohs(a.sin_port);
    }
    ~ClosedPort()
    {
        if (m_socket >= 0)
            close(m_socket);
    }
    // Copying is deleted, since two owners would both close the same socket.
    ClosedPort(const ClosedPort &) = delete;
    ClosedPort &operator=(const ClosedPort &) = delete;
    int port() const { return m_port; }

private:
    int m_socket = -1;
    int m_port = 0;
};

// Binds a new socket the way servers do (SO_REUSEADDR); true when the port was free.
bool canBind(int port)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    // SO_REUSEADDR is set as servers set it, so only a port really bound elsewhere makes bind
    // fail.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // Listening too, since binding alone would not show whether a server could take the port.
    const bool bound = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(s, 1) == 0;
    close(s);
    return bound;
}

// Reads the whole file as bytes; a missing file yields an empty string.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string baseUrl()
{
    return "http://127.0.0.1:" + std::to_string(DevServer::port);
}

// Points the process-wide server settings at the development server. ServerRequest::send uses
// these settings unless other settings are passed, so the live tests call this first.
void useDevServer()
{
    ServerSettings &s = serverSettings();
    s.serverHost = "127.0.0.1";
    s.port = DevServer::port;
    s.timeoutSeconds = 10;
}

} // namespace

TEST(HttpExchange, SuccessAndFailureTexts)
{
    // A 200 reply with an empty body is a success.
    HttpResult r = fetch("/test/empty");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.status, 200);

    // For a normal request a redirect is a failure, reported as "HTTP Error" followed by the
    // status.
    r = fetch("/test/redirect");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "HTTP Error 302");

    r = fetch("/test/moved");
    EXPECT_EQ(r.error, "HTTP Error 301");
    r = fetch("/test/moved", 10, true); // the plain page fetch accepts 301
    EXPECT_TRUE(r.ok);

    r = fetch("/test/status/503");
    EXPECT_EQ(r.error, "HTTP Error 503");

    // A server that says nothing for longer than the time-out.
    r = fetch("/test/stall?ms=4000", 1);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
    // The error text stays under 64 characters and is not an HTTP status text, so a time-out is
    // told apart from a server answer.
    EXPECT_LE(r.error.size(), 63u);
    EXPECT_NE(r.error.rfind("HTTP Error", 0), 0u);

    // A port that is bound but not listening refuses the connection at once.
    const ClosedPort closedPort;
    ASSERT_GT(closedPort.port(), 0);
    HttpRequest refused;
    refused.host = "127.0.0.1";
    refused.port = closedPort.port();
    r = HttpExchange::perform(refused);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
    EXPECT_LE(r.error.size(), 63u);
}

TEST(HttpExchange, RequestShape)
{
    HttpRequest r;
    r.host = "127.0.0.1";
    r.port = DevServer::port;
    r.verb = "POST";
    r.target = "/test/echo?x=1";
    r.body = "<map name=\"A\" />";
    r.headers.emplace_back("X-Extra", "yes");
    const HttpResult result = HttpExchange::perform(r);
    ASSERT_TRUE(result.ok) << result.error;
    // The echo target sends the request back as text, so the user agent, the verb, the body length
    // of 16, the extra header and a no-cache header must all appear in it.
    EXPECT_NE(result.body.find("Quenlar Map Designer/v 8.4.us"), std::string::npos) << result.body;
    EXPECT_NE(result.body.find("POST"), std::string::npos);
    EXPECT_NE(result.body.find("16"), std::string::npos); // the announced body length
    EXPECT_NE(result.body.find("X-Extra"), std::string::npos);
    EXPECT_NE(result.body.find("no-cache"), std::string::npos);
}

TEST(HttpExchange, DownloadsNeverLeaveATruncatedFile)
{
    QTemporaryDir dir;
    const std::string target = dir.filePath("page.txt").toStdString();
    const std::string base = "http://127.0.0.1:" + std::to_string(DevServer::port);
    std::int64_t seen = 0;
    // The callback's first argument is the number of bytes received so far; returning true lets
    // the download go on.
    DownloadResult d = downloadToFile(base + "/test/echo/file", target, 10, [&](std::int64_t now, std::int64_t) {
        seen = now;
        return true;
    });
    ASSERT_TRUE(d.ok) << d.error;
    std::ifstream in(target);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("path: /test/echo/file"), std::string::npos) << text.str();
    EXPECT_GT(seen, 0);

    // A failure or a stop keeps the earlier file and leaves no other behind.
    const std::string before = text.str();
    d = downloadToFile(base + "/test/status/500", target, 10);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error, "HTTP Error 500");
    // Returning false from the callback stops the download, which is reported through d.stopped.
    d = downloadToFile(base + "/test/stall-body?ms=3000", target, 10, [](std::int64_t, std::int64_t) { return false; });
    EXPECT_TRUE(d.stopped);
    std::ifstream again(target);
    std::stringstream still;
    still << again.rdbuf();
    EXPECT_EQ(still.str(), before);
    // Exactly one file remains in the folder: no partial or temporary file is left beside the
    // earlier download.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
}

TEST(TestPorts, AClosedPortIsRefusedAndStaysReserved)
{
    const ClosedPort closed;
    ASSERT_GT(closed.port(), 0);
    // Binding with SO_REUSEADDR fails, which shows that the port stays reserved while ClosedPort
    // lives.
    EXPECT_FALSE(canBind(closed.port())) << "another server could take the port meanwhile";
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(closed.port()));
    EXPECT_NE(connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    // errno is read right after connect, before any other call can change it.
    EXPECT_EQ(errno, ECONNREFUSED);
    close(s);
}

// The configuration a test could read lives in the test's own temporary folder.
TEST(TestIsolation, NoUserConfigurationIsRead)
{
    // Set by main to this run's temporary folder.
    const QString home = QDir::cleanPath(qEnvironmentVariable("VELM_TEST_HOME"));
    ASSERT_FALSE(home.isEmpty());
    for (const char *name : {"VELM_DEPLOYMENT", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const QString value = QDir::cleanPath(qEnvironmentVariable(name));
        // Both paths are cleaned and a slash is appended, so a sibling folder that merely shares
        // the prefix does not pass.
        EXPECT_TRUE(value.startsWith(home + "/")) << name << " = " << value.toStdString();
    }
}

TEST(HttpExchange, RepliesLargerThanTheLimitFail)
{
    struct Case {
        const char *target;
        std::int64_t limit;
        bool ok;
    };
    // A reply of exactly the limit passes, chunked or not. One byte over is refused from the
    // announced length. A chunked reply is stopped once it passes the limit. A limit of 0 with an
    // empty reply passes.
    const Case cases[] = {
        {"/test/bytes?n=4096", 4096, true},
        {"/test/bytes?n=4096&chunked=1", 4096, true},
        {"/test/bytes?n=4097", 4096, false},          // refused from its announced length
        {"/test/bytes?n=70000&chunked=1", 4096, false}, // no length: stopped while reading
        {"/test/bytes?n=0", 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        HttpRequest r;
        r.host = "127.0.0.1";
        r.port = DevServer::port;
        r.target = c.target;
        r.timeoutSeconds = 10;
        r.maxBodyBytes = c.limit;
        const HttpResult result = HttpExchange::perform(r);
        EXPECT_EQ(result.ok, c.ok) << result.error;
        if (c.ok) {
            EXPECT_EQ(std::int64_t(result.body.size()), c.limit);
        } else {
            // A refused reply gives no partial body.
            EXPECT_EQ(result.error, "The server reply is larger than 4096 bytes");
            EXPECT_TRUE(result.body.empty());
        }
    }
    // The default limit is 64 MB.
    EXPECT_EQ(replyTooLargeText(HttpRequest::kDefaultMaxBodyBytes), "The server reply is larger than 64 MB");
}

TEST(HttpExchange, DownloadsFollowAFewWebRedirects)
{
    struct Case {
        std::string target;
        bool ok;
    };
    // A chain of up to kMaxDownloadRedirects - 1 hops succeeds, and kMaxDownloadRedirects + 3 hops
    // fails. A redirect to an address that is not a web address fails too.
    const Case cases[] = {
        {"/test/redirect-chain?n=0", true},
        {"/test/redirect-chain?n=1", true},
        {"/test/redirect-chain?n=" + std::to_string(kMaxDownloadRedirects - 1), true},
        {"/test/redirect-chain?n=" + std::to_string(kMaxDownloadRedirects + 3), false}, // too many hops
        {"/test/redirect-file", false},                                                 // not a web address
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        QTemporaryDir dir;
        const std::string target = dir.filePath("picture.jpg").toStdString();
        const DownloadResult d = downloadToFile(baseUrl() + c.target, target, 10);
        EXPECT_EQ(d.ok, c.ok) << d.error;
        if (c.ok) {
            EXPECT_EQ(d.status, 200);
            EXPECT_EQ(readFile(target), "0123456789abcdef");
        } else {
            EXPECT_FALSE(d.error.empty());
            // A failed download leaves neither the target file nor any temporary file in the
            // folder.
            EXPECT_TRUE(QDir(dir.path()).isEmpty()) << "a failed download left a file behind";
        }
    }
}

TEST(HttpExchange, ADownloadCutOffMidBodyLeavesNoFile)
{
    QTemporaryDir dir;
    const std::string target = dir.filePath("map.jpg").toStdString();
    // The server announces more bytes than it sends and then closes. That is a failure, not a
    // stop, and no file may remain.
    const DownloadResult d = downloadToFile(baseUrl() + "/test/truncated?n=200000", target, 10);
    EXPECT_FALSE(d.ok);
    EXPECT_FALSE(d.stopped);
    EXPECT_FALSE(d.error.empty());
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(target)));
    EXPECT_TRUE(QDir(dir.path()).isEmpty()) << "a temporary file was left behind";
}

TEST(ServerRequestLive, ErrorRepliesAreClassified)
{
    useDevServer();
    ServerRequest unknown("127.0.0.1", "GET", "NOSUCHACTION");
    TiXmlDocument request, reply;
    EXPECT_FALSE(unknown.send(request, reply));
    // The error text begins with "Server Error", then the code, then the server's reason in
    // parentheses.
    EXPECT_EQ(unknown.errorText().rfind("Server Error " + std::to_string(unknown.errorCode()) + " (unknown action", 0),
              0u)
        << unknown.errorText();
    EXPECT_GT(unknown.errorCode(), 0);

    ServerRequest nowhere("127.0.0.1", "GET", "GETMAPS");
    const ClosedPort closedPort;
    ServerSettings closed = serverSettings();
    closed.port = closedPort.port();
    // Settings passed explicitly override the process-wide ones. A refused connection gives error
    // code -1.
    EXPECT_FALSE(nowhere.send(request, reply, closed));
    EXPECT_EQ(nowhere.errorCode(), -1);

    ServerRequest maps("127.0.0.1", "GET", "GETMAPS");
    maps.setParameter("md", "1");
    maps.setParameter("rowcount", 0L);
    ASSERT_TRUE(maps.send(request, reply)) << maps.errorText();
    EXPECT_EQ(maps.errorCode(), 0);
    // A known action succeeds with error code 0, and the reply's root element is "maps".
    EXPECT_STREQ(reply.RootElement()->Value(), "maps");
}

TEST(ServerRequestLive, LoginAndLogout)
{
    useDevServer();
    // The identity is reset first, so the login state seen here comes only from this test.
    currentIdentity() = Identity{};
    std::string error;
    EXPECT_FALSE(loginToServer(DevServer::kEmail, "wrong", error));
    // The server's own message is passed through as the error.
    EXPECT_EQ(error, "Invalid email/password");
    EXPECT_FALSE(currentIdentity().loggedIn());
    // "+" and "%" in the e-mail and the password arrive unchanged.
    ASSERT_TRUE(loginToServer(DevServer::kEmail, DevServer::kPassword, error)) << error;
    EXPECT_TRUE(currentIdentity().loggedIn());
    EXPECT_EQ(currentIdentity().email, DevServer::kEmail);
    // Login stores the user ID and the e-mail in the native settings under these organization and
    // application names.
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, "Quenlar", "QuenlarU");
    EXPECT_EQ(s.value("UserId").toInt(), currentIdentity().userId);
    EXPECT_EQ(s.value("UserEmail").toString().toStdString(), DevServer::kEmail);
    logoutFromServer();
    // After logout the user ID is 2, both in memory and in the settings, and the stored e-mail is
    // cleared.
    EXPECT_EQ(currentIdentity().userId, 2);
    EXPECT_EQ(userIdForServer(), 2);
    QSettings after(QSettings::NativeFormat, QSettings::UserScope, "Quenlar", "QuenlarU");
    EXPECT_EQ(after.value("UserId").toInt(), 2);
    EXPECT_EQ(after.value("UserEmail").toString(), "");
}

TEST(ServerRequestLive, VelmLoginEndToEnd)
{
    QTemporaryDir home;
    const std::string ini = home.filePath("deployment.ini").toStdString();
    // The deployment file points the command-line program at the development server.
    std::ofstream(ini) << "[server]\nhost=127.0.0.1\nport=" << DevServer::port << "\n";
    // The shell sets these variables for the one command only, so this test's configuration stays
    // in its own temporary folder.
    const std::string env = "VELM_DEPLOYMENT=" + shellQuote(ini) + " XDG_CONFIG_HOME=" +
                            shellQuote(home.filePath("config").toStdString()) + " ";
    const std::string out = home.filePath("out.txt").toStdString();
    const std::string cmd = env + shellQuote(VELM_EXE) + " login --email " + shellQuote(DevServer::kEmail) + " > " +
                            shellQuote(out) + " 2>&1";
    FILE *in = popen(cmd.c_str(), "w");
    ASSERT_NE(in, nullptr);
    // The program reads the password from standard input.
    std::fprintf(in, "%s\n", DevServer::kPassword);
    const int status = pclose(in);
    std::ifstream text(out);
    std::stringstream s;
    s << text.rdbuf();
    // WEXITSTATUS extracts the program's exit status from pclose's wait status.
    EXPECT_EQ(WEXITSTATUS(status), 0) << s.str();
    EXPECT_EQ(s.str().rfind("Logged in as maker+maps@example.org", 0), 0u) << s.str();
    // The identity is stored where the desktop program reads it; the password is not.
    std::ifstream conf(home.filePath("config/Quenlar/QuenlarU.conf").toStdString());
    std::stringstream c;
    c << conf.rdbuf();
    EXPECT_NE(c.str().find("UserEmail=maker+maps@example.org"), std::string::npos) << c.str();
    // The stored file must contain no part of the password.
    EXPECT_EQ(c.str().find("p+ss"), std::string::npos);
    // A wrong password: the server's answer, exit status 1.
    FILE *bad = popen((env + shellQuote(VELM_EXE) + " login --email " + shellQuote(DevServer::kEmail) +
                       " > /dev/null 2>&1").c_str(),
                      "w");
    std::fprintf(bad, "nope\n");
    EXPECT_EQ(WEXITSTATUS(pclose(bad)), 1);
}

TEST(ServerRequestLive, RepliesAfterBlankLinesAndRefusedLogins)
{
    useDevServer();
    // The reply is given in the xml parameter, so each case hands the client a chosen server
    // reply.
    ServerRequest r("127.0.0.1", "GET", "TESTREPLY");
    r.setParameter("xml", "<maps stime=\"5\"/>");
    TiXmlDocument empty, reply;
    ASSERT_TRUE(r.send(empty, reply)) << r.errorText();
    EXPECT_STREQ(reply.RootElement()->Attribute("stime"), "5");

    ServerRequest broken("127.0.0.1", "GET", "TESTREPLY");
    broken.setParameter("xml", "<maps");
    // A reply that cannot be parsed fails with code -1.
    EXPECT_FALSE(broken.send(empty, reply));
    EXPECT_EQ(broken.errorText(), "Bad server response, invalid XML");
    EXPECT_EQ(broken.errorCode(), -1);

    ServerRequest nullMessage("127.0.0.1", "GET", "TESTREPLY");
    nullMessage.setParameter("xml", "<error code=\"500\" message=\"null\"/>");
    EXPECT_FALSE(nullMessage.send(empty, reply));
    // A "null" message is dropped, leaving only the code in the error text.
    EXPECT_EQ(nullMessage.errorText(), "Server Error 500");

    // A login answer without a user: refused, nobody logged in.
    currentIdentity() = Identity{};
    ServerRequest zero("127.0.0.1", "GET", "TESTREPLY");
    zero.setParameter("xml", "<user userid=\"0\"/>");
    ASSERT_TRUE(zero.send(empty, reply));
    std::string error;
    // A login reply with userid 0 is refused and nobody is logged in.
    EXPECT_FALSE(acceptLoginReply(reply, "x@example.org", error));
    EXPECT_EQ(error, "Failed to authenticate");
    EXPECT_FALSE(currentIdentity().loggedIn());
}

TEST(ServerRequestLive, ActionShapesReachTheServer)
{
    useDevServer();
    std::string error;
    ASSERT_TRUE(loginToServer(DevServer::kEmail, DevServer::kPassword, error)) << error;
    MapInfo info;
    info.name = "Alps";
    info.userId = QString::number(currentIdentity().userId);
    info.creatorId = info.userId;
    info.hashCode = "0123456789abcdef0123456789abcdef";
    TiXmlDocument body, reply;
    // addMap fills `body` and returns the request. Sending it returns the stored map, whose id and
    // revision the following steps use.
    ServerRequest add = serverActions::addMap("127.0.0.1", info, body);
    ASSERT_TRUE(add.send(body, reply)) << add.errorText();
    MapInfo added;
    added.readXml(*reply.RootElement());
    ASSERT_FALSE(added.id.isEmpty());
    EXPECT_GT(added.revision, 0);

    info.id = added.id;
    info.name = "Alps North";
    // The update is sent with the revision the client last saw.
    ServerRequest update = serverActions::updateMap("127.0.0.1", info, added.revision, body);
    ASSERT_TRUE(update.send(body, reply)) << update.errorText();
    // The same old revision again: somebody else's change won.
    ServerRequest stale = serverActions::updateMap("127.0.0.1", info, added.revision, body);
    EXPECT_FALSE(stale.send(body, reply));
    // Reusing that revision after an update is a conflict, reported as code 205.
    EXPECT_EQ(stale.errorCode(), 205);

    TiePointSet points;
    TiePoint p;
    p.x = 10;
    p.y = 20;
    p.lat = 46.1;
    p.lon = 7.2;
    points.add(p);
    ServerRequest upload = serverActions::overwritePoints("127.0.0.1", info.id.toStdString(), 0, points, body);
    ASSERT_TRUE(upload.send(body, reply)) << upload.errorText();

    ServerRequest data = serverActions::downloadMapData("127.0.0.1", info.id.toStdString());
    TiXmlDocument none;
    ASSERT_TRUE(data.send(none, reply)) << data.errorText();
    TiePointSet downloaded;
    std::string pointsError;
    // The points come back in the map data reply, read into a fresh set.
    ASSERT_TRUE(downloaded.readXml(*reply.RootElement(), 0, pointsError)) << pointsError;
    ASSERT_EQ(downloaded.size(), 1u);
    EXPECT_EQ(downloaded[0].lat, 46.1);

    // The map is found by its picture hash alone, with an empty id, and already carries the
    // updated name.
    ServerRequest byHash = serverActions::downloadMapsInfo("127.0.0.1", "", info.hashCode.toStdString(), body);
    ASSERT_TRUE(byHash.send(body, reply)) << byHash.errorText();
    ASSERT_NE(reply.RootElement()->FirstChildElement("map"), nullptr);
    EXPECT_STREQ(reply.RootElement()->FirstChildElement("map")->Attribute("name"), "Alps North");

    ServerRequest maps = serverActions::getMaps(std::nullopt);
    ASSERT_TRUE(maps.send(none, reply)) << maps.errorText();
    EXPECT_STREQ(reply.RootElement()->Value(), "maps");
    logoutFromServer();
}

// A second registered user, added to the running server.
void addUser(const std::string &email, const std::string &password)
{
    // Uses the same data folder as the running server, so the server accepts a login with the new
    // user.
    const std::string add = shellQuote(DEVSERVER_EXE) + " add-user --data " + shellQuote(DevServer::data) + " " +
                            shellQuote(email) + " > /dev/null 2>&1";
    FILE *in = popen(add.c_str(), "w");
    ASSERT_NE(in, nullptr);
    std::fprintf(in, "%s\n", password.c_str());
    // An ASSERT failure in this helper ends only the helper; the calling test then fails at its
    // login.
    ASSERT_EQ(pclose(in), 0);
}

TEST(ServerRequestLive, AnotherUsersMapIsRefusedWithTheServersReason)
{
    useDevServer();
    std::string error;
    ASSERT_TRUE(loginToServer(DevServer::kEmail, DevServer::kPassword, error)) << error;
    MapInfo info;
    info.name = "Mine";
    info.userId = QString::number(currentIdentity().userId);
    TiXmlDocument body, reply;
    ServerRequest add = serverActions::addMap("127.0.0.1", info, body);
    ASSERT_TRUE(add.send(body, reply)) << add.errorText();
    MapInfo added;
    added.readXml(*reply.RootElement());
    logoutFromServer();

    addUser("someone.else@example.org", "other password");
    ASSERT_TRUE(loginToServer("someone.else@example.org", "other password", error)) << error;
    info.id = added.id;
    info.name = "Taken over";
    info.userId = QString::number(currentIdentity().userId);
    ServerRequest update = serverActions::updateMap("127.0.0.1", info, added.revision, body);
    EXPECT_FALSE(update.send(body, reply));
    // The server's reason is appended to the error text after the code.
    EXPECT_EQ(update.errorCode(), 403);
    EXPECT_EQ(update.errorText(), "Server Error 403 (map " + info.id.toStdString() + " belongs to another user)");

    TiePointSet points;
    TiePoint p; // placed now: it carries the logged-in user
    p.x = 5;
    p.y = 6;
    p.lat = 46;
    p.lon = 7;
    points.add(p);
    ServerRequest overwrite = serverActions::overwritePoints("127.0.0.1", info.id.toStdString(), 0, points, body);
    EXPECT_FALSE(overwrite.send(body, reply));
    EXPECT_EQ(overwrite.errorCode(), 403);
    logoutFromServer();

    // A map never published and without a picture hash finds nothing, silently.
    ServerRequest unknown = serverActions::downloadMapsInfo("127.0.0.1", "", "", body);
    ASSERT_TRUE(unknown.send(body, reply)) << unknown.errorText();
    ASSERT_NE(reply.RootElement(), nullptr);
    EXPECT_STREQ(reply.RootElement()->Value(), "maps");
    EXPECT_EQ(reply.RootElement()->FirstChildElement("map"), nullptr);
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Every folder and file the program would read from the user's home points into a
    // fresh folder of this run, so no test sees the user's own configuration.
    QTemporaryDir home;
    const QDir h(home.path());
    // TestIsolation checks the other variables against this one.
    qputenv("VELM_TEST_HOME", h.path().toLocal8Bit());
    qputenv("VELM_DEPLOYMENT", h.filePath("deployment.ini").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", h.filePath("config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", h.filePath("data").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", h.filePath("cache").toLocal8Bit());
    ::testing::AddGlobalTestEnvironment(new DevServer);
    // home is removed only when main returns, so the folder exists for every test of the run.
    return RUN_ALL_TESTS();
}

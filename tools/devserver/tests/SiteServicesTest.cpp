// The web site's services (location lookup, update descriptor), requests without a
// body length, and the request log, which must never show a secret.

#include "support/DevServerProcess.h"
#include "support/TestClient.h"

#include "UploadCredentials.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

namespace devserver::testing {
namespace {

// Sends `request` as raw bytes and returns everything the server answers until it
// closes the connection.
std::string rawExchange(int port, const std::string &request)
{
    // A plain socket sends the request exactly as written, with no headers a client would add. One
    // send must take the whole request, else nothing is read; reading lasts until the server
    // closes, so requests must carry Connection: close, and a failed connect or send returns an
    // empty string.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        ssize_t got;
        while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0)
            reply.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return reply;
}

TEST(SiteServices, LocationLookupAnswersTheConfiguredPositionToCredentialedPosts)
{
    TempFolder folder;
    DevServerProcess server(folder.path() + "/data", {"--location", "45.5,-73.25"});
    ASSERT_TRUE(server.started()) << server.startError();
    TestClient client(server.port());

    const Reply location = client.post("/designer/getlocation.php", {}, devUploadAuth());
    ASSERT_EQ(location.status, 200);
    EXPECT_EQ(location.rootName(), "location");
    // The configured position comes back with six decimals, so 45.5 reads "45.500000" and -73.25
    // "-73.250000".
    EXPECT_EQ(location.attr("lat"), "45.500000");
    EXPECT_EQ(location.attr("lon"), "-73.250000");
    // Without credentials the post gets 401, and a GET with them 405: both the credentials and the
    // method are checked.
    EXPECT_EQ(client.post("/designer/getlocation.php").status, 401);
    EXPECT_EQ(client.get("/designer/getlocation.php", devUploadAuth()).status, 405);
}

TEST(SiteServices, LocationReplyLeavesOutAnEmptyCoordinate)
{
    struct Case {
        const char *option;
        const char *lat; // "" when the reply must not have it
        const char *lon;
    };
    // One side of the --location value may be empty: "47.25," gives only lat and ",-3.5" only lon.
    for (const Case &c : {Case{"47.25,", "47.250000", ""}, Case{",-3.5", "", "-3.500000"}}) {
        SCOPED_TRACE(c.option);
        TempFolder folder;
        DevServerProcess server(folder.path() + "/data", {"--location", c.option});
        ASSERT_TRUE(server.started()) << server.startError();
        const Reply location = TestClient(server.port()).post("/designer/getlocation.php", {}, devUploadAuth());
        ASSERT_EQ(location.status, 200);
        ASSERT_NE(location.root(), nullptr);
        // Presence is checked apart from the value so an absent attribute cannot pass where the
        // empty string is expected.
        EXPECT_EQ(location.root()->Attribute("lat") != nullptr, *c.lat != '\0');
        EXPECT_EQ(location.root()->Attribute("lon") != nullptr, *c.lon != '\0');
        EXPECT_EQ(location.attr("lat"), c.lat);
        EXPECT_EQ(location.attr("lon"), c.lon);
    }
    // With both sides empty the option is refused at startup with exit code 2.
    EXPECT_EQ(runDevServerCommand({"--port", "0", "--location", ","}).exitCode, 2);
}

TEST(SiteServices, UpdateDescriptorIsServedFromTheDataFolderAsItIsNow)
{
    TempFolder folder;
    const std::string dataDir = folder.path() + "/data";
    DevServerProcess server(dataDir);
    ASSERT_TRUE(server.started()) << server.startError();
    TestClient client(server.port());

    const Reply initial = client.get("/designer/update.xml");
    ASSERT_EQ(initial.status, 200);
    EXPECT_EQ(initial.rootName(), "designer");
    EXPECT_EQ(initial.attr("latest-version"), "8.4"); // nothing newer on offer by default

    const std::string newer = "<designer latest-version=\"8.41\" server-min-version=\"8.0\" "
                              "user-url=\"http://127.0.0.1/setup.bin\" message=\"Faster tiles\"/>";
    // The file is rewritten while the server runs; the next reply must be exactly its new bytes,
    // with no restart.
    std::ofstream(dataDir + "/update.xml", std::ios::trunc) << newer;
    EXPECT_EQ(client.get("/designer/update.xml").body, newer);
}

TEST(SiteServices, UpdateOptionsAnnounceAVersionAndServeItsInstaller)
{
    TempFolder folder;
    const std::string installer = folder.path() + "/quenlar-map-designer_8.5_amd64.deb";
    std::ofstream(installer, std::ios::binary) << "abc";
    // SHA-256 of "abc".
    const std::string abcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    struct Case {
        std::vector<std::string> options;
        const char *userUrl; // "-": no attribute; "FILE": the installer's address
        const char *sha256;  // "-": no attribute
    };
    // With --update-file alone, user-url is the server's own download address and sha256 the
    // file's hash; --update-sha256 replaces the hash as given, --update-user-url "-" drops
    // user-url, and a user URL without a file gives no sha256.
    const Case cases[] = {
        {{"--update-file", installer}, "FILE", abcSha256.c_str()},
        {{"--update-file", installer, "--update-sha256", "0123"}, "FILE", "0123"},
        {{"--update-file", installer, "--update-user-url", "-"}, "-", abcSha256.c_str()},
        {{"--update-user-url", "https://example.invalid/x.deb"}, "https://example.invalid/x.deb", "-"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options.back());
        // The '&' in the message must come back as the plain character once the XML is parsed.
        std::vector<std::string> args = {"--update-version", "8.5", "--update-message", "Faster & better"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        DevServerProcess server(folder.path() + "/data", args);
        ASSERT_TRUE(server.started()) << server.startError();
        TestClient client(server.port());
        const Reply descriptor = client.get("/designer/update.xml");
        ASSERT_EQ(descriptor.status, 200);
        ASSERT_NE(descriptor.root(), nullptr) << descriptor.body;
        EXPECT_EQ(descriptor.rootName(), "designer");
        EXPECT_EQ(descriptor.attr("latest-version"), "8.5");
        EXPECT_EQ(descriptor.attr("message"), "Faster & better");
        // The download address is built from the installer's file name only, under
        // /designer/download/ on this server's port.
        const std::string fileUrl = "http://127.0.0.1:" + std::to_string(server.port()) +
                                    "/designer/download/quenlar-map-designer_8.5_amd64.deb";
        const std::string userUrl = std::string(c.userUrl) == "FILE" ? fileUrl : c.userUrl;
        EXPECT_EQ(descriptor.root()->Attribute("user-url") != nullptr, userUrl != "-");
        if (userUrl != "-")
            EXPECT_EQ(descriptor.attr("user-url"), userUrl);
        EXPECT_EQ(descriptor.root()->Attribute("sha256") != nullptr, std::string(c.sha256) != "-");
        if (std::string(c.sha256) != "-")
            EXPECT_EQ(descriptor.attr("sha256"), c.sha256);
    }

    DevServerProcess server(folder.path() + "/data", {"--update-version", "8.5", "--update-file", installer});
    ASSERT_TRUE(server.started()) << server.startError();
    TestClient client(server.port());
    const Reply file = client.get("/designer/download/quenlar-map-designer_8.5_amd64.deb");
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body, "abc");
    // Only that one file name is served; another name and a percent-encoded "../" reaching for the
    // data folder both get 404.
    EXPECT_EQ(client.get("/designer/download/other.deb").status, 404);
    EXPECT_EQ(client.get("/designer/download/..%2Fdata%2Fdevserver.sqlite").status, 404);
    // Without the option, nothing is downloadable there.
    DevServerProcess plain(folder.path() + "/data2");
    ASSERT_TRUE(plain.started()) << plain.startError();
    EXPECT_EQ(TestClient(plain.port()).get("/designer/download/quenlar-map-designer_8.5_amd64.deb").status, 404);
    // A missing update file stops startup with exit code 1, unlike the exit 2 a bad --location
    // value gets.
    EXPECT_EQ(runDevServerCommand({"--port", "0", "--update-version", "8.5", "--update-file",
                                   folder.path() + "/missing.deb", "--data", folder.path() + "/data3"})
                  .exitCode,
              1);
}

TEST(SiteServices, PostsWithoutBodyLengthAreAnsweredAtOnce)
{
    // HTTP gives a request without Content-Length an empty body; the server must not
    // wait for a body that never comes.
    TempFolder folder;
    DevServerProcess server(folder.path() + "/data");
    ASSERT_TRUE(server.started()) << server.startError();
    const std::string credentials = base64Encode(std::string(kDevelopmentUploadUser) + ":" + kDevelopmentUploadPassword);

    // With no Content-Length the headers end the request; rawExchange returns only once the server
    // closes, so a server waiting for a body would hang this test.
    const std::string location = rawExchange(server.port(), "POST /designer/getlocation.php HTTP/1.1\r\n"
                                                            "Host: 127.0.0.1\r\n"
                                                            "Authorization: Basic " + credentials + "\r\n"
                                                            "Connection: close\r\n\r\n");
    EXPECT_EQ(location.rfind("HTTP/1.1 200", 0), 0u) << location;
    EXPECT_NE(location.find("<location "), std::string::npos);

    const std::string exists = rawExchange(server.port(), "POST /designer/upload/exist.php?name=/a.jpg HTTP/1.1\r\n"
                                                          "Host: 127.0.0.1\r\n"
                                                          "Authorization: Basic " + credentials + "\r\n"
                                                          "Connection: close\r\n\r\n");
    // exist.php answers <no/> for a file that was never uploaded to this fresh folder.
    EXPECT_NE(exists.find("<no/>"), std::string::npos) << exists;
}

// A stop signal that arrives right after the server announced its port, before its
// listening loop runs, must still end it (tests stop servers that fast).
TEST(ServerLifetime, AStopRightAfterStartEndsTheServer)
{
    TempFolder folder;
    // Repeated 25 times because a stop landing in the short window before the listening loop may
    // only happen on some runs.
    for (int i = 0; i < 25; ++i) {
        DevServerProcess server(folder.path() + "/data");
        ASSERT_TRUE(server.started()) << server.startError();
        ASSERT_EQ(server.stop(10), 0) << "run " << i;
    }
}

TEST(RequestLog, NeverShowsPasswordsOrCredentials)
{
    TempFolder folder;
    const std::string dataDir = folder.path() + "/data";
    // The user's real password is the secret the log must hide wherever it appears.
    ASSERT_GT(addUser(dataDir, "logger@example.com", "Sup3rSecretPw"), 0);
    DevServerProcess server(dataDir);
    ASSERT_TRUE(server.started()) << server.startError();
    TestClient client(server.port());

    const std::string token = base64Encode(std::string(kDevelopmentUploadUser) + ":" + kDevelopmentUploadPassword);
    // A correct recovery login returns a user element, an unknown user gets error code 308, and
    // both requests put the password in the query.
    EXPECT_EQ(client.get("/?action=RECOVERY&password=Sup3rSecretPw&userid=logger%40example.com").rootName(), "user");
    EXPECT_EQ(client.get("/?action=RECOVERY&password=Sup3rSecretPw&userid=x%40example.com").errorCode(), 308);
    EXPECT_EQ(client.post("/designer/upload/exist.php?name=/a.jpg", {}, devUploadAuth()).body, "<no/>");
    EXPECT_EQ(client.post("/designer/getlocation.php", {}, devUploadAuth()).status, 200);
    // The same secret as a token parameter: the check below finds it nowhere, so hiding is not
    // limited to the parameter named password.
    EXPECT_EQ(client.get("/test/echo?token=Sup3rSecretPw", devUploadAuth()).status, 200);
    EXPECT_EQ(server.stop(), 0); // a clean stop on SIGTERM

    // Read after the stop, so no more request lines can be added while it is searched.
    const std::string log = server.log();
    // The password value shows as ***, while the rest of the line, the percent-encoded user id and
    // the status 200 included, is kept as sent.
    EXPECT_NE(log.find("GET /?action=RECOVERY&password=***&userid=logger%40example.com -> 200"), std::string::npos)
        << log;
    EXPECT_NE(log.find("POST /designer/upload/exist.php?name=/a.jpg -> 200"), std::string::npos) << log;
    EXPECT_EQ(log.find("Sup3rSecretPw"), std::string::npos) << log;
    // The Basic credentials, whole and as the bare password, must not appear either.
    EXPECT_EQ(log.find(token), std::string::npos) << log;
    EXPECT_EQ(log.find(kDevelopmentUploadPassword), std::string::npos) << log;
}

} // namespace
} // namespace devserver::testing

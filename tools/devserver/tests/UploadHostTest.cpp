// The upload host: Basic credentials on every operation, MD5 checks on upload and
// validation, uploaded files served back, and names that would leave the upload
// folder refused.

#include "support/SharedServerTest.h"

#include "Md5.h"
#include "UploadCredentials.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace devserver::testing {
namespace {

// The Mersenne Twister is seeded with a fixed 7, so two calls with the same size return the same
// bytes; masking with 0xff keeps each draw to one byte.
std::string binaryData(size_t size)
{
    std::mt19937 random(7);
    std::string data(size, '\0');
    for (char &c : data)
        c = static_cast<char>(random() & 0xff);
    return data;
}

// Each helper is a POST whose hash and name go into the query string unescaped; upload and exists
// send the default upload credentials unless given other headers, while validate always sends the
// defaults.
class UploadHost : public SharedServerTest {
protected:
    static Reply upload(const std::string &name, const std::string &data, const std::string &hash,
                        const Headers &auth = devUploadAuth())
    {
        return client().post("/designer/upload/uploada.php?hash=" + hash + "&name=" + name, data, auth);
    }
    static Reply exists(const std::string &name, const Headers &auth = devUploadAuth())
    {
        return client().post("/designer/upload/exist.php?name=" + name, {}, auth);
    }
    static Reply validate(const std::string &name, const std::string &hash)
    {
        return client().post("/designer/upload/validate.php?hash=" + hash + "&name=" + name, {}, devUploadAuth());
    }
};

TEST_F(UploadHost, VerifiedUploadIsStoredValidatedAndServedBack)
{
    const std::string data = binaryData(100000);
    const std::string hash = md5Hex(data);

    // exists answers with a bare XML element: "<no/>" before the upload, "<yes/>" after it.
    EXPECT_EQ(exists("/maps9/map42.jpg").body, "<no/>");
    const Reply stored = upload("/maps9/map42.jpg", data, hash);
    EXPECT_EQ(stored.status, 200);
    EXPECT_EQ(stored.body, "<ok/>");
    EXPECT_EQ(exists("/maps9/map42.jpg").body, "<yes/>");
    EXPECT_EQ(validate("/maps9/map42.jpg", hash).body, "<ok/>");
    // validate compares the digest with the stored file: a different digest gives error code 2, a
    // name with no file gives 1.
    EXPECT_EQ(validate("/maps9/map42.jpg", md5Hex("other")).errorCode(), 2);
    EXPECT_EQ(validate("/maps9/nothing.jpg", hash).errorCode(), 1);

    const Reply served = client().get("/maps9/map42.jpg");
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.header("Content-Type"), "image/jpeg");
    // Comparing with == inside EXPECT_TRUE keeps a failure from printing 100000 bytes of binary
    // data.
    EXPECT_TRUE(served.body == data) << "served bytes differ from the uploaded ones";

    // Names without the leading "/" (the dated document copies) work the same way,
    // and a second upload replaces the file.
    const std::string copy = "maps/data/42_127.0.0.1:8765_20240102030405_20240102030406.velm";
    ASSERT_EQ(upload(copy, "first", md5Hex("first")).body, "<ok/>");
    // The second upload under the same name replaces the content, so the file served afterwards
    // reads "second".
    ASSERT_EQ(upload(copy, "second", md5Hex("second")).body, "<ok/>");
    EXPECT_EQ(client().get("/" + copy).body, "second");
}

TEST_F(UploadHost, EveryOperationNeedsTheUploadCredentials)
{
    const std::string data = "picture";
    const Headers wrong = basicAuth("quenlar-dev", "not-the-password");
    const Headers bearer{{"Authorization", "Bearer " + base64Encode("quenlar-dev:dev-upload-1")}};
    // Three failing forms: no Authorization header, the right user with a wrong password, and the
    // right pair under the Bearer scheme; every operation must answer 401 to each.
    for (const Headers &auth : {Headers{}, wrong, bearer}) {
        EXPECT_EQ(upload("/maps9/secret.jpg", data, md5Hex(data), auth).status, 401);
        EXPECT_EQ(exists("/maps9/secret.jpg", auth).status, 401);
        // Written out by hand because the validate helper has no way to send other headers.
        EXPECT_EQ(client().post("/designer/upload/validate.php?hash=" + md5Hex(data) + "&name=/maps9/secret.jpg",
                                {}, auth)
                      .status,
                  401);
    }
    // None of the refused uploads stored a file.
    EXPECT_EQ(exists("/maps9/secret.jpg").body, "<no/>");
    // The scheme name is case-insensitive.
    const Headers lowerScheme{{"Authorization", "basic " + base64Encode("quenlar-dev:dev-upload-1")}};
    // With the scheme written as "basic" the request passes and exists answers normally.
    EXPECT_EQ(exists("/maps9/secret.jpg", lowerScheme).body, "<no/>");
}

TEST_F(UploadHost, UploadWithWrongMd5IsDiscarded)
{
    ASSERT_EQ(upload("/maps9/map7.jpg", "good", md5Hex("good")).body, "<ok/>");
    // Body and digest disagree: the reply is still 200, but carries error code 3, and the earlier
    // "good" content stays in place.
    const Reply corrupted = upload("/maps9/map7.jpg", "damaged in transit", md5Hex("good"));
    EXPECT_EQ(corrupted.status, 200);
    EXPECT_EQ(corrupted.errorCode(), 3);
    EXPECT_EQ(client().get("/maps9/map7.jpg").body, "good");

    EXPECT_EQ(upload("/maps9/map8.jpg", "data", md5Hex("other")).errorCode(), 3);
    // A failed check on a new name leaves no file behind.
    EXPECT_EQ(exists("/maps9/map8.jpg").body, "<no/>");
    // A hash that is not a digest, or no hash at all, gives code 5 instead of 3.
    EXPECT_EQ(upload("/maps9/map8.jpg", "data", "not-a-digest").errorCode(), 5);
    EXPECT_EQ(client().post("/designer/upload/uploada.php?name=/maps9/map8.jpg", "data", devUploadAuth()).errorCode(),
              5);
}

TEST_F(UploadHost, NamesThatWouldLeaveTheUploadFolderAreRefused)
{
    const std::string data = "escape attempt";
    // Parent steps, empty and bare-slash names, doubled slashes, "." segments, an escaped
    // backslash, escaped dots, dot-files, names matching server routes and an escaped NUL must
    // each get code 4 from both upload and exist.
    for (const std::string name :
         {"../escape.txt", "/maps/../../escape.txt", "..", "/", "", "a//b.txt", "maps/./x.txt", "a%5Cb.txt",
          "%2e%2e/escape.txt", ".hidden", "maps/.hidden", "/designer/update.xml", "test/echo", "x%00y.txt"}) {
        SCOPED_TRACE("name: " + name);
        EXPECT_EQ(upload(name, data, md5Hex(data)).errorCode(), 4);
        EXPECT_EQ(exists(name).errorCode(), 4);
    }
    // No refused name wrote a file at the folder root or in the data folder.
    EXPECT_FALSE(std::filesystem::exists(folder->path() + "/escape.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder->path() + "/data/escape.txt"));

    // An absolute-looking name stays inside the upload folder.
    const std::string absolute = "/tmp/quenlar-devserver-absolute.txt";
    // The leading slash is read relative to the upload folder: the file lands under data/files
    // with the whole name appended, and nothing is written at the real absolute path.
    ASSERT_EQ(upload(absolute, data, md5Hex(data)).body, "<ok/>");
    EXPECT_FALSE(std::filesystem::exists(absolute));
    EXPECT_TRUE(std::filesystem::exists(folder->path() + "/data/files" + absolute));

    // Reading back is confined the same way: the database next to the files is not served.
    EXPECT_EQ(client().get("/../devserver.sqlite").status, 404);
    EXPECT_EQ(client().get("/%2e%2e/devserver.sqlite").status, 404);
    EXPECT_EQ(client().get("/maps9/").status, 404);
}

TEST_F(UploadHost, NamesKeepTheirPlusSigns)
{
    // The client appends remote names without escaping them: "+" is part of the name.
    ASSERT_EQ(upload("/maps9/Val+Gardena.jpg", "plus", md5Hex("plus")).body, "<ok/>");
    // "+" stays literally in the stored file name; "%20" names a different file, so exists gives
    // "<no/>".
    EXPECT_TRUE(std::filesystem::exists(folder->path() + "/data/files/maps9/Val+Gardena.jpg"));
    EXPECT_EQ(exists("/maps9/Val+Gardena.jpg").body, "<yes/>");
    EXPECT_EQ(exists("/maps9/Val%20Gardena.jpg").body, "<no/>");
    EXPECT_EQ(validate("/maps9/Val+Gardena.jpg", md5Hex("plus")).body, "<ok/>");
    EXPECT_EQ(client().get("/maps9/Val+Gardena.jpg").body, "plus");
}

// Sends an upload whose headers ask "Expect: <expect>" and waits (bounded) for the
// server's first words before sending the body. Returns what the server said first
// and, after the body, the whole final reply.
struct ContinueExchange {
    // Whatever the single read right after the headers returned.
    std::string first;
    // Everything received after the body, until the server closes or a 20-second poll runs out.
    std::string final;
};

ContinueExchange uploadExpectingContinue(int port, const std::string &expect, const std::string &body)
{
    ContinueExchange out;
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(s);
        return out;
    }
    // Connection: close makes the server end the stream after its reply, which is what ends the
    // read loop below.
    const std::string head = "POST /designer/upload/uploada.php?hash=" + md5Hex(body) +
                             "&name=maps9/continue.jpg HTTP/1.1\r\n"
                             "Host: 127.0.0.1\r\n"
                             "Authorization: Basic " + base64Encode("quenlar-dev:dev-upload-1") + "\r\n"
                             "Connection: close\r\n"
                             "Expect: " + expect + "\r\n"
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; the send result is not checked, so a
    // failed send shows up only as missing replies.
    send(s, head.data(), head.size(), MSG_NOSIGNAL);
    // A bound only for a server that never answers; an answering one replies at once.
    pollfd p{s, POLLIN, 0};
    char buffer[4096];
    // Only one recv is made, so first may also hold part of the final reply; the test checks only
    // that it begins with the interim reply.
    if (poll(&p, 1, 20000) == 1) {
        const ssize_t got = recv(s, buffer, sizeof buffer, 0);
        if (got > 0)
            out.first.assign(buffer, static_cast<size_t>(got));
    }
    // The body goes out only after that first read, so a server that waited for the body before
    // answering would leave first empty until the poll ran out.
    send(s, body.data(), body.size(), MSG_NOSIGNAL);
    // The server closes the connection after its reply.
    ssize_t got;
    // Ends on a poll timeout, a read error or end of stream.
    while (poll(&p, 1, 20000) == 1 && (got = recv(s, buffer, sizeof buffer, 0)) > 0)
        out.final.append(buffer, static_cast<size_t>(got));
    close(s);
    return out;
}

TEST_F(UploadHost, ExpectContinueIsAnsweredAtOnceInAnyLetterCase)
{
    for (const std::string expect : {"100-continue", "100-Continue", "100-CONTINUE"}) {
        SCOPED_TRACE(expect);
        const ContinueExchange x = uploadExpectingContinue(server->port(), expect, "continued " + expect);
        EXPECT_EQ(x.first.rfind("HTTP/1.1 100 Continue\r\n\r\n", 0), 0u) << x.first;
        // Status and "<ok/>" are searched in both parts together, since either read may hold them.
        const std::string all = x.first + x.final;
        EXPECT_NE(all.find("HTTP/1.1 200"), std::string::npos) << all;
        EXPECT_NE(all.find("<ok/>"), std::string::npos) << all;
        // Each letter case uploads a distinct body, so the served file proves that this round's
        // upload was stored.
        EXPECT_EQ(client().get("/maps9/continue.jpg").body, "continued " + expect);
    }
}

TEST_F(UploadHost, OperationsAreUploadsOnlyThroughPost)
{
    // Even with valid credentials, a GET to exist.php gets 405.
    EXPECT_EQ(client().get("/designer/upload/exist.php?name=/maps9/map42.jpg", devUploadAuth()).status, 405);
}

TEST(UploadHostConfiguration, ConfiguredCredentialsReplaceTheDevelopmentDefault)
{
    // This test runs its own server over a fresh folder, so its settings reach no other test.
    TempFolder folder;
    const std::string passwordFile = folder.path() + "/upload-password";
    // The file ends in a line break, yet the accepted password lacks it, so the trailing break is
    // dropped when the file is read.
    std::ofstream(passwordFile) << "correct horse battery\n";
    DevServerProcess server(folder.path() + "/data",
                            {"--upload-user", "alice", "--upload-password-file", passwordFile});
    ASSERT_TRUE(server.started()) << server.startError();
    TestClient client(server.port());

    // Once a user is configured, the default development credentials get 401.
    EXPECT_EQ(client.post("/designer/upload/exist.php?name=a.jpg", {}, devUploadAuth()).status, 401);
    EXPECT_EQ(client.post("/designer/upload/exist.php?name=a.jpg", {}, basicAuth("alice", "correct horse battery")).body,
              "<no/>");
    // The configured credentials also reach getlocation.php, whose reply has the root element
    // "location".
    EXPECT_EQ(client.post("/designer/getlocation.php", {}, basicAuth("alice", "correct horse battery")).rootName(),
              "location");
}

TEST(UploadHostConfiguration, UploadsBeyondTheQuotaAreRefusedAndNothingIsStored)
{
    TempFolder folder;
    DevServerProcess server(folder.path() + "/data", {"--upload-quota-mb", "1"});
    ASSERT_TRUE(server.started()) << server.startError();
    TestClient client(server.port());
    const auto upload = [&client](const std::string &name, const std::string &data) {
        return client.post("/designer/upload/uploada.php?hash=" + md5Hex(data) + "&name=" + name, data,
                           devUploadAuth());
    };
    // 600 << 10 is 614400 bytes: one such file fits in 1 MiB (1048576 bytes), but two (1228800) do
    // not.
    const std::string first = binaryData(600 << 10);
    ASSERT_EQ(upload("/maps9/first.jpg", first).body, "<ok/>");

    // The second file would take the total beyond 1 MiB.
    const Reply refused = upload("/maps9/second.jpg", binaryData(600 << 10));
    EXPECT_EQ(refused.status, 200);
    EXPECT_EQ(refused.rootName(), "error");
    EXPECT_EQ(refused.errorCode(), 7);
    EXPECT_NE(refused.body.find("message=\"storage quota exceeded\""), std::string::npos) << refused.body;
    // The refused file was not stored.
    EXPECT_EQ(client.post("/designer/upload/exist.php?name=/maps9/second.jpg", {}, devUploadAuth()).body, "<no/>");

    // A body larger than the whole quota is read to its end before the refusal, and
    // the file it would have replaced stays as it was.
    EXPECT_EQ(upload("/maps9/first.jpg", binaryData(3 << 20)).errorCode(), 7);
    EXPECT_TRUE(client.get("/maps9/first.jpg").body == first);

    // Replacing a file frees its bytes: a larger file of the same name fits.
    const std::string larger = binaryData(900 << 10);
    // 921600 bytes replacing the 614400-byte file: the old bytes no longer count, so it fits.
    EXPECT_EQ(upload("/maps9/first.jpg", larger).body, "<ok/>");
    EXPECT_TRUE(client.get("/maps9/first.jpg").body == larger);
    // 921600 + 204800 = 1126400 exceeds 1048576 and is refused; 921600 + 102400 = 1024000 fits.
    EXPECT_EQ(upload("/maps9/small.jpg", binaryData(200 << 10)).errorCode(), 7);
    EXPECT_EQ(upload("/maps9/small.jpg", binaryData(100 << 10)).body, "<ok/>");
}

TEST(UploadHostConfiguration, QuotaNeedsAPositiveNumberOfMebibytes)
{
    // Zero, negative and non-numeric values each keep the server from starting.
    for (const std::string value : {"0", "-1", "lots"}) {
        SCOPED_TRACE(value);
        TempFolder folder;
        DevServerProcess server(folder.path() + "/data", {"--upload-quota-mb", value});
        EXPECT_FALSE(server.started());
    }
}

TEST(UploadHostConfiguration, MissingPasswordFileStopsTheStart)
{
    TempFolder folder;
    DevServerProcess server(folder.path() + "/data", {"--upload-password-file", folder.path() + "/missing"});
    EXPECT_FALSE(server.started());
    // stop() returns non-zero here: the server's exit status, or -1 if there was no process.
    EXPECT_NE(server.stop(), 0);
}

} // namespace
} // namespace devserver::testing

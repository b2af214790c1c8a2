// Uploads to the upload host of the development server on a free loopback port: the
// existence and MD5 checks, files stored and served back unchanged, the progress of
// an upload, stopping it, and the failure texts the host's refusals give.

#include "platform/Deployment.h"
#include "platform/HttpExchange.h"
#include "platform/PgTask.h"
#include "server/ServerSettings.h"
#include "server/UploadReply.h"
#include "server/VelmUpload.h"
#include "support/LoopbackDevServer.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace velm;
using velm::testing::closedLoopbackPort;
using velm::testing::LoopbackDevServer;

namespace {

// The development server's public placeholder credentials of the upload host.
const char *const kUploadUser = "quenlar-dev";
const char *const kUploadPassword = "dev-upload-1";

// Each byte is the low 8 bits of a seeded mt19937 output. The same seed gives the same data, and
// different seeds give different content for the changed-file checks.
QByteArray randomBytes(qsizetype size, unsigned seed)
{
    std::mt19937 random(seed);
    QByteArray data(size, Qt::Uninitialized);
    for (char &c : data)
        c = static_cast<char>(random() & 0xff);
    return data;
}

// Points the upload host of this run at a loopback port.
void useUploadHost(int port, const std::string &user = kUploadUser, const std::string &password = kUploadPassword)
{
    // The whole deployment is replaced, so every field other than the upload host ones is at its
    // default.
    Deployment d;
    d.uploadHost = "127.0.0.1";
    d.uploadPort = port;
    d.uploadUser = user;
    d.uploadPassword = password;
    setDeployment(d);
}

// What a progress object showed: every SetProgress is posted (the clock moves past
// the throttle at each reading), and the test may stop the task from here.
class ProgressRecorder : public TaskNotificationSink {
public:
    ProgressRecorder()
        : progress([this] { return m_now += 1000; })
    {
        // Registers this object, so every notice of progress reaches post().
        progress.setSink(this);
    }
    // Unregisters before the members are destroyed, so a late notice cannot reach a half-destroyed
    // sink.
    ~ProgressRecorder() override { progress.setSink(nullptr); }

    void post(int code) override
    {
        if (code != TaskProgress)
            return;
        // Records the status text and position at each progress notice.
        seen.push_back({progress.statusText(), progress.position()});
        // The stop is requested from inside the notice, so the uploader sees it before it sends
        // the next block.
        if (stopAt >= 0 && progress.position() >= stopAt)
            progress.stop();
    }

    struct Step {
        std::string text;
        int position;
        bool operator==(const Step &) const = default;
    };
    CPgTaskProgress progress;
    std::vector<Step> seen;
    int stopAt = -1;

private:
    // The fake clock's last reading. The constructor's clock adds 1000 to it at each call.
    std::int64_t m_now = 0;
};

// gtest finds this function by argument lookup and uses it to print Steps in failure messages.
void PrintTo(const ProgressRecorder::Step &step, std::ostream *os)
{
    *os << "{\"" << step.text << "\", " << step.position << "}";
}

class Upload : public ::testing::Test {
protected:
    // One server serves the whole suite, so stored files persist between tests. Tests therefore
    // use distinct remote names or check only their own.
    static void SetUpTestSuite() { server = std::make_unique<LoopbackDevServer>(); }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(server->started()) << server->startError();
        ASSERT_TRUE(m_dir.isValid());
        // Each test starts from the placeholder credentials, because some tests change them.
        useUploadHost(server->port());
    }
    void TearDown() override { setDeployment(Deployment{}); }

    std::string writeFile(const QString &name, const QByteArray &data)
    {
        QFile file(m_dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_EQ(file.write(data), data.size());
        return file.fileName().toStdString();
    }

    // The stored file as the host serves it: "/" + the name without its leading "/".
    static HttpResult fetch(const std::string &remoteName, int port = server->port())
    {
        std::string path = remoteName;
        // A remote name with or without a leading "/" maps to the same served path.
        if (!path.empty() && path[0] == '/')
            path.erase(0, 1);
        HttpRequest request;
        request.host = "127.0.0.1";
        request.port = port;
        // Everything but "/" is percent-encoded, so a blank, "%", "+", "&", "=" and UTF-8 text
        // reach the host as part of the path.
        request.target = "/" + QUrl::toPercentEncoding(QString::fromStdString(path), "/").toStdString();
        return HttpExchange::perform(request);
    }

    inline static std::unique_ptr<LoopbackDevServer> server;
    QTemporaryDir m_dir;
};

TEST_F(Upload, ExistsAndValidateAnswerForTheStoredFile)
{
    const std::string local = writeFile("map3.jpg", randomBytes(10000, 3));
    CVelmHttpUpload upload;
    // Before the upload, the file neither exists nor validates.
    EXPECT_FALSE(upload.Exists("/maps9/map3.jpg"));
    EXPECT_FALSE(upload.Validate("/maps9/map3.jpg", local));
    ASSERT_TRUE(upload.Upload("/maps9/map3.jpg", local, "map3")) << upload.errorText();
    EXPECT_TRUE(upload.Exists("/maps9/map3.jpg"));
    EXPECT_FALSE(upload.Exists("/maps9/map4.jpg"));
    EXPECT_TRUE(upload.Validate("/maps9/map3.jpg", local));

    // Port 0 in the deployment means the map server port of the server settings.
    const ServerSettings saved = serverSettings();
    // Port 0 makes the uploader use serverSettings().port instead. The saved settings and the host
    // are restored afterwards.
    Deployment d = deployment();
    d.uploadPort = 0;
    setDeployment(d);
    serverSettings().port = server->port();
    EXPECT_TRUE(upload.Exists("/maps9/map3.jpg"));
    serverSettings() = saved;
    useUploadHost(server->port());

    // A local file that changed no longer matches; a missing one fails without a text.
    writeFile("map3.jpg", randomBytes(10000, 4));
    EXPECT_FALSE(upload.Validate("/maps9/map3.jpg", local));
    EXPECT_EQ(upload.errorText(), "");
    EXPECT_FALSE(upload.Validate("/maps9/map3.jpg", m_dir.filePath("missing.jpg").toStdString()));
    EXPECT_EQ(upload.errorText(), "");
}

TEST_F(Upload, StoredFilesAreServedBackByteForByte)
{
    struct Case {
        std::string remoteName;
        qsizetype size;
    };
    // 100000 bytes is 24 blocks of 4096 plus 1696 bytes. 4097 bytes is one block plus one byte. 0
    // bytes sends an empty file.
    const std::vector<Case> cases = {
        {"/maps9/map12.jpg", 100000},                                // several blocks and a partial one
        {"/maps9/map12.jpg.tiles", 3 * 4096},                        // whole blocks only
        {"maps/data/12_127.0.0.1_20240102030405_20240102030406.velm", 517}, // no leading "/"
        {"/maps9/Val Gardena 100%.jpg", 5000},                       // a blank and a "%"
        {"/maps9/Rosa+Alpina&name=other.jpg", 70},                   // "+", "&" and "=" stay in the name
        {"/maps9/Zürich.thumb.jpg", 4097},
        {"/maps9/empty.ele", 0},
    };
    CVelmHttpUpload upload;
    unsigned seed = 20;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.remoteName);
        const QByteArray data = randomBytes(c.size, ++seed);
        const std::string local = writeFile("local.bin", data);
        ASSERT_TRUE(upload.Upload(c.remoteName, local, c.remoteName)) << upload.errorText();
        EXPECT_TRUE(upload.Exists(c.remoteName));
        EXPECT_TRUE(upload.Validate(c.remoteName, local));
        const HttpResult served = fetch(c.remoteName);
        ASSERT_TRUE(served.ok) << served.error;
        // The whole body is compared, including zero bytes and the exact length.
        EXPECT_TRUE(served.body == data.toStdString()) << "served " << served.body.size() << " bytes";
    }
    EXPECT_FALSE(upload.Exists("/maps9/other.jpg"));
}

TEST_F(Upload, ProgressIsReportedAfterEveryBlockEndingAt100)
{
    // Ten whole blocks and a short one.
    const qsizetype total = 10 * 4096 + 100;
    const std::string local = writeFile("progress.jpg", randomBytes(total, 5));
    ProgressRecorder recorder;
    CVelmHttpUpload upload(&recorder.progress);
    ASSERT_TRUE(upload.Upload("/maps9/progress.jpg", local, "Trail map")) << upload.errorText();

    std::vector<ProgressRecorder::Step> expected;
    for (qsizetype sent = 4096;; sent += 4096) {
        // After each 4096-byte block, the percentage of the total is rounded. For example, 4096 of
        // 41060 bytes is 9.98%, which shows as 10. The last short block brings the total to
        // exactly 100.
        const qsizetype s = std::min(sent, total);
        const int percent = int((s * 100.0 / total) + 0.5);
        // The third argument of Upload is the name shown in the status text.
        expected.push_back({"Sending 'Trail map' ...   " + std::to_string(percent) + "%", percent});
        if (s == total)
            break;
    }
    EXPECT_EQ(recorder.seen, expected);
    EXPECT_EQ(recorder.progress.errorText(), "");
}

TEST_F(Upload, StoppingTheTaskEndsTheUploadAndNothingIsStored)
{
    const std::string local = writeFile("large.tiles", randomBytes(4 << 20, 6));
    ProgressRecorder recorder;
    // The recorder stops the task at the first progress of 30% or more of the 4 MiB file.
    recorder.stopAt = 30;
    CVelmHttpUpload upload(&recorder.progress);
    EXPECT_FALSE(upload.Upload("/maps9/large.tiles", local, "large.tiles"));
    EXPECT_EQ(upload.errorText(), "Stopped");
    EXPECT_EQ(recorder.progress.errorText(), "Stopped");
    ASSERT_FALSE(recorder.seen.empty());
    EXPECT_EQ(recorder.seen.back().position, 30) << "no block is sent after the stop";

    EXPECT_FALSE(upload.Exists("/maps9/large.tiles"));
    // The stopped upload stored nothing, so the host has no such file.
    EXPECT_EQ(fetch("/maps9/large.tiles").status, 404);
}

TEST_F(Upload, RefusedCredentialsGiveTheHttpStatus)
{
    const std::string local = writeFile("secret.jpg", randomBytes(9000, 7));
    struct Case {
        const char *what;
        std::string user;
        std::string password;
    };
    for (const Case &c : {Case{"wrong password", kUploadUser, "not-the-password"},
                          Case{"no password", kUploadUser, ""}, Case{"no credentials", "", ""}}) {
        SCOPED_TRACE(c.what);
        useUploadHost(server->port(), c.user, c.password);
        ProgressRecorder recorder;
        CVelmHttpUpload upload(&recorder.progress);
        EXPECT_FALSE(upload.Upload("/maps9/secret.jpg", local, "secret"));
        // Each refused set of credentials gives the same status text, both in the uploader and in
        // the progress.
        EXPECT_EQ(upload.errorText(), "HTTP Error 401");
        EXPECT_EQ(recorder.progress.errorText(), "HTTP Error 401");
        EXPECT_FALSE(upload.Exists("/maps9/secret.jpg"));
        // Exists is refused too, and it sets the same text.
        EXPECT_EQ(upload.errorText(), "HTTP Error 401");
    }
    useUploadHost(server->port());
    // With the right credentials restored, the file is still absent, because no refused upload
    // stored anything.
    EXPECT_FALSE(CVelmHttpUpload().Exists("/maps9/secret.jpg"));
}

TEST_F(Upload, UnreachableHostFailsWithTheTransportReason)
{
    const std::string local = writeFile("map.jpg", randomBytes(100, 8));
    useUploadHost(closedLoopbackPort());
    ProgressRecorder recorder;
    CVelmHttpUpload upload(&recorder.progress);
    EXPECT_FALSE(upload.Upload("/maps9/map.jpg", local, "map"));
    // The text comes from the transport, so only its presence and its copy in the progress are
    // checked.
    EXPECT_FALSE(upload.errorText().empty());
    EXPECT_EQ(recorder.progress.errorText(), upload.errorText());
}

TEST_F(Upload, MissingLocalFileFailsWithoutAnErrorText)
{
    ProgressRecorder recorder;
    CVelmHttpUpload upload(&recorder.progress);
    EXPECT_FALSE(upload.Upload("/maps9/none.jpg", m_dir.filePath("none.jpg").toStdString(), "none"));
    EXPECT_EQ(upload.errorText(), "");
    EXPECT_EQ(recorder.progress.errorText(), "");
    // A missing local file fails before any block is sent, so no progress is shown.
    EXPECT_TRUE(recorder.seen.empty());
}

TEST(UploadQuota, RefusalBeyondTheQuotaNamesTheCodeAndElement)
{
    QTemporaryDir dir;
    LoopbackDevServer server({"--upload-quota-mb", "1"});
    ASSERT_TRUE(server.started()) << server.startError();
    useUploadHost(server.port());
    const QString path = dir.filePath("big.tiles");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 2 MiB is over the 1 MB quota the server was started with.
    ASSERT_EQ(file.write(randomBytes(2 << 20, 9)), 2 << 20);
    file.close();

    ProgressRecorder recorder;
    CVelmHttpUpload upload(&recorder.progress);
    EXPECT_FALSE(upload.Upload("/maps9/big.tiles", path.toStdString(), "big.tiles"));
    // The text names the code and the element, but not the message attribute.
    EXPECT_EQ(upload.errorText(), "Upload failed, error code:7(error)");
    EXPECT_EQ(recorder.progress.errorText(), "Upload failed, error code:7(error)");
    EXPECT_FALSE(upload.Exists("/maps9/big.tiles"));
    // This plain test has no fixture TearDown, so it restores the default deployment itself.
    setDeployment(Deployment{});
}

TEST(UploadReply, BodiesAreClassified)
{
    struct Case {
        std::string body;
        std::string error;
    };
    // A root element named ok means success, whatever it contains. Any other root gives its code
    // attribute, which may be empty, and its element name. A body that is empty or not well formed
    // is invalid. A document with only a comment has no root element.
    const std::vector<Case> cases = {
        {"<ok/>", ""},
        {"<ok>stored</ok>", ""},
        {"<error code=\"7\" message=\"storage quota exceeded\"/>", "Upload failed, error code:7(error)"},
        {"<refused code=\"12\"/>", "Upload failed, error code:12(refused)"},
        {"<error/>", "Upload failed, error code:(error)"},
        {"", "Upload failed, invalid response"},
        {"stored", "Upload failed, invalid response"},
        {"<ok>", "Upload failed, invalid response"},
        {"<!-- nothing but a comment -->", "Upload failed, root node missing"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(uploadReplyError(c.body), c.error);
    }
}

} // namespace

// The program update check against the development server's update descriptor: the
// version comparison, the once-a-day rule of the tick count, the offer, and the
// installer download that opens only a verified file.

#include "platform/AppSettings.h"
#include "platform/Deployment.h"
#include "server/UpdateCheck.h"
#include "server/VelmDownloadUpdatesTask.h"
#include "support/LoopbackDevServer.h"
#include "support/RecordingPrompt.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

using namespace velm;
using velm::testing::LabelledPrompt;
using velm::testing::closedLoopbackPort;
using velm::testing::LoopbackDevServer;

namespace {

// Replaces the whole deployment with a default one whose web site is the loopback server on
// `port`, so every other deployment field is at its default. checkForUpdate then reads its
// descriptor from that server.
void useWebSite(int port)
{
    Deployment d;
    d.webSite = "http://127.0.0.1:" + std::to_string(port) + "/";
    setDeployment(d);
}

// Settings and data folders of each test of their own.
class UpdateCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        // Stored settings such as the last check tick go to this test's own folder, so tests never
        // see each other's values.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_home.filePath("config"));
        // The descriptor copy and the Updates folder land under this data home, which is where
        // dataFile looks.
        qputenv("XDG_DATA_HOME", m_home.filePath("data").toLocal8Bit());
    }
    // Restores the default deployment so a loopback web site never leaks into later tests.
    void TearDown() override { setDeployment(Deployment{}); }

    // Reads back the tick that checkForUpdate stores through AppSettings.
    static qint64 storedLastCheck() { return AppSettings::lastUpdatesCheck(); }
    // With an empty name this gives the program's data folder itself.
    QString dataFile(const QString &name) const { return m_home.filePath("data/Velm/" + name); }

    // An installer file with `content`, and its SHA-256.
    QString writeInstaller(const QString &name, const QByteArray &content)
    {
        // The file lies in the temporary home, outside the data folder, so a file found under
        // Updates is a downloaded copy and not this one.
        const QString path = m_home.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }
    // The lowercase hex text form, as the descriptor announces it in info.sha256.
    static std::string sha256(const QByteArray &content)
    {
        return QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex().toStdString();
    }

    QTemporaryDir m_home;
};

TEST(UpdateVersions, OnlyALargerLeadingNumberIsNewer)
{
    struct Case {
        const char *latest;
        bool newer;
    };
    // Only the leading decimal number is compared, as a number. "8.10" reads as 8.1, so it is
    // older than 8.4 although it looks like a later release. "8.4.1" stops at 8.4, which is equal
    // and so not newer. A leading blank is skipped. A suffix after the number is ignored. A text
    // with no number, or a negative one, is never newer.
    const Case cases[] = {
        {"8.4", false},   {"8.41", true},  {"8.10", false}, // 8.10 reads as 8.1
        {"8.40", false},  {"8.5", true},   {"9", true},     {"", false},
        {"abc", false},   {"8.5beta", true}, {" 8.5", true}, {"8.4.1", false}, // only the leading number counts
        {"-9", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isNewerVersion(c.latest), c.newer) << '"' << c.latest << '"';
    // Digits after the point are a decimal fraction: 8.10 is 8.1.
    EXPECT_DOUBLE_EQ(leadingVersionNumber("8.10"), 8.1);
}

TEST(UpdateVersions, ACheckIsDueAfterADayOfTicksInUnsignedArithmetic)
{
    struct Case {
        std::uint32_t now, last;
        bool due;
    };
    // The difference is now minus last in 32-bit unsigned arithmetic, and a check is due only when
    // it is strictly greater than 86400000. For example, 500 minus 4294967000 wraps to 796, so the
    // check is not due. 5000 minus 4000000000 wraps to 294972296, so it is due. 86400000 minus
    // 4294967295 wraps to 86400001, so it is due.
    const Case cases[] = {
        {86400000u, 0u, false},            // exactly a day: not yet
        {86400001u, 0u, true},
        {100000000u, 20000000u, false},    // less than a day later
        {5000u, 4000000000u, true},        // the computer restarted: small tick, large difference
        {500u, 4294967000u, false},        // the counter wrapped 796 ms after the last check
        {86400000u, 4294967295u, true},    // wrapped, and more than a day passed
        {0u, 0u, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(updateCheckDue(c.now, c.last), c.due) << c.now << " after " << c.last;
}

TEST(UpdateVersions, OfferTextAndAnswers)
{
    // The version gets ".us" appended. A non-empty message takes its own line between the
    // announcement and the question.
    UpdateInfo info;
    info.latestVersion = "8.5";
    EXPECT_EQ(updateOfferText(info), "New Quenlar Map Designer version 8.5.us is available.\nWould you like to update now?");
    info.message = "Faster tiles";
    EXPECT_EQ(updateOfferText(info),
              "New Quenlar Map Designer version 8.5.us is available.\nFaster tiles\nWould you like to update now?");

    // The start callback counts how often the download would begin. offerUpdate asks the prompt
    // exactly once and calls start only on Yes.
    int started = 0;
    const auto start = [&started](const UpdateInfo &) { ++started; };
    LabelledPrompt no(UserPrompt::Answer::No);
    EXPECT_TRUE(offerUpdate(info, no, start)) << "a newer version is offered whatever the answer";
    EXPECT_EQ(no.texts.size(), 1u);
    EXPECT_EQ(started, 0);
    LabelledPrompt yes(UserPrompt::Answer::Yes);
    EXPECT_TRUE(offerUpdate(info, yes, start));
    EXPECT_EQ(started, 1);
    // For a version that is not newer, offerUpdate returns false without showing any text and
    // without calling start.
    for (const char *notNewer : {"8.4", "8.10", ""}) {
        info.latestVersion = notNewer;
        LabelledPrompt quiet(UserPrompt::Answer::Yes);
        EXPECT_FALSE(offerUpdate(info, quiet, start)) << notNewer;
        EXPECT_TRUE(quiet.texts.empty()) << notNewer;
    }
    EXPECT_EQ(started, 1);
}

TEST(UpdateInstaller, FileNamesAndTrustedAddresses)
{
    struct NameCase {
        const char *url;
        const char *name;
    };
    // The name is the last path segment, with the query and fragment removed and the percent
    // escapes decoded. Characters such as ":" and "|" are dropped, and so is a leading dot, so
    // "../../.bashrc" ends as "bashrc". An empty address, an address ending in "/", or ".." gives
    // the fixed fallback name.
    for (const NameCase &c : {NameCase{"https://h/dl/quenlar_8.5_amd64.deb", "quenlar_8.5_amd64.deb"},
                              NameCase{"https://h/dl/setup.AppImage?token=1#x", "setup.AppImage"},
                              NameCase{"https://h/dl/..%2F..%2F.bashrc", "bashrc"},
                              NameCase{"https://h/a%3Ab%7C.deb", "ab.deb"},
                              NameCase{"https://h/", "QuenlarMapDesigner-update"},
                              NameCase{"", "QuenlarMapDesigner-update"},
                              NameCase{"https://h/..", "QuenlarMapDesigner-update"}})
        EXPECT_EQ(CVelmDownloadUpdatesTask::installerFileName(c.url).toStdString(), c.name) << c.url;

    Deployment d;
    d.webSite = "http://127.0.0.1:8123/";
    setDeployment(d);
    struct TrustCase {
        const char *url;
        bool trusted;
    };
    // https is trusted from any host. Plain http is trusted only when its host and port match the
    // deployment's web site. Other schemes and an empty address are never trusted.
    for (const TrustCase &c : {TrustCase{"https://downloads.example.org/q.deb", true},
                               TrustCase{"http://127.0.0.1:8123/designer/download/q.deb", true},
                               TrustCase{"http://127.0.0.1:8124/designer/download/q.deb", false},
                               TrustCase{"http://127.0.0.2:8123/q.deb", false},
                               TrustCase{"http://downloads.example.org/q.deb", false},
                               TrustCase{"ftp://127.0.0.1:8123/q.deb", false},
                               TrustCase{"file:///tmp/q.deb", false},
                               TrustCase{"", false}})
        EXPECT_EQ(CVelmDownloadUpdatesTask::trustedSource(c.url), c.trusted) << c.url;
    // This plain test has no fixture TearDown, so it restores the default deployment itself.
    setDeployment(Deployment{});
}

TEST_F(UpdateCheck, ReadsTheDescriptorKeepsItsCopyAndStoresTheTick)
{
    LoopbackDevServer server({"--update-version", "8.41", "--update-message", "Faster tiles", "--update-user-url",
                              "https://downloads.example.org/q.deb", "--update-sha256", "00ff"});
    ASSERT_TRUE(server.started()) << server.startError();
    useWebSite(server.port());

    UpdateInfo info;
    // The last argument supplies the tick, so the stored value is known. A successful check stores
    // it and keeps a copy of the descriptor in the data folder.
    ASSERT_TRUE(checkForUpdate(info, {}, [] { return 123456u; }));
    EXPECT_EQ(info.latestVersion, "8.41");
    // "8.0" is not among the server's arguments, so it is the value the development server writes
    // by default.
    EXPECT_EQ(info.serverMinVersion, "8.0");
    EXPECT_EQ(info.userUrl, "https://downloads.example.org/q.deb");
    EXPECT_EQ(info.message, "Faster tiles");
    EXPECT_EQ(info.sha256, "00ff");
    EXPECT_EQ(storedLastCheck(), 123456);
    EXPECT_TRUE(QFile::exists(dataFile("quenlar_update.xml")));
    // The free function reads the same stored tick that AppSettings holds.
    EXPECT_EQ(lastUpdatesCheck(), 123456u);
}

TEST_F(UpdateCheck, FailuresLeaveTheStoredTickAndTheInfo)
{
    // A preset tick that a failed check must not overwrite.
    AppSettings::setLastUpdatesCheck(777);
    UpdateInfo info;
    info.latestVersion = "kept";
    // Nothing listens on this port, so the descriptor cannot be fetched at all.
    useWebSite(closedLoopbackPort());
    EXPECT_FALSE(checkForUpdate(info, {}, [] { return 1u; }));

    // A descriptor that is not XML, one without a "designer" element, and a sound one
    // one byte over the 1 MiB a descriptor may take: none is kept as the local copy.
    LoopbackDevServer server;
    ASSERT_TRUE(server.started()) << server.startError();
    useWebSite(server.port());
    QByteArray tooLong = "<designer latest-version=\"9\"/>";
    // The tag is 30 bytes, so 1048547 blanks follow it, making 1048577 bytes in all. The trailing
    // blanks keep the XML valid, so only the size can refuse it.
    tooLong.append((1 << 20) + 1 - tooLong.size(), ' ');
    const struct {
        const char *what;
        QByteArray text;
    } cases[] = {
        {"not XML", "<designer latest-version=\"9\""},
        {"no designer element", "<update latest-version=\"9\"/>"},
        {"1 MiB + 1 bytes", tooLong},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites the descriptor the server hands out. Truncate keeps a shorter text
        // from keeping the tail of a longer one.
        QFile descriptor(QDir(server.dataFolder()).filePath("update.xml"));
        ASSERT_TRUE(descriptor.open(QIODevice::WriteOnly | QIODevice::Truncate));
        descriptor.write(c.text);
        descriptor.close();
        EXPECT_FALSE(checkForUpdate(info, {}, [] { return 1u; }));
        EXPECT_FALSE(QFile::exists(dataFile("quenlar_update.xml")));
    }
    // Failed checks change neither the caller's info nor the stored tick.
    EXPECT_EQ(info.latestVersion, "kept");
    EXPECT_EQ(storedLastCheck(), 777);
}

TEST_F(UpdateCheck, AutomaticCheckRunsOnlyWhenADayHasPassedAndReportsOnlyNewerVersions)
{
    LoopbackDevServer newer({"--update-version", "8.5"});
    LoopbackDevServer same({"--update-version", "8.4"});
    ASSERT_TRUE(newer.started()) << newer.startError();
    ASSERT_TRUE(same.started()) << same.startError();

    // The real tick is used because the automatic check stores the tick at which it actually ran,
    // as the inequality checks below show.
    const std::uint32_t now = tickCount();
    // The counter is atomic, so reading it after join is well defined even if report runs on the
    // check's own thread.
    std::atomic<int> reported{0};
    std::string reportedVersion;
    const auto report = [&](const UpdateInfo &info) {
        reportedVersion = info.latestVersion;
        ++reported;
    };

    useWebSite(newer.port());
    // A last check 1000 ticks ago is not due: startIfDue returns false and the stored tick stays
    // as it was.
    AppSettings::setLastUpdatesCheck(qint64(now - 1000u));
    {
        AutomaticUpdateCheck check(report);
        EXPECT_FALSE(check.startIfDue(now)) << "checked a second ago";
    }
    EXPECT_EQ(storedLastCheck(), qint64(now - 1000u));

    // One tick beyond the interval makes the check due.
    AppSettings::setLastUpdatesCheck(qint64(now - kUpdateCheckIntervalMs - 1u));
    {
        AutomaticUpdateCheck check(report);
        ASSERT_TRUE(check.startIfDue(now));
        // join waits for the background check, so its info and the report can be read afterwards.
        check.join();
        EXPECT_EQ(check.info().latestVersion, "8.5");
    }
    EXPECT_EQ(reported.load(), 1);
    EXPECT_EQ(reportedVersion, "8.5");
    EXPECT_NE(storedLastCheck(), qint64(now - kUpdateCheckIntervalMs - 1u));

    // The same version: checked and stored, nothing reported.
    useWebSite(same.port());
    AppSettings::setLastUpdatesCheck(0);
    {
        AutomaticUpdateCheck check(report);
        // With a last check of 0, a now of the interval plus 5 gives a difference just over the
        // interval, so the check is due. The server reports 8.4, which is not newer, so report is
        // not called, yet the tick is still stored.
        ASSERT_TRUE(check.startIfDue(kUpdateCheckIntervalMs + 5u));
        check.join();
    }
    EXPECT_EQ(reported.load(), 1);
    EXPECT_NE(storedLastCheck(), 0);
}

// What the download task asked of the desktop.
struct DesktopLog {
    // Paths the task asked the desktop to open.
    std::vector<QString> opened;
    // Pages opened in place of a file, such as the web site after a refusal.
    std::vector<QUrl> pages;
    int closeRequests = 0;
    std::vector<std::string> reported; // texts told after the progress window closed
    // The four callbacks are opening a file, opening a page, asking the window to close, and
    // telling a text after the window closed. They capture this, so the log must outlive the task.
    // Setting openSucceeds to false makes opening the file fail.
    CVelmDownloadUpdatesTask::Desktop hooks(bool openSucceeds = true)
    {
        return {[this, openSucceeds](const QString &path) {
                    opened.push_back(path);
                    return openSucceeds;
                },
                [this](const QUrl &page) {
                    pages.push_back(page);
                    return true;
                },
                [this] { ++closeRequests; },
                [this](const std::string &text) { reported.push_back(text); }};
    }
};

TEST_F(UpdateCheck, VerifiedInstallerIsOpenedAfterTheWindowIsAskedToClose)
{
    const QByteArray content = "installer bytes\n";
    const QString installer = writeInstaller("quenlar-map-designer_8.5_amd64.deb", content);
    LoopbackDevServer server({"--update-version", "8.5", "--update-file", installer});
    ASSERT_TRUE(server.started()) << server.startError();
    useWebSite(server.port());

    UpdateInfo info;
    ASSERT_TRUE(checkForUpdate(info));
    // Without --update-sha256, the server announces the real digest of the file it serves.
    EXPECT_EQ(info.sha256, sha256(content));
    DesktopLog desktop;
    CVelmDownloadUpdatesTask task(info, desktop.hooks());
    EXPECT_EQ(task.title(), "Quenlar Map Designer Update");
    EXPECT_FALSE(task.hasLog());
    // Runs the task to its end on this thread and collects its notices in order.
    const SynchronousTaskRun run = runTaskSynchronously(task);
    EXPECT_EQ(task.progress().errorText(), "");
    ASSERT_TRUE(task.succeeded());
    ASSERT_GE(run.notices.size(), 2u);
    EXPECT_EQ(run.notices.front().code, TaskStarted);
    EXPECT_EQ(run.notices.back().code, TaskFinished);
    // The window is asked to close exactly once, and the file opened is the copy in Updates,
    // holding the installer's exact bytes.
    EXPECT_EQ(desktop.closeRequests, 1);
    ASSERT_EQ(desktop.opened.size(), 1u);
    EXPECT_EQ(desktop.opened[0], dataFile("Updates/quenlar-map-designer_8.5_amd64.deb"));
    QFile got(desktop.opened[0]);
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_EQ(got.readAll(), content);
    EXPECT_TRUE(desktop.pages.empty());

    // The desktop cannot open it: the late text of the task.
    DesktopLog failing;
    // Opening fails here, so the task reports its error text through the late text callback after
    // trying the open once.
    CVelmDownloadUpdatesTask again(info, failing.hooks(false));
    runTaskSynchronously(again);
    EXPECT_EQ(again.progress().errorText(), "Unable to start updater");
    EXPECT_EQ(failing.reported, std::vector<std::string>{"Unable to start updater"});
    EXPECT_EQ(failing.opened.size(), 1u);
}

TEST_F(UpdateCheck, UnverifiedInstallersAreDeletedUnopenedAndTheWebSiteOpensInstead)
{
    const QByteArray content = "installer bytes\n";
    const QString installer = writeInstaller("q.deb", content);
    // A wrong digest, no digest, and the right digest from a host that is not the web site.
    LoopbackDevServer wrong({"--update-version", "8.5", "--update-file", installer, "--update-sha256",
                             std::string(64, 'a').c_str()});
    // "-" makes the server announce no digest at all.
    LoopbackDevServer none({"--update-version", "8.5", "--update-file", installer, "--update-sha256", "-"});
    // This server announces the right digest, but the web site is moved away from it before the
    // download.
    LoopbackDevServer elsewhere({"--update-version", "8.5", "--update-file", installer});
    for (const LoopbackDevServer *s : {&wrong, &none, &elsewhere})
        ASSERT_TRUE(s->started()) << s->startError();
    struct Case {
        const LoopbackDevServer *server;
        int webSitePort; // where the program believes its web site is
        const char *reason;
    };
    const Case cases[] = {
        {&wrong, wrong.port(), "its SHA-256 does not match the announced one"},
        {&none, none.port(), "no SHA-256 was announced for it"},
        {&elsewhere, closedLoopbackPort(), "it did not come from a secure address"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason);
        useWebSite(c.server->port());
        UpdateInfo info;
        ASSERT_TRUE(checkForUpdate(info));
        // The descriptor is read from the case's server first. After that, the web site moves to
        // webSitePort, so trustedSource judges the installer's address against that port.
        useWebSite(c.webSitePort);
        DesktopLog desktop;
        CVelmDownloadUpdatesTask task(info, desktop.hooks());
        runTaskSynchronously(task);
        EXPECT_TRUE(task.refused());
        EXPECT_FALSE(task.succeeded());
        // Each refusal deletes the downloaded file, never asks the window to close, and opens the
        // current web site once instead.
        EXPECT_EQ(task.progress().errorText(), CVelmDownloadUpdatesTask::notVerifiedText(c.reason));
        EXPECT_TRUE(desktop.opened.empty()) << "an unverified file is never opened";
        EXPECT_EQ(desktop.closeRequests, 0);
        EXPECT_FALSE(QFile::exists(dataFile("Updates/q.deb")));
        ASSERT_EQ(desktop.pages.size(), 1u);
        EXPECT_EQ(desktop.pages[0], QUrl("http://127.0.0.1:" + QString::number(c.webSitePort) + "/"));
    }
}

TEST_F(UpdateCheck, DescriptorWithoutInstallerAddressStillOffersAndTheDownloadFails)
{
    // "-" makes the descriptor carry no installer address, and userUrl reads as empty.
    LoopbackDevServer server({"--update-version", "8.41", "--update-user-url", "-"});
    ASSERT_TRUE(server.started()) << server.startError();
    useWebSite(server.port());

    UpdateInfo info;
    ASSERT_TRUE(checkForUpdate(info));
    EXPECT_EQ(info.userUrl, "");
    LabelledPrompt yes(UserPrompt::Answer::Yes);
    std::unique_ptr<CVelmDownloadUpdatesTask> task;
    DesktopLog desktop;
    // offerUpdate still offers, because the version is newer. The task is built inside the start
    // callback, as a caller would build it.
    EXPECT_TRUE(offerUpdate(info, yes, [&](const UpdateInfo &offered) {
        task = std::make_unique<CVelmDownloadUpdatesTask>(offered, desktop.hooks());
    }));
    ASSERT_NE(task, nullptr);
    const SynchronousTaskRun run = runTaskSynchronously(*task);
    ASSERT_GE(run.notices.size(), 2u);
    // The first progress notice is sent before the download fails.
    EXPECT_EQ(run.notices[1].code, TaskProgress);
    EXPECT_EQ(run.notices[1].state.status, "Download in progress");
    EXPECT_EQ(task->progress().errorText(), "Failed to download updates\nUnable to start updater");
    EXPECT_FALSE(task->succeeded());
    EXPECT_TRUE(desktop.opened.empty());
    EXPECT_EQ(desktop.closeRequests, 0);
}

TEST_F(UpdateCheck, InstallersOverTheLargestDownloadAreRefusedAndLeaveNoFile)
{
    LoopbackDevServer server;
    ASSERT_TRUE(server.started()) << server.startError();
    Deployment d;
    d.webSite = server.base() + "/";
    // Downloads larger than 4096 bytes are refused.
    d.largestFileDownloadBytes = 4096;
    setDeployment(d);
    // The server's pattern bytes, with their right digest: only the size can refuse them.
    const auto pattern = [](int n) {
        QByteArray bytes;
        while (bytes.size() < n)
            bytes += "0123456789abcdefghijklmnopqrstuvwxyz\n";
        return bytes.left(n);
    };
    const struct {
        const char *query;
        int bytes;
        bool opened;
    } cases[] = {
        {"n=4096", 4096, true},
        {"n=4097", 4097, false},           // its length announced
        {"n=4097&chunked=1", 4097, false}, // found while it arrives
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        UpdateInfo info;
        info.latestVersion = "8.5";
        info.userUrl = server.base() + "/test/bytes?" + c.query;
        info.sha256 = sha256(pattern(c.bytes));
        DesktopLog desktop;
        CVelmDownloadUpdatesTask task(info, desktop.hooks());
        runTaskSynchronously(task);
        EXPECT_EQ(task.succeeded(), c.opened);
        EXPECT_EQ(desktop.opened.size(), c.opened ? 1u : 0u);
        if (c.opened) {
            // Removes the accepted file so that a later case's check for an empty folder sees only
            // what that case left.
            QDir(dataFile("Updates")).removeRecursively();
            continue;
        }
        EXPECT_EQ(task.progress().errorText(), "Failed to download updates\nUnable to start updater");
        // Hidden files are listed too, so no partial download may stay behind either.
        EXPECT_EQ(QDir(dataFile("Updates")).entryList(QDir::Files | QDir::Hidden), QStringList{});
    }
}

TEST_F(UpdateCheck, AFileWhereTheUpdatesFolderBelongsIsReportedAndLeftAlone)
{
    LoopbackDevServer server({"--update-version", "8.5"});
    ASSERT_TRUE(server.started()) << server.startError();
    useWebSite(server.port());
    // Creates the data folder itself, so that only the Updates name is blocked.
    ASSERT_TRUE(QDir().mkpath(dataFile("")));
    {
        QFile blocking(dataFile("Updates"));
        ASSERT_TRUE(blocking.open(QIODevice::WriteOnly));
        blocking.write("a file named like the folder");
    }
    UpdateInfo info;
    info.latestVersion = "8.5";
    info.userUrl = server.base() + "/test/bytes?n=64";
    info.sha256 = std::string(64, '0');
    DesktopLog desktop;
    CVelmDownloadUpdatesTask task(info, desktop.hooks());
    runTaskSynchronously(task);
    // The task reports three lines and leaves the blocking file's content unchanged.
    EXPECT_EQ(task.progress().errorText(), "Cannot access applications folder\nCannot create the folder '" +
                                               QDir::cleanPath(dataFile("Updates")).toStdString() +
                                               "': a file of that name is in the way\nUnable to start updater");
    EXPECT_TRUE(desktop.opened.empty());
    QFile blocking(dataFile("Updates"));
    ASSERT_TRUE(blocking.open(QIODevice::ReadOnly));
    EXPECT_EQ(blocking.readAll(), "a file named like the folder");
}

TEST_F(UpdateCheck, ServerErrorsFailTheDownloadAndLeaveNoFile)
{
    LoopbackDevServer server;
    ASSERT_TRUE(server.started()) << server.startError();
    useWebSite(server.port());
    UpdateInfo info;
    info.latestVersion = "8.5";
    // A path the server does not have, so the download gets an error reply.
    info.userUrl = server.base() + "/designer/download/missing.deb";
    info.sha256 = std::string(64, '0');
    DesktopLog desktop;
    CVelmDownloadUpdatesTask task(info, desktop.hooks());
    runTaskSynchronously(task);
    EXPECT_EQ(task.progress().errorText(), "Failed to download updates\nUnable to start updater");
    EXPECT_FALSE(QFile::exists(dataFile("Updates/missing.deb")));
    EXPECT_TRUE(desktop.opened.empty());
}

} // namespace

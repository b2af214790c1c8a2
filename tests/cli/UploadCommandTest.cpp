// velm upload as a real process against the development server's upload host, with
// its own deployment file and settings folder.

#include "support/LoopbackDevServer.h"
#include "support/VelmProcess.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using velm::testing::LoopbackDevServer;

namespace {

using velm::testing::VelmRun;

class UploadCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.started()) << server.startError();
        ASSERT_TRUE(m_dir.isValid());
        deploy("dev-upload-1");
    }

    void deploy(const QByteArray &password)
    {
        QFile ini(m_dir.filePath("deployment.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write("[upload]\nhost=127.0.0.1\nport=" + QByteArray::number(server.port()) +
                  "\nuser=quenlar-dev\npassword=" + password + "\n");
    }

    VelmRun velm(const QStringList &arguments) { return velm::testing::runVelmIn(m_dir.path(), arguments); }

    QString writeFile(const QString &name, const QByteArray &data)
    {
        QFile file(m_dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
        return file.fileName();
    }

    LoopbackDevServer server;
    QTemporaryDir m_dir;
};

TEST_F(UploadCommand, StoresTheFileShowingItsProgressAndAnswersExistsAndValidate)
{
    const QByteArray data = QByteArray(20000, 'q') + "end";
    const QString local = writeFile("trail.jpg", data);

    VelmRun r = velm({"upload", "--exists", "/maps9/trail.jpg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "no\n");

    r = velm({"upload", "/maps9/trail.jpg", local});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Sending '/maps9/trail.jpg' ...   ")) << r.err.toStdString();

    r = velm({"upload", "--exists", "/maps9/trail.jpg"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "yes\n");
    r = velm({"upload", "--validate", "/maps9/trail.jpg", local});
    EXPECT_EQ(r.status, 0);
    writeFile("trail.jpg", "changed");
    r = velm({"upload", "--validate", "/maps9/trail.jpg", local});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "no\n");
}

TEST_F(UploadCommand, FailuresEndWithTheReasonAndStatus1)
{
    const QString local = writeFile("map.jpg", "picture");
    deploy("wrong");
    VelmRun r = velm({"upload", "/maps9/map.jpg", local});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("HTTP Error 401")) << r.err.toStdString();

    r = velm({"upload", "/maps9/map.jpg", m_dir.filePath("missing.jpg")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("cannot read")) << r.err.toStdString();

    EXPECT_EQ(velm({"upload", "/maps9/map.jpg"}).status, 2);
    EXPECT_EQ(velm({"upload", "--exists", "--validate", "/maps9/map.jpg", local}).status, 2);
}

} // namespace

// velm publish run as a real process against the development server, with its own
// settings, data folder and deployment file.

#include "support/LoopbackDevServer.h"
#include "support/VelmProcess.h"

#include "model/VelmDoc.h"
#include "platform/Identity.h"
#include "platform/UserPrompt.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

velm::testing::LoopbackDevServer &publishTestServer();

namespace {

class PublishCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        const QByteArray port = QByteArray::number(publishTestServer().port());
        QFile ini(m_dir.filePath("deployment.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write("[server]\nhost=127.0.0.1\nport=" + port + "\ndomain=127.0.0.1\n[web]\nsite=http://127.0.0.1:" +
                  port + "/\n[upload]\nhost=127.0.0.1\nport=" + port + "\nuser=quenlar-dev\npassword=dev-upload-1\n");
        ini.close();
        ASSERT_EQ(velm({"login", "--email", "owner@example.org"}, "pw\n").status, 0);
    }

    using Run = velm::testing::VelmRun;
    Run velm(const QStringList &arguments, const QByteArray &input = {})
    {
        return velm::testing::runVelmIn(m_dir.path(), arguments, input);
    }

    // A map made with "velm new" for a drawn picture, with five points of a linear
    // calibration and, with `fields`, the required name, description and keywords.
    QString makeMap(const QString &name, bool fields)
    {
        QImage picture(500, 400, QImage::Format_RGB32);
        picture.fill(QColor(90, 140, 200));
        const QString picturePath = m_dir.filePath(name + ".jpg");
        EXPECT_TRUE(picture.save(picturePath, "JPEG", 90));
        const QString map = m_dir.filePath(name + ".velm");
        QString points;
        const double xs[] = {30, 470, 250, 40, 460};
        const double ys[] = {30, 40, 200, 370, 360};
        for (int i = 0; i < 5; ++i)
            points += QString("<point x=\"%1\" y=\"%2\" lat=\"%3\" lon=\"%4\" weight=\"1\" use=\"1\"/>")
                          .arg(xs[i])
                          .arg(ys[i])
                          .arg(47.0 - ys[i] * 1e-4, 0, 'f', 6)
                          .arg(8.0 + xs[i] * 1.5e-4, 0, 'f', 6);
        const QString attributes = fields ? QString("name=\"%1\" descr=\"Lifts and runs\" keywords=\"ski\" ").arg(name)
                                          : QString();
        QFile f(map);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QString("<document %1image-file=\"%2.jpg\" server-ver=\"2\">%3</document>")
                    .arg(attributes, name, points)
                    .toUtf8());
        return map;
    }

    QTemporaryDir m_dir;
};

TEST_F(PublishCommand, PublishesEveryMapAndFailsWhenOneCannotBe)
{
    const QString good = makeMap("Cli Peak", true);
    Run first = velm({"publish", good});
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    const QRegularExpression added("velm publish: Map 'Cli Peak' \\(ID:(\\d+)\\) added");
    const QRegularExpressionMatch m = added.match(first.err);
    ASSERT_TRUE(m.hasMatch()) << first.err.toStdString();
    QFile saved(good);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll().contains(("id=\"" + m.captured(1) + "\"").toUtf8()));

    // A map without its required fields fails without a dialog; the other is published.
    const QString bare = makeMap("Cli Bare", false);
    Run both = velm({"publish", "--image", "skip", "--thumb=skip", good, bare});
    EXPECT_EQ(both.status, 1) << both.err.toStdString();
    EXPECT_TRUE(both.err.contains("velm publish: Map name must be specified\nMap description must be specified\n"
                                  "Map keywords must be specified\n"))
        << both.err.toStdString();
    EXPECT_TRUE(both.err.contains("velm publish: Map 'Cli Peak' (ID:" + m.captured(1) + ") updated"))
        << both.err.toStdString();

    Run bad = velm({"publish", "--points", "sometimes", good});
    EXPECT_EQ(bad.status, 2);
    EXPECT_TRUE(bad.err.contains("--points must be auto, force or skip")) << bad.err.toStdString();
}

// Moves the first point of the map document at `path` by `dx` and saves it, as an
// edit in the desktop program does.
void movePoint(const QString &path, double dx)
{
    // The map's creator, logged in as for the velm runs.
    velm::currentIdentity().userId = velm::testing::kFirstUserId;
    velm::CVelmDoc doc;
    struct : velm::SilentPrompt {
        std::string last;
        void warn(const std::string &t) override { last = t; }
    } prompt;
    ASSERT_TRUE(doc.OnOpenDocument(path.toStdString(), prompt)) << prompt.last;
    doc.points().edit(0).x += dx;
    doc.SetModifiedFlag(true);
    ASSERT_TRUE(doc.OnSaveDocument(path.toStdString(), prompt));
}

double firstPointX(const QString &path)
{
    velm::currentIdentity().userId = velm::testing::kFirstUserId;
    velm::CVelmDoc doc;
    velm::SilentPrompt prompt;
    return doc.OnOpenDocument(path.toStdString(), prompt) ? doc.points()[0].x : -1;
}

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST_F(PublishCommand, NewerServerVersionIsNeverSilentlyReplacedOrLost)
{
    const QString map = makeMap("Two Desks", true);
    ASSERT_EQ(velm({"publish", map}).status, 0);
    // A second copy of the document elsewhere publishes a change first.
    ASSERT_TRUE(QDir(m_dir.path()).mkpath("elsewhere"));
    const QString other = m_dir.filePath("elsewhere/Two Desks.velm");
    ASSERT_TRUE(QFile::copy(map, other));
    ASSERT_TRUE(QFile::copy(m_dir.filePath("Two Desks.jpg"), m_dir.filePath("elsewhere/Two Desks.jpg")));
    movePoint(other, 3);
    Run elsewhere = velm({"publish", other});
    ASSERT_EQ(elsewhere.status, 0) << elsewhere.err.toStdString();

    // This copy has a change of its own: nothing is replaced or sent without a choice.
    movePoint(map, -4);
    const QByteArray mine = contents(map);
    Run stopped = velm({"publish", map});
    EXPECT_EQ(stopped.status, 1);
    EXPECT_TRUE(stopped.err.contains("is newer on the server (revision ")) << stopped.err.toStdString();
    EXPECT_FALSE(stopped.err.contains("'undo'")) << stopped.err.toStdString();
    EXPECT_EQ(contents(map), mine);

    EXPECT_EQ(velm({"publish", "--take-server", "--overwrite-server", map}).status, 2);
    Run overwrite = velm({"publish", "--overwrite-server", map});
    ASSERT_EQ(overwrite.status, 0) << overwrite.err.toStdString();
    EXPECT_TRUE(overwrite.err.contains(") updated")) << overwrite.err.toStdString();

    // The other copy now finds this one's points on the server.
    Run taken = velm({"sync", "--take-server", other});
    ASSERT_EQ(taken.status, 0) << taken.err.toStdString();
    EXPECT_EQ(firstPointX(other), firstPointX(map));
}

} // namespace

// velm publish run as a real process against the development server, with its own
// settings, data folder and deployment file.

#include "support/LoopbackDevServer.h"
#include "support/VelmProcess.h"

#include <QColor>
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

} // namespace

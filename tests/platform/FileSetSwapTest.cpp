// Replacing a set of files as one: every state a killed process can leave behind is
// settled into the old set or the new one, and a journal found on disk touches no
// file outside the names it is allowed.

#include "platform/FileSetSwap.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace velm;

namespace {

class FileSetSwapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The old set, the new files beside it, and a file of another map.
        write("map.jpg", "old picture");
        write("map.1.jpg", "old copy 1");
        write("map.2.jpg", "old copy 2");
        write("map.jpg.partial", "new picture");
        write("map.1.jpg.partial", "new copy 1");
        write("other.jpg", "another map");
        m_swap.marker = "new-digest";
        m_swap.replaced = {"map.jpg", "map.1.jpg"};
        m_swap.removed = {"map.2.jpg"};
    }
    std::string path(const std::string &name) const { return m_dir.filePath(QString::fromStdString(name)).toStdString(); }
    void write(const std::string &name, const QByteArray &bytes)
    {
        QFile f(QString::fromStdString(path(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    std::map<std::string, std::string> files() const
    {
        std::map<std::string, std::string> all;
        for (const QString &name : QDir(m_dir.path()).entryList(QDir::Files)) {
            QFile f(m_dir.filePath(name));
            f.open(QIODevice::ReadOnly);
            all[name.toStdString()] = f.readAll().toStdString();
        }
        return all;
    }
    std::string journal() const { return path("map.velm.swap"); }

    QTemporaryDir m_dir;
    FileSetSwap m_swap;
    const std::map<std::string, std::string> m_newSet{
        {"map.jpg", "new picture"}, {"map.1.jpg", "new copy 1"}, {"other.jpg", "another map"}};
};

TEST_F(FileSetSwapTest, JournalNamesOfTheDocument)
{
    EXPECT_EQ(fileSetSwapJournalOf("/m/alps.geomap.velm"), "/m/alps.geomap.velm.swap");
    EXPECT_EQ(fileSetSwapPrefixOf("/m/alps.geomap.velm"), "alps.geomap.");
}

TEST_F(FileSetSwapTest, CarriedOutTheNewSetTakesThePlaceOfTheOld)
{
    std::string error;
    ASSERT_TRUE(writeFileSetSwap(journal(), m_swap, "map.", error)) << error;
    ASSERT_TRUE(carryOutFileSetSwap(journal(), error)) << error;
    EXPECT_EQ(files(), m_newSet);
}

TEST_F(FileSetSwapTest, AKilledProcessIsSettledByTheDocumentsMarker)
{
    std::string error;
    // Killed before the document was saved: the old set stays, the new files go.
    ASSERT_TRUE(writeFileSetSwap(journal(), m_swap, "map.", error)) << error;
    ASSERT_TRUE(settleFileSetSwap(journal(), "old-digest", "map.", error)) << error;
    EXPECT_EQ(files(), (std::map<std::string, std::string>{{"map.jpg", "old picture"},
                                                           {"map.1.jpg", "old copy 1"},
                                                           {"map.2.jpg", "old copy 2"},
                                                           {"other.jpg", "another map"}}));

    // Killed after the save, half-way through the moves: finished at the next open.
    write("map.jpg.partial", "new picture");
    write("map.1.jpg.partial", "new copy 1");
    ASSERT_TRUE(writeFileSetSwap(journal(), m_swap, "map.", error)) << error;
    ASSERT_TRUE(QFile::remove(QString::fromStdString(path("map.jpg"))));
    ASSERT_TRUE(QFile::rename(QString::fromStdString(path("map.jpg.partial")), QString::fromStdString(path("map.jpg"))));
    ASSERT_TRUE(settleFileSetSwap(journal(), "new-digest", "map.", error)) << error;
    EXPECT_EQ(files(), m_newSet);
    // Nothing left to settle.
    EXPECT_TRUE(settleFileSetSwap(journal(), "anything", "map.", error)) << error;
    EXPECT_EQ(files(), m_newSet);
}

TEST_F(FileSetSwapTest, AJournalThatNamesOtherFilesIsNotFollowed)
{
    std::string error;
    FileSetSwap outside = m_swap;
    for (const char *name : {"other.jpg", "../map.jpg", "map.x/../other.jpg", "map."}) {
        SCOPED_TRACE(name);
        outside.removed = {name};
        EXPECT_FALSE(writeFileSetSwap(journal(), outside, "map.", error));
    }
    // Written by somebody else: the same names are refused when settling.
    write("map.velm.swap", "quenlar file set swap 1\nmarker new-digest\nreplace map.jpg\nremove other.jpg\n");
    EXPECT_FALSE(settleFileSetSwap(journal(), "new-digest", "map.", error));
    EXPECT_EQ(files().at("other.jpg"), "another map");
    EXPECT_EQ(files().at("map.jpg"), "old picture");
}

} // namespace

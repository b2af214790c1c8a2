/*
 * Tests the index that maps server map IDs to local document paths and is kept in an XML file
 * named files.xml. Each test uses its own temporary folder: inFolder places the index there, set
 * adds entries, save writes the file, and load reads it back. Document files are created empty
 * because loading keeps only entries whose file exists. A file that does not parse gives an empty
 * index that replaces what was held before. Without a folder, the index lives below the user's
 * data folder.
 */
#include "server/LocalMapIndex.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>

using namespace velm;

namespace {

class LocalMapIndexTest : public ::testing::Test {
protected:
    // Every test needs its own temporary folder.
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    // Creates an (empty) document file and returns its path.
    QString document(const QString &name) const
    {
        // An empty file is enough for load to keep the entry. The path is returned even if the
        // file could not be created; the EXPECT only records the failure.
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        return path;
    }

    QString indexPath() const { return folder.filePath(QStringLiteral("files.xml")); }

    // Opening write-only truncates any earlier index.
    void writeIndex(const std::string &text) const
    {
        QFile file(indexPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), static_cast<qint64>(text.size()));
    }

    std::string readIndex() const
    {
        QFile file(indexPath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll().toStdString();
    }

    // A fresh index of the same folder, loaded as a new run would.
    LocalMapIndex loaded() const
    {
        LocalMapIndex index = LocalMapIndex::inFolder(folder.path());
        index.load();
        return index;
    }

    QTemporaryDir folder;
};

// The exact element text that save is expected to write, used both to build input and to check
// output.
std::string entry(const char *mapId, const QString &path)
{
    return std::string("<file mapid=\"") + mapId + "\" path=\"" + path.toStdString() + "\" />";
}

TEST_F(LocalMapIndexTest, SavesInIdOrderWithoutDeclarationAndLoadsBack)
{
    const QString a = document(QStringLiteral("a.velm"));
    const QString b = document(QStringLiteral("b.velm"));
    const QString c = document(QStringLiteral("c.velm"));
    LocalMapIndex index = LocalMapIndex::inFolder(folder.path());
    // Set in the order 9, 20, 10. The file lists 10, 20, 9 because "10" < "20" < "9" as text.
    index.set(QStringLiteral("9"), c);
    index.set(QStringLiteral("20"), b);
    index.set(QStringLiteral("10"), a);
    ASSERT_TRUE(index.save());

    // IDs are ordered as texts, not as numbers.
    EXPECT_EQ(readIndex(), "<files>\n"
                           "    " + entry("10", a) + "\n"
                           "    " + entry("20", b) + "\n"
                           "    " + entry("9", c) + "\n"
                           "</files>\n");
    // Loading the saved file gives back exactly the entries that were set.
    EXPECT_EQ(loaded().entries(), index.entries());
}

TEST_F(LocalMapIndexTest, Utf8PathRoundTrips)
{
    // Non-ASCII characters in the folder and file names.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("Pistes – été")));
    const QString path = document(QStringLiteral("Pistes – été/carte ⛷.velm"));
    LocalMapIndex index = LocalMapIndex::inFolder(folder.path());
    index.set(QStringLiteral("42"), path);
    ASSERT_TRUE(index.save());

    // The path must appear in the file as raw UTF-8 bytes.
    EXPECT_NE(readIndex().find("Pistes \xE2\x80\x93 \xC3\xA9t\xC3\xA9/carte \xE2\x9B\xB7.velm"), std::string::npos);
    EXPECT_EQ(loaded().pathFor(QStringLiteral("42")), path);
}

TEST_F(LocalMapIndexTest, VanishedDocumentsAndEmptyIdsAreDropped)
{
    const QString kept = document(QStringLiteral("kept.velm"));
    const QString gone = folder.filePath(QStringLiteral("gone.velm"));
    // Only entry 1 survives. Entry 2 names a file never created, the third has an empty ID, and
    // the last element is not a file element.
    writeIndex("<files>" + entry("1", kept) + entry("2", gone) + entry("", kept)
               + "<other mapid=\"3\" path=\"" + kept.toStdString() + "\" /></files>");

    LocalMapIndex index = loaded();
    EXPECT_EQ(index.pathFor(QStringLiteral("1")), kept);
    EXPECT_TRUE(index.pathFor(QStringLiteral("2")).isEmpty());
    EXPECT_EQ(index.entries().size(), 1u);

    // Saving after the load writes no entry for the vanished file.
    ASSERT_TRUE(index.save());
    EXPECT_EQ(readIndex().find("gone.velm"), std::string::npos);
}

TEST_F(LocalMapIndexTest, LaterEntryForTheSameIdWins)
{
    const QString first = document(QStringLiteral("first.velm"));
    const QString second = document(QStringLiteral("second.velm"));
    // Two entries for ID 5: the later one is kept.
    writeIndex("<files>" + entry("5", first) + entry("5", second) + "</files>");
    EXPECT_EQ(loaded().pathFor(QStringLiteral("5")), second);
}

// A file that cannot be trusted as a whole gives no entries at all, even where a
// lenient reader could find a good one, and replaces what the index held.
TEST_F(LocalMapIndexTest, BrokenFileGivesEmptyIndex)
{
    const QString doc = document(QStringLiteral("doc.velm"));
    const std::string good = entry("1", doc);
    const struct {
        const char *what;
        std::string text;
    } cases[] = {
        {"empty file", ""},
        {"not XML", "files mapid=1"},
        {"unclosed root", "<files>" + good},
        {"mismatched end tag", "<files>" + good + "</file>"},
        {"no files element", "<index>" + good + "</index>"},
    };
    for (const auto &c : cases) {
        writeIndex(c.text);
        LocalMapIndex index = LocalMapIndex::inFolder(folder.path());
        // An entry set before load must be gone after it, which shows that a broken file replaces
        // the held entries instead of merging with them.
        index.set(QStringLiteral("7"), doc);
        index.load();
        EXPECT_TRUE(index.entries().empty()) << c.what;
    }
}

TEST_F(LocalMapIndexTest, MissingFileGivesEmptyIndex)
{
    // A folder without files.xml loads as an empty index.
    EXPECT_TRUE(loaded().entries().empty());
}

TEST_F(LocalMapIndexTest, SaveFailureIsReported)
{
    // Built with a direct file path whose folder does not exist. save does not create it, fails,
    // and fills the error text.
    LocalMapIndex index(folder.filePath(QStringLiteral("no such folder/files.xml")));
    index.set(QStringLiteral("1"), document(QStringLiteral("a.velm")));
    QString error;
    EXPECT_FALSE(index.save(&error));
    EXPECT_FALSE(error.isEmpty());
}

// Without a path the index lives in "Velm" below the user's data folder.
TEST_F(LocalMapIndexTest, DefaultLocationFollowsXdgDataHome)
{
    // The previous value, or its absence, is remembered so the variable can be restored to exactly
    // that state.
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    const bool hadPrevious = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", folder.path().toUtf8());

    const QString doc = document(QStringLiteral("doc.velm"));
    // A default-constructed index resolves its file through the user's data folder, which
    // XDG_DATA_HOME sets on Linux.
    LocalMapIndex index;
    index.set(QStringLiteral("8"), doc);
    EXPECT_TRUE(index.save());
    const bool written = QFile::exists(folder.filePath(QStringLiteral("Velm/files.xml")));
    // A second default index must find the same file and read the entry back.
    LocalMapIndex again;
    again.load();
    const QString found = again.pathFor(QStringLiteral("8"));

    // The results are kept in locals so the environment is restored before they are checked.
    if (hadPrevious)
        qputenv("XDG_DATA_HOME", previous);
    else
        qunsetenv("XDG_DATA_HOME");
    EXPECT_TRUE(written);
    EXPECT_EQ(found, doc);
}

} // namespace

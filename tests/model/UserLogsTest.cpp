// Reading the users' position logs, the accuracy filter and the marks of a map.

#include "model/UserLogs.h"
#include "model/VelmDoc.h"

#include "../support/TiePoints.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using velm::GeoBounds;
using velm::UserLogRecord;
using velm::UserLogStore;

void writeText(const QString &path, const std::string &text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.data(), qint64(text.size()));
}

// A store over one log file holding `text`.
struct LogFolder {
    QTemporaryDir dir;
    explicit LogFolder(const std::string &text) { writeText(dir.filePath("a.log"), text); }
};

TEST(UserLogLine, ColumnsAreReadAfterTheirCommas)
{
    UserLogRecord r;
    ASSERT_TRUE(velm::ParseUserLogLine("17,ignored,46.5,7.25,12.5,3", r));
    EXPECT_EQ(r.id, 17);
    EXPECT_DOUBLE_EQ(r.lat, 46.5);
    EXPECT_DOUBLE_EQ(r.lon, 7.25);
    EXPECT_DOUBLE_EQ(r.acc, 12.5);
    EXPECT_DOUBLE_EQ(r.value, 3);
    // Trailing columns and text after a number are ignored; a missing number reads as 0.
    ASSERT_TRUE(velm::ParseUserLogLine("5x,,1.5abc, -2 ,,9,extra", r));
    EXPECT_EQ(r.id, 5);
    EXPECT_DOUBLE_EQ(r.lat, 1.5);
    EXPECT_DOUBLE_EQ(r.lon, -2);
    EXPECT_DOUBLE_EQ(r.acc, 0);
    EXPECT_DOUBLE_EQ(r.value, 9);
    EXPECT_FALSE(velm::ParseUserLogLine("1,2,3,4,5", r)) << "four commas";
    EXPECT_FALSE(velm::ParseUserLogLine("", r));
}

TEST(UserLogStore, CountersAndAccuracyLimit)
{
    const std::string lines = "1,t,90,7,10,0\n"     // latitude 90: not valid
                              "2,t,46,180,10,0\n"   // longitude 180: not valid
                              "3,t,46,7,50,0\n"     // acc 50
                              "4,t,46,7,49.9,0\r\n" // acc 49.9
                              "5,t,-89.9,-179.9,-1,0\n"
                              "6,t,46,7,10\n"       // four commas: skipped, not counted
                              "garbage\n"
                              "7,t,nan,7,1,0\n";    // not a latitude
    struct Case {
        int limit;
        std::vector<int> ids;
    };
    // A negative limit accepts every accuracy; an unreadable latitude is still invalid.
    for (const Case &c : {Case{50, {4, 5}}, Case{-1, {3, 4, 5}}, Case{0, {5}}}) {
        LogFolder folder(lines);
        UserLogStore store(folder.dir.path(), c.limit);
        EXPECT_FALSE(store.loaded());
        std::vector<int> ids;
        for (const UserLogRecord &r : store.records())
            ids.push_back(r.id);
        EXPECT_TRUE(store.loaded());
        EXPECT_EQ(ids, c.ids) << "limit " << c.limit;
        const UserLogStore::Counters n = store.counters();
        EXPECT_EQ(n.lines, 6) << "limit " << c.limit;
        EXPECT_EQ(n.valid, 3) << "limit " << c.limit;
        EXPECT_EQ(n.accepted, long(c.ids.size())) << "limit " << c.limit;
    }
}

TEST(UserLogStore, ReadsEveryFileOfTheFolderOnceAndNotSubfolders)
{
    QTemporaryDir dir;
    writeText(dir.filePath("b.txt"), "2,t,1,1,1,0\n");
    writeText(dir.filePath("a"), "1,t,1,1,1,0");
    ASSERT_TRUE(QDir(dir.path()).mkpath("sub"));
    writeText(dir.filePath("sub/c.log"), "3,t,1,1,1,0\n");
    UserLogStore store(dir.path(), 50);
    ASSERT_EQ(store.records().size(), 2u);
    EXPECT_EQ(store.records()[0].id, 1);
    EXPECT_EQ(store.records()[1].id, 2);
    // Files added later are not read in the same run.
    writeText(dir.filePath("d.log"), "4,t,1,1,1,0\n");
    EXPECT_EQ(store.records().size(), 2u);

    EXPECT_EQ(velm::ListFolderFiles(dir.path(), "*.*", true).size(), 4u);
    EXPECT_EQ(velm::ListFolderFiles(dir.path(), "*.txt"), QStringList{dir.filePath("b.txt")});
    EXPECT_TRUE(velm::ListFolderFiles(dir.filePath("missing")).isEmpty());
}

TEST(UserLogStore, LongLinesAreReadInPiecesAndAMissingFolderGivesNothing)
{
    // A line longer than 1023 characters: its first piece has no five commas, the
    // second piece starts inside the padding and is a line of its own.
    const std::string longLine = "1,t,1,1,1,0" + std::string(1023 - 11, ' ') + "2,t,3,3,3,0\n";
    LogFolder folder(longLine);
    UserLogStore store(folder.dir.path(), 50);
    ASSERT_EQ(store.records().size(), 2u);
    EXPECT_EQ(store.records()[1].id, 2);

    UserLogStore none(QString(), 50);
    EXPECT_TRUE(none.records().empty());
    EXPECT_TRUE(none.loaded());
}

TEST(UserMarks, AreaWidenedByAFifthInSinglePrecisionInclusive)
{
    GeoBounds b;
    b.extend({46.1, 7.3});
    b.extend({46.6, 7.8});
    const float dLat = std::fabs(float(46.6) - float(46.1));
    const float south = float(46.1) - 0.2f * dLat;
    const float north = float(46.6) + 0.2f * dLat;
    const float dLon = std::fabs(float(7.8) - float(7.3));
    const float west = float(7.3) - 0.2f * dLon;
    const float east = float(7.8) + 0.2f * dLon;
    // The single-precision edges differ from the double ones; exactly on the edge is in.
    ASSERT_LT(double(north), 46.7);
    ASSERT_GT(double(west), 7.2);
    struct Case {
        double lat, lon;
        bool in;
    };
    const Case cases[] = {
        {double(south), 7.5, true},
        {double(north), 7.5, true},
        {46.3, double(west), true},
        {46.3, double(east), true},
        {std::nextafter(double(south), -90.0), 7.5, false},
        {std::nextafter(double(north), 90.0), 7.5, false},
        {46.3, std::nextafter(double(west), -180.0), false},
        {46.3, std::nextafter(double(east), 180.0), false},
        {46.3, 7.5, true},
        // Inside the range as computed in double precision, outside the single one.
        {46.7, 7.5, false},
        {46.3, 7.2, false},
    };
    std::vector<UserLogRecord> records;
    for (size_t i = 0; i < std::size(cases); ++i)
        records.push_back({int(i), cases[i].lat, cases[i].lon, 1, 0});
    const std::vector<UserLogRecord> marks = velm::SelectUserMarks(b, records);
    std::vector<int> expected;
    for (size_t i = 0; i < std::size(cases); ++i)
        if (cases[i].in)
            expected.push_back(int(i));
    std::vector<int> got;
    for (const UserLogRecord &m : marks)
        got.push_back(m.id);
    EXPECT_EQ(got, expected);
}

TEST(UserMarks, DocumentBuildsOnceFromItsEnabledPoints)
{
    QTemporaryDir dir;
    writeText(dir.filePath("log"), "1,t,0,0,1,0\n2,t,46.2,7.2,1,0\n3,t,0,0.0001,1,0\n4,t,46.9,7.2,1,0\n");

    // Without enabled points the area is the empty bounds: only 0,0 falls in it.
    {
        UserLogStore store(dir.path(), 50);
        velm::CVelmDoc doc;
        doc.points().add(velm::testing::tiePointAt(10, 10, 46.2, 7.2, 0));
        ASSERT_EQ(doc.UserMarks(store).size(), 1u);
        EXPECT_EQ(doc.UserMarks(store)[0].id, 1);
    }

    UserLogStore store(dir.path(), 50);
    velm::CVelmDoc doc;
    doc.setPictureSize(1000, 1000);
    doc.points().add(velm::testing::tiePointAt(0, 0, 46.3, 7.1));
    doc.points().add(velm::testing::tiePointAt(900, 900, 46.1, 7.3));
    doc.points().add(velm::testing::tiePointAt(500, 500, 60, 20, 0)); // disabled: no part of the area
    EXPECT_FALSE(doc.userMarksBuilt());
    EXPECT_EQ(doc.SummaryLine().find("user marks"), std::string::npos);
    ASSERT_EQ(doc.UserMarks(store).size(), 1u);
    EXPECT_EQ(doc.UserMarks(store)[0].id, 2);
    EXPECT_TRUE(doc.userMarksBuilt());
    EXPECT_NE(doc.SummaryLine().find(", 1 user marks"), std::string::npos) << doc.SummaryLine();
    // Moving the points later does not rebuild the list.
    doc.points().edit(0).lat = 47;
    EXPECT_EQ(doc.UserMarks(store).size(), 1u);
    // A new document starts without marks.
    doc.DeleteContents();
    EXPECT_FALSE(doc.userMarksBuilt());
}

} // namespace

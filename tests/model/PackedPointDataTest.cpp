#include "model/PackedPointData.h"

#include "model/TiePointSet.h"
#include "model/ZipArchive.h"
#include "server/MapInfo.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <fstream>

using namespace velm;

namespace {

constexpr int kUser = 42;
const std::string kSuffix = "Ab1!";

// The points as the packed data holds them.
std::string pointsXml(const TiePointSet &points)
{
    TiXmlDocument doc;
    TiXmlElement root("document");
    points.writeXml(root, true, kUser);
    doc.InsertEndChild(root);
    TiXmlPrinter printer;
    doc.Accept(&printer);
    return printer.CStr();
}

// Points of every kind: read from a file with and without "local", changed after
// loading, and created here.
TiePointSet samplePoints()
{
    TiXmlDocument doc;
    doc.Parse("<document>"
              "<point x=\"10.5\" y=\"20.25\" lon=\"7.5\" lat=\"46.5\" weight=\"2\" use=\"1\" acc=\"3\" userid=\"7\" local=\"1\"/>"
              "<point x=\"300\" y=\"400\" lon=\"7.6\" lat=\"46.4\" use=\"0\" userid=\"8\"/>"
              "<point x=\"5\" y=\"6\" lon=\"-0.1\" lat=\"-33.9\" userid=\"9\"/>"
              "</document>");
    TiePointSet set;
    std::string error;
    EXPECT_TRUE(set.readXml(*doc.RootElement(), kUser, error)) << error;
    set.edit(2).x = 55;
    TiePoint created;
    created.x = 1234.5;
    created.y = 0.125;
    created.lat = 1;
    created.lon = 2;
    set.add(created);
    return set;
}

class PackedPointDataTest : public ::testing::Test {
protected:
    std::string path(const std::string &name) const
    {
        return m_dir.filePath(QString::fromStdString(name)).toStdString();
    }

    // An archive with the given entries, as a foreign or damaged file would be.
    void writeArchive(const std::string &file, const std::vector<std::pair<std::string, std::string>> &entries,
                      const std::string &password)
    {
        ZipWriter writer;
        ASSERT_EQ(writer.create(file, password), ZipResult::Ok);
        for (const auto &[name, data] : entries)
            ASSERT_EQ(writer.add(name, data), ZipResult::Ok);
        ASSERT_EQ(writer.close(), ZipResult::Ok);
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST(PackingPassword, IdentifierIsLocalIdElseIdElseHashCode)
{
    MapInfo info;
    info.hashCode = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(packingPassword(info, kSuffix), "0123456789abcdef0123456789abcdefAb1!");
    info.id = "12345";
    EXPECT_EQ(packingPassword(info, kSuffix), "12345Ab1!");
    info.localId = "Ski Resort";
    EXPECT_EQ(packingPassword(info, kSuffix), "Ski ResortAb1!");
    info.localId = "Schwägalp";
    EXPECT_EQ(packingPassword(info, kSuffix), "Schw\xC3\xA4galpAb1!") << "UTF-8";
}

TEST_F(PackedPointDataTest, RoundTripKeepsEveryPointAsWritten)
{
    const std::string file = path("map.emap");
    const std::string password = "map-1Ab1!";
    const TiePointSet points = samplePoints();
    std::string message;
    ASSERT_TRUE(writePackedPointData(file, password, points, kUser, message)) << message;

    // One encrypted, deflated entry named after the file, holding the printed XML.
    ZipReader reader;
    ASSERT_EQ(reader.open(file, password), ZipResult::Ok);
    ASSERT_EQ(reader.count(), 1);
    ZipEntryInfo info;
    ASSERT_EQ(reader.getEntry(0, info), ZipResult::Ok);
    EXPECT_EQ(info.name, "map.emap.data");
    std::string text;
    ASSERT_EQ(reader.extract(0, text), ZipResult::Ok);
    EXPECT_EQ(text, pointsXml(points));
    EXPECT_LT(info.compressedSize, info.uncompressedSize) << "deflated";
    ZipReader withoutPassword;
    ASSERT_EQ(withoutPassword.open(file), ZipResult::Ok);
    EXPECT_EQ(withoutPassword.extract(0, text), ZipResult::Password);

    TiePointSet back;
    ASSERT_TRUE(readPackedPointData(file, password, back, kUser, message)) << message;
    ASSERT_EQ(back.size(), points.size());
    EXPECT_EQ(pointsXml(back), pointsXml(points));
    EXPECT_EQ(back[1].local, 0) << "absent local stays absent";
    EXPECT_EQ(back[3].local, 1);
}

TEST_F(PackedPointDataTest, BadFilesGiveTheirMessageAndLeaveThePointsAlone)
{
    const std::string file = path("bad.emap");
    const std::string password = "pwAb1!";
    const std::string entry = "bad.emap.data";
    TiXmlDocument broken;
    broken.Parse("<document><point x=\"1\"/>", nullptr, TIXML_ENCODING_UTF8);
    ASSERT_TRUE(broken.Error());

    struct Case {
        const char *label;
        std::vector<std::pair<std::string, std::string>> entries; // none: no file at all
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"missing file", {}, "Error opening archive: Couldn't create/open file"},
        {"two entries", {{entry, "<document/>"}, {"other", "x"}}, "Invalid data storage"},
        {"one empty entry", {{entry, ""}}, "Invalid data storage"},
        {"broken XML", {{entry, "<document><point x=\"1\"/>"}},
         "Cannot load '" + file + "' - " + broken.ErrorDesc()},
        {"other root", {{entry, "<points><point x=\"1\"/></points>"}},
         "Cannot load data from '" + file + "' - file corrupted (root missing)"},
    };
    for (const Case &c : cases) {
        QFile::remove(QString::fromStdString(file));
        if (!c.entries.empty())
            writeArchive(file, c.entries, password);
        TiePointSet points;
        std::string message;
        EXPECT_FALSE(readPackedPointData(file, password, points, kUser, message)) << c.label;
        EXPECT_EQ(message, c.expected) << c.label;
        EXPECT_TRUE(points.empty()) << c.label;
    }

    // An archive without any entry, and a file that is no archive at all.
    {
        ZipWriter writer;
        ASSERT_EQ(writer.create(file, password), ZipResult::Ok);
        ASSERT_EQ(writer.close(), ZipResult::Ok);
    }
    TiePointSet points;
    std::string message;
    EXPECT_FALSE(readPackedPointData(file, password, points, kUser, message));
    EXPECT_EQ(message, "Invalid data storage");
    std::ofstream(file, std::ios::trunc) << "<document/>";
    EXPECT_FALSE(readPackedPointData(file, password, points, kUser, message));
    EXPECT_EQ(message, "Error opening archive: Couldn't create/open file");
}

TEST_F(PackedPointDataTest, PasswordFollowsTheMapsIdentifier)
{
    const std::string file = path("m.emap");
    MapInfo info;
    info.hashCode = "d41d8cd98f00b204e9800998ecf8427e";
    const TiePointSet points = samplePoints();
    std::string message;

    // Without local ID and server ID the picture hash makes the password.
    ASSERT_TRUE(writePackedPointData(file, packingPassword(info, kSuffix), points, kUser, message)) << message;
    TiePointSet back;
    ASSERT_TRUE(readPackedPointData(file, info.hashCode.toStdString() + kSuffix, back, kUser, message)) << message;
    EXPECT_EQ(back.size(), points.size());

    // A file packed under one local ID cannot be read once the local ID changed.
    info.localId = "first";
    ASSERT_TRUE(writePackedPointData(file, packingPassword(info, kSuffix), points, kUser, message)) << message;
    info.localId = "second";
    TiePointSet other;
    EXPECT_FALSE(readPackedPointData(file, packingPassword(info, kSuffix), other, kUser, message));
    EXPECT_EQ(message, "Error extracting archive data: Correct password required");
    EXPECT_TRUE(other.empty());
}

TEST_F(PackedPointDataTest, WriterFailureShowsTheWritersOwnResult)
{
    const std::string file = path("p.emap");
    std::string message;
    ASSERT_TRUE(writePackedPointData(file, "oneAb1!", samplePoints(), kUser, message)) << message;
    TiePointSet points;
    ASSERT_FALSE(readPackedPointData(file, "twoAb1!", points, kUser, message));
    ASSERT_EQ(message, "Error extracting archive data: Correct password required");

    EXPECT_FALSE(writePackedPointData(path("no-such-folder/p.emap"), "oneAb1!", samplePoints(), kUser, message));
    EXPECT_EQ(message, "Error saving archive: Couldn't create/open file");
}

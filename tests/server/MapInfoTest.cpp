/*
 * Tests MapInfo's XML form in both directions, plus the texts and search words derived from its
 * fields. Records are written into a "map" element through writeXml and printed on one line, so
 * whole attribute strings can be compared. Replies are read through readXml into a record the test
 * supplies, so each test can show which fields a reply replaces and which it leaves as they were.
 * fullRecord gives every field a distinct value, so a swapped or dropped field changes the
 * compared text. Further tests cover copyFrom, the category, state, lock, continent and size
 * texts, and the keyword list and filter match built from all of these.
 */
#include "server/MapInfo.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cmath>
#include <limits>
#include <string>

using namespace velm;

namespace {

// The element as one line of text, attributes in the order they were set.
std::string printed(const MapInfo &info, bool localForm)
{
    TiXmlElement e("map");
    // A false return fails the calling test, but the element is still printed, so the failed
    // comparison also shows what was written.
    EXPECT_TRUE(info.writeXml(e, localForm));
    TiXmlPrinter printer;
    // With an empty indent and an empty line break the printer emits the element on a single line.
    // The expected texts below can then be plain literals with one space between attributes.
    printer.SetIndent("");
    printer.SetLineBreak("");
    e.Accept(&printer);
    return printer.Str();
}

// Reads the root element of `xml` into `info`.
MapInfo readFrom(const std::string &xml, MapInfo info = {})
{
    TiXmlDocument doc;
    // The encoding is given explicitly so that multi-byte text, as in Utf8TextRoundTrips, is read
    // back as the same characters.
    doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
    // The XML text goes into the failure message, so a malformed case can be told apart from a
    // field that was read wrongly.
    EXPECT_FALSE(doc.Error()) << xml;
    // With no root element nothing is read, and `info` is returned exactly as it was passed in.
    // readXml works on an existing record, which is why callers can pass fullRecord to see what a
    // reply leaves alone.
    if (const TiXmlElement *root = doc.RootElement())
        info.readXml(*root);
    return info;
}

// Every field set, every optional attribute present, revisions beyond 32 bits and
// all of them different so that a swapped field shows.
MapInfo fullRecord()
{
    MapInfo m;
    m.name = QStringLiteral("Zermatt");
    m.description = QStringLiteral("Glacier paradise");
    m.keywords = QStringLiteral("alps, glacier");
    m.rating = QStringLiteral("4.5");
    m.price = QStringLiteral("free");
    m.pictureUrl = QStringLiteral("http://s/p.jpg");
    m.origUrl = QStringLiteral("http://s/o.jpg");
    m.thumbnailUrl = QStringLiteral("http://s/t.jpg");
    // Thirty-two hex digits, written unchanged as the hashcode attribute in both forms.
    m.hashCode = QStringLiteral("0123456789abcdef0123456789abcdef");
    m.id = QStringLiteral("12");
    m.localId = QStringLiteral("zermatt");
    // A negative number kept as text; it is written as the uid attribute exactly as stored.
    m.upgradeId = QStringLiteral("-7");
    m.webPage = QStringLiteral("https://zermatt.ch");
    m.phone = QStringLiteral("+41 27 966 81 00");
    m.twitter = QStringLiteral("@zermatt");
    m.skiReport = QStringLiteral("https://zermatt.ch/snow");
    // Every revision and stamp lies above 2^32 (about 4.29e9), so storing or parsing any of them
    // in 32 bits would change the printed digits.
    m.revision = 1700000000123;
    m.pointsRevision = 1700000000456;
    m.pointsStamp = 1700000000400;
    m.elevationRevision = 1700000000789;
    m.width = 4000;
    m.height = 3000;
    m.orientation = 6;
    m.pictureSize = 2500000;
    m.tilesSize = 900000;
    m.tileSize = 256;
    // Coordinates are printed with six decimals, so 46.0207 appears as "46.020700" in the expected
    // texts.
    m.latitude = 46.0207;
    m.longitude = 7.7491;
    m.userId = QStringLiteral("77");
    m.creatorId = QStringLiteral("78");
    m.installDateTime = 1600000000000;
    // In the expected texts these three appear as mt="1", state="P" and lp="2".
    m.category = MapCategorySki;
    m.state = MapStatePending;
    m.pointsLock = PointsLockLocked;
    m.tileSource = 3;
    m.gridCellsPerDegree = 3600;
    return m;
}

// Returns the state attribute that writeXml gives for a raw state number, with every other field
// left at its default.
const char *writtenState(int state)
{
    MapInfo m;
    m.state = state;
    TiXmlElement e("map");
    m.writeXml(e, true);
    return e.Attribute("state");
}

// ---- writing -------------------------------------------------------------------

TEST(MapInfoWrite, FullRecordInServerForm)
{
    // In server form, mcid, localid and install_date_time are left out. Apart from those three,
    // this text matches the local form below attribute for attribute.
    EXPECT_EQ(printed(fullRecord(), false),
              "<map name=\"Zermatt\" id=\"12\" descr=\"Glacier paradise\" userid=\"77\""
              " keywords=\"alps, glacier\" price=\"free\" hashcode=\"0123456789abcdef0123456789abcdef\""
              " uid=\"-7\" url=\"http://s/p.jpg\" origurl=\"http://s/o.jpg\" thumburl=\"http://s/t.jpg\""
              " rating=\"4.5\" web=\"https://zermatt.ch\" mph=\"+41 27 966 81 00\" tw=\"@zermatt\""
              " ski=\"https://zermatt.ch/snow\" pointsrev=\"1700000000456\" pts=\"1700000000400\""
              " rev=\"1700000000123\" ele=\"1700000000789\" size=\"2500000\" tzip=\"900000\""
              " sizex=\"4000\" sizey=\"3000\" o=\"6\" lat=\"46.020700\" lon=\"7.749100\" mt=\"1\""
              " lp=\"2\" src=\"3\" tile=\"256\" grid=\"3600\" state=\"P\" />");
}

TEST(MapInfoWrite, FullRecordInLocalForm)
{
    EXPECT_EQ(printed(fullRecord(), true),
              "<map name=\"Zermatt\" id=\"12\" descr=\"Glacier paradise\" userid=\"77\""
              " keywords=\"alps, glacier\" price=\"free\" hashcode=\"0123456789abcdef0123456789abcdef\""
              " mcid=\"78\" localid=\"zermatt\""
              " uid=\"-7\" url=\"http://s/p.jpg\" origurl=\"http://s/o.jpg\" thumburl=\"http://s/t.jpg\""
              " rating=\"4.5\" web=\"https://zermatt.ch\" mph=\"+41 27 966 81 00\" tw=\"@zermatt\""
              " ski=\"https://zermatt.ch/snow\" pointsrev=\"1700000000456\" pts=\"1700000000400\""
              " rev=\"1700000000123\" ele=\"1700000000789\" size=\"2500000\" tzip=\"900000\""
              " sizex=\"4000\" sizey=\"3000\" o=\"6\" lat=\"46.020700\" lon=\"7.749100\" mt=\"1\""
              " lp=\"2\" src=\"3\" tile=\"256\" grid=\"3600\" state=\"P\""
              " install_date_time=\"1600000000000\" />");
}

// An empty record leaves out every optional attribute, except that the server is
// always sent "tw" and "ski".
TEST(MapInfoWrite, EmptyRecordInBothForms)
{
    // In server form, uid, origurl, ele and tzip are absent while empty or zero, yet tw and ski
    // stay. lp is "1" even for a default record, so the default points lock is not 0.
    EXPECT_EQ(printed(MapInfo(), false),
              "<map name=\"\" id=\"\" descr=\"\" userid=\"\" keywords=\"\" price=\"\" hashcode=\"\""
              " url=\"\" thumburl=\"\" rating=\"\" web=\"\" mph=\"\" tw=\"\" ski=\"\""
              " pointsrev=\"0\" pts=\"0\" rev=\"0\" size=\"0\" sizex=\"0\" sizey=\"0\" o=\"0\""
              " lat=\"0.000000\" lon=\"0.000000\" mt=\"0\" lp=\"1\" src=\"0\" tile=\"0\" grid=\"0\""
              " state=\"A\" />");
    // In local form, tw and ski are dropped when empty but mcid is always written. localid and
    // install_date_time do not appear for an empty record.
    EXPECT_EQ(printed(MapInfo(), true),
              "<map name=\"\" id=\"\" descr=\"\" userid=\"\" keywords=\"\" price=\"\" hashcode=\"\""
              " mcid=\"\" url=\"\" thumburl=\"\" rating=\"\" web=\"\" mph=\"\""
              " pointsrev=\"0\" pts=\"0\" rev=\"0\" size=\"0\" sizex=\"0\" sizey=\"0\" o=\"0\""
              " lat=\"0.000000\" lon=\"0.000000\" mt=\"0\" lp=\"1\" src=\"0\" tile=\"0\" grid=\"0\""
              " state=\"A\" />");
}

TEST(MapInfoWrite, StateLetters)
{
    const struct {
        int state;
        const char *letter;
    } cases[] = {{0, "A"}, {1, "P"}, {2, "D"}, {3, "H"}, {7, "H"}, {-1, "H"}};
    for (const auto &c : cases)
        EXPECT_STREQ(writtenState(c.state), c.letter) << "state " << c.state;
}

// ---- reading -------------------------------------------------------------------

TEST(MapInfoRead, LocalFormRoundTripKeepsEveryField)
{
    // The local form carries every field of fullRecord. Reading it into a default record and
    // writing it again must therefore reproduce the text exactly; a field read into the wrong
    // member, or not read at all, would change it.
    const std::string text = printed(fullRecord(), true);
    EXPECT_EQ(printed(readFrom(text), true), text);
}

TEST(MapInfoRead, Utf8TextRoundTrips)
{
    MapInfo m;
    m.name = QStringLiteral("Zermatt – Matterhorn ⛷");
    // The < and > must be escaped when written and come back unescaped when read.
    m.description = QStringLiteral("Gipfel 🏔 & «Hörnli» <4478 m>");
    const std::string text = printed(m, false);
    // Non-ASCII characters must appear as their raw UTF-8 bytes, not as numeric character
    // references.
    EXPECT_NE(text.find("name=\"Zermatt \xE2\x80\x93 Matterhorn \xE2\x9B\xB7\""), std::string::npos) << text;

    const MapInfo back = readFrom(text);
    EXPECT_EQ(back.name, m.name);
    EXPECT_EQ(back.description, m.description);
}

TEST(MapInfoRead, OlderAttributeNamesForIdAndRevision)
{
    // The older revision name goes through the same 64-bit parse as rev, so a value above 32 bits
    // survives.
    const MapInfo old = readFrom("<map mapid=\"42\" maprev=\"5000000000\" />");
    EXPECT_EQ(old.id, QStringLiteral("42"));
    EXPECT_EQ(old.revision, 5000000000);

    // When both names are present, the newer id and rev win.
    const MapInfo both = readFrom("<map id=\"1\" mapid=\"2\" rev=\"3\" maprev=\"4\" />");
    EXPECT_EQ(both.id, QStringLiteral("1"));
    EXPECT_EQ(both.revision, 3);

    // "null" is no value, so the older name is looked at.
    const MapInfo nulls = readFrom("<map id=\"null\" mapid=\"5\" rev=\"\" maprev=\"6\" />");
    EXPECT_EQ(nulls.id, QStringLiteral("5"));
    // An empty rev also counts as no value, so maprev's 6 is taken.
    EXPECT_EQ(nulls.revision, 6);
}

TEST(MapInfoRead, RevisionsAndStamps)
{
    // Traced cases: an absent or unparseable attribute gives 0, and digits are read from the start
    // ("123abc" gives 123). A negative value gives 0, and an overflow saturates at the qint64
    // maximum. A negative pts takes the points revision as read, so pointsrev="-5" with pts="-1"
    // gives 0 for both. A huge negative pts counts as negative too, and takes pointsrev's 7.
    const struct {
        const char *attributes;
        qint64 pointsRevision, pointsStamp, revision, elevationRevision, installDateTime;
    } cases[] = {
        {"pointsrev=\"900\"", 900, 0, 0, 0, 0},
        {"pointsrev=\"900\" pts=\"-1\"", 900, 900, 0, 0, 0},
        {"pointsrev=\"-5\" pts=\"-1\"", 0, 0, 0, 0, 0},
        {"pts=\"800\" rev=\"-3\" ele=\"-1\" install_date_time=\"-9\"", 0, 800, 0, 0, 0},
        {"rev=\"123abc\" ele=\"1\" install_date_time=\"77\"", 0, 0, 123, 1, 77},
        {"rev=\"abc\" pts=\"x5\"", 0, 0, 0, 0, 0},
        {"rev=\"4102444800000\"", 0, 0, 4102444800000, 0, 0},
        {"rev=\"99999999999999999999\"", 0, 0, std::numeric_limits<qint64>::max(), 0, 0},
        {"pts=\"-99999999999999999999\" pointsrev=\"7\"", 7, 7, 0, 0, 0},
    };
    for (const auto &c : cases) {
        // Start from a record whose stamps are all set: reading replaces them all.
        const MapInfo m = readFrom(std::string("<map ") + c.attributes + " />", fullRecord());
        EXPECT_EQ(m.pointsRevision, c.pointsRevision) << c.attributes;
        EXPECT_EQ(m.pointsStamp, c.pointsStamp) << c.attributes;
        EXPECT_EQ(m.revision, c.revision) << c.attributes;
        EXPECT_EQ(m.elevationRevision, c.elevationRevision) << c.attributes;
        EXPECT_EQ(m.installDateTime, c.installDateTime) << c.attributes;
    }
}

TEST(MapInfoRead, NullIsEmptyExceptForTheName)
{
    const MapInfo m = readFrom("<map name=\"null\" descr=\"null\" keywords=\"NULL\" url=\"null\""
                               " tw=\"null\" userid=\"null\" />");
    // The name is the one text field in which "null" stays as the literal word.
    EXPECT_EQ(m.name, QStringLiteral("null"));
    EXPECT_TRUE(m.description.isEmpty());
    // Only lower-case null is turned into empty text.
    EXPECT_EQ(m.keywords, QStringLiteral("NULL"));
    EXPECT_TRUE(m.pictureUrl.isEmpty());
    EXPECT_TRUE(m.twitter.isEmpty());
    EXPECT_TRUE(m.userId.isEmpty());
}

// Texts are replaced even by nothing, except the three a reply may leave out; 32-bit
// and floating-point fields keep their value unless a number comes.
TEST(MapInfoRead, WhatAnAbsentAttributeDoes)
{
    const MapInfo before = fullRecord();
    // An empty origurl and a null localid count as absent, so both keep their earlier values. uid
    // keeps its value because it is not sent at all.
    const MapInfo m = readFrom("<map origurl=\"\" localid=\"null\" />", before);
    EXPECT_TRUE(m.name.isEmpty());
    EXPECT_TRUE(m.description.isEmpty());
    EXPECT_TRUE(m.id.isEmpty());
    EXPECT_TRUE(m.creatorId.isEmpty());
    EXPECT_TRUE(m.skiReport.isEmpty());
    EXPECT_EQ(m.origUrl, before.origUrl);
    EXPECT_EQ(m.localId, before.localId);
    EXPECT_EQ(m.upgradeId, before.upgradeId);
    EXPECT_EQ(m.pictureSize, before.pictureSize);
    EXPECT_EQ(m.tilesSize, before.tilesSize);
    EXPECT_EQ(m.width, before.width);
    EXPECT_EQ(m.height, before.height);
    EXPECT_EQ(m.orientation, before.orientation);
    EXPECT_EQ(m.latitude, before.latitude);
    EXPECT_EQ(m.longitude, before.longitude);
    EXPECT_EQ(m.category, before.category);
    EXPECT_EQ(m.pointsLock, before.pointsLock);
    EXPECT_EQ(m.tileSource, before.tileSource);
    EXPECT_EQ(m.tileSize, before.tileSize);
    EXPECT_EQ(m.gridCellsPerDegree, before.gridCellsPerDegree);
    // A missing state attribute resets the state to active instead of keeping fullRecord's
    // pending.
    EXPECT_EQ(m.state, MapStateActive);

    // When given real values, the three kept texts are replaced like any other field.
    const MapInfo replaced = readFrom("<map origurl=\"o2\" localid=\"l2\" uid=\"u2\" />", before);
    EXPECT_EQ(replaced.origUrl, QStringLiteral("o2"));
    EXPECT_EQ(replaced.localId, QStringLiteral("l2"));
    EXPECT_EQ(replaced.upgradeId, QStringLiteral("u2"));
}

TEST(MapInfoRead, NumbersAreReadFromTheStartOfTheText)
{
    const MapInfo before = fullRecord();
    // Numbers are read from leading digits: "12px" gives 12, and "46.5N" gives 46.5. "abc" and an
    // empty o keep the old value. "-2" is stored without any range check.
    const MapInfo m = readFrom("<map sizex=\"12px\" sizey=\"abc\" o=\"\" lat=\"46.5N\" lon=\"nan\""
                               " mt=\"-2\" grid=\"99999999999\" />",
                               before);
    EXPECT_EQ(m.width, 12);
    EXPECT_EQ(m.height, before.height);
    EXPECT_EQ(m.orientation, before.orientation);
    EXPECT_EQ(m.latitude, 46.5);
    // "nan" is not taken as a number, so the longitude keeps its old value.
    EXPECT_EQ(m.longitude, before.longitude);
    EXPECT_EQ(m.category, -2);
    // 99999999999 does not fit in 32 bits, so the old grid value stays rather than a wrapped one.
    EXPECT_EQ(m.gridCellsPerDegree, before.gridCellsPerDegree);
}

TEST(MapInfoRead, StateByFirstLetter)
{
    const struct {
        const char *element;
        int state;
    } cases[] = {
        {"<map state=\"A\" />", MapStateActive},
        {"<map state=\"P\" />", MapStatePending},
        {"<map state=\"D\" />", MapStateDeleted},
        {"<map state=\"H\" />", MapStateHold},
        {"<map state=\"Hold\" />", MapStateHold},
        {"<map state=\"X\" />", MapStateActive},
        {"<map state=\"d\" />", MapStateActive},
        {"<map state=\"\" />", MapStateActive},
        {"<map />", MapStateActive},
    };
    // Each case starts from a deleted record, so every case proves that reading sets the state;
    // none may leave it at deleted.
    MapInfo deleted;
    deleted.state = MapStateDeleted;
    for (const auto &c : cases)
        EXPECT_EQ(readFrom(c.element, deleted).state, c.state) << c.element;
}

// ---- copying -------------------------------------------------------------------

TEST(MapInfoCopy, KeepsOwnRevisionsAndOrigUrl)
{
    const MapInfo source = fullRecord();
    MapInfo target;
    target.revision = 1;
    target.pointsRevision = 2;
    target.origUrl = QStringLiteral("mine");
    target.name = QStringLiteral("Old name");
    // The list is built now from the old name. The checks after copyFrom show that the copy makes
    // it rebuild from the copied fields.
    ASSERT_TRUE(target.keywordList().contains(QStringLiteral("Old")));

    // copyFrom takes every field of the source except revision, pointsRevision and origUrl, which
    // stay the target's.
    target.copyFrom(source);
    EXPECT_EQ(target.revision, 1);
    EXPECT_EQ(target.pointsRevision, 2);
    EXPECT_EQ(target.origUrl, QStringLiteral("mine"));
    EXPECT_FALSE(target.keywordList().contains(QStringLiteral("Old")));
    EXPECT_TRUE(target.keywordList().contains(QStringLiteral("Zermatt")));

    // Everything else is the source's, which the local form shows field by field.
    target.revision = source.revision;
    // Once the three kept fields are made equal, any other field that copyFrom missed would make
    // the two local forms differ.
    target.pointsRevision = source.pointsRevision;
    target.origUrl = source.origUrl;
    EXPECT_EQ(printed(target, true), printed(source, true));
}

// ---- display -------------------------------------------------------------------

TEST(MapInfoText, CategoryStateAndLock)
{
    const struct {
        int value;
        const char *category, *state, *lock;
    } cases[] = {
        {-1, "Undefined", "??", "??"},
        {0, "Other", "Active", "unlocked"},
        {1, "Ski", "Pending", "on hold"},
        {2, "Campus", "Deleted", "locked"},
        {3, "Park", "Hold", "??"},
        {4, "City", "??", "??"},
        {5, "Undefined", "??", "??"},
    };
    for (const auto &c : cases) {
        MapInfo m;
        // The chained assignment stores c.value in all three fields.
        m.category = m.state = m.pointsLock = c.value;
        EXPECT_EQ(m.categoryText(), QString::fromLatin1(c.category)) << c.value;
        EXPECT_EQ(m.stateText(), QString::fromLatin1(c.state)) << c.value;
        EXPECT_EQ(m.lockText(), QString::fromLatin1(c.lock)) << c.value;
    }
}

TEST(MapInfoText, Continents)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double latitude, longitude;
        const char *continent;
    } cases[] = {
        {40, 10, "Europe"},
        {40, 100, "Asia"},
        {-20, 0, "unknown continent"},
        {36, -15, "Europe"},     // corners belong to the box
        {90, 60, "Europe"},
        {35.9, 10, "unknown continent"},
        {50, 59, "Europe"},      // Europe is tested before Asia
        {40, -100, "North America"},
        {20, -160, "North America"},
        {-30, -60, "South America"},
        {-58, -90, "South America"},
        {-25, 135, "Australia"},
        {-8, 180, "Australia"},
        {10, 100, "Asia"},
        {0, 142, "Asia"},
        {0, 0, "unknown continent"},
        {nan, 10, "unknown continent"},
        {40, nan, "unknown continent"},
    };
    for (const auto &c : cases) {
        MapInfo m;
        m.latitude = c.latitude;
        m.longitude = c.longitude;
        EXPECT_EQ(m.continentText(), QString::fromLatin1(c.continent)) << c.latitude << ", " << c.longitude;
    }
}

TEST(MapInfoText, Sizes)
{
    const struct {
        int pictureSize, tilesSize, tileSize;
        const char *text;
    } cases[] = {
        {0, 0, 0, "0.00 MB (image), tile:0"},
        {1572864, 0, 256, "1.50 MB (image), tile:256"},
        {1048576, 3145728, 256, "1.00 MB (image), 3.00 MB (tiles), tile:256"},
        {5000, 0, 0, "0.00 MB (image), tile:0"},
        {0, 10000, 0, "0.00 MB (image), 0.01 MB (tiles), tile:0"},
    };
    for (const auto &c : cases) {
        MapInfo m;
        m.pictureSize = c.pictureSize;
        m.tilesSize = c.tilesSize;
        m.tileSize = c.tileSize;
        EXPECT_EQ(m.sizeText(), QString::fromLatin1(c.text)) << c.text;
    }
}

// ---- search words and filter ---------------------------------------------------

TEST(MapInfoFilter, KeywordListInOrder)
{
    MapInfo m;
    m.name = QStringLiteral("Val d'Isère,Tignes");
    m.description = QStringLiteral(" big  resort ");
    m.keywords = QStringLiteral("alps,,snow, ");
    m.category = MapCategorySki;
    m.latitude = 40;
    m.longitude = -100;
    m.elevationRevision = 1;
    // The order is name words, description words and keywords, then the state, the category, the
    // continent's words, and "elevation" when elevationRevision is set. Commas and runs of spaces
    // split words, empty pieces are dropped, and an apostrophe stays inside a word.
    const QStringList expected = {
        QStringLiteral("Val"), QStringLiteral("d'Isère"), QStringLiteral("Tignes"),
        QStringLiteral("big"), QStringLiteral("resort"), QStringLiteral("alps"),
        QStringLiteral("snow"), QStringLiteral("Active"), QStringLiteral("Ski"),
        QStringLiteral("North"), QStringLiteral("America"), QStringLiteral("elevation"),
    };
    EXPECT_EQ(m.keywordList(), expected);
}

TEST(MapInfoFilter, KeywordListFollowsReadingAndInvalidation)
{
    MapInfo m;
    m.name = QStringLiteral("First");
    ASSERT_TRUE(m.keywordList().contains(QStringLiteral("First")));

    TiXmlElement e("map");
    e.SetAttribute("name", "Second");
    // readXml discards the list built before, so the new name shows without an explicit
    // invalidation.
    m.readXml(e);
    EXPECT_TRUE(m.keywordList().contains(QStringLiteral("Second")));
    EXPECT_FALSE(m.keywordList().contains(QStringLiteral("First")));

    m.name = QStringLiteral("Third");
    // After assigning a field directly, the test calls invalidateKeywords before it expects the
    // new word in the list.
    m.invalidateKeywords();
    EXPECT_TRUE(m.keywordList().contains(QStringLiteral("Third")));
}

TEST(MapInfoFilter, MatchWord)
{
    MapInfo m;
    m.name = QStringLiteral("Zermatt Matterhorn");
    m.id = QStringLiteral("12");
    m.userId = QStringLiteral("77");
    m.keywords = QStringLiteral("Glacier");
    m.category = MapCategorySki;
    m.latitude = 46;
    m.longitude = 7.7;

    const struct {
        const char *word;
        bool matches;
    } cases[] = {
        {"zer", true},                         // name prefix, any case
        {"ZERMATT MATTERHORN", true},
        {"Zermatt Matterhorn Paradise", false}, // longer than the name
        {"matt", false},                       // inside a word is no match
        {"matterhorn", true},                  // a word of the name
        {"12", true},                          // the map ID
        {"1", false},
        {"123", false},
        {"77", true},                          // the user ID
        {"ski", true},                         // the category
        {"glacier", true},                     // a keyword
        {"europe", true},                      // the continent
        {"active", true},                      // the state
        {"elevation", false},                  // no elevation data
    };
    for (const auto &c : cases)
        EXPECT_EQ(m.matchesFilter(QString::fromUtf8(c.word)), c.matches) << c.word;
}

TEST(MapInfoFilter, IdsMatchOnlyWhole)
{
    MapInfo byId;
    byId.name = QStringLiteral("Campus");
    byId.id = QStringLiteral("123");
    // Because the ID must be matched whole, "12" does not match an id of "123", although it is a
    // prefix of it.
    EXPECT_FALSE(byId.matchesFilter(QStringLiteral("12")));

    MapInfo byCreator;
    byCreator.name = QStringLiteral("Campus");
    byCreator.creatorId = QStringLiteral("12");
    // The creator ID is matched exactly too, so "12" matches here.
    EXPECT_TRUE(byCreator.matchesFilter(QStringLiteral("12")));
}

} // namespace

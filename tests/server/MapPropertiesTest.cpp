/*
 * Tests the helpers behind map property editing and the web lookups that go with it. A MapInfo is
 * turned into a MapPropertiesEdit of list indexes and texts, then applied back under checks that
 * either refuse the edit with a message or change the record. The stored grid value is mapped to
 * and from list entries. Other helpers pull a ski-report address, a Twitter user, a place-search
 * area and a phone calling code out of literal page texts and tables given by the tests.
 */
#include "server/MapProperties.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <cmath>

using namespace velm;

namespace {

// The category, the state and a grid value the lists offer, so an untouched edit must map every
// field to a list entry and back unchanged.
MapInfo filledInfo()
{
    MapInfo m;
    // A non-ASCII name, which must survive the edit round trip as it is.
    m.name = "Verbier 4 Vall\u00e9es";
    m.description = "Winter trail map";
    m.keywords = "ski, alps";
    m.webPage = "http://example.test/";
    m.phone = "+41 27 775 25 11";
    m.twitter = "verbier";
    m.skiReport = "http://m.example.test/valais/verbier/skireport.html";
    m.category = MapCategorySki;
    m.state = MapStateHold;
    m.gridCellsPerDegree = 2400;
    return m;
}

} // namespace

TEST(MapPropertiesTest, GridItemsMapEveryStoredValue)
{
    ASSERT_EQ(gridItems(), (QStringList{"1/7200 (~15 meters)", "1/3600 (~30 meters)", "1/2400 (~60 meters)",
                                        "1/1200 (~90 meters)", "No grid"}));
    const struct {
        int stored;
        int index;
        int back;
    } cases[] = {{7200, 0, 7200}, {3600, 1, 3600}, {2400, 2, 2400}, {1200, 3, 1200},
                 {0, 4, 0},       {1800, 4, 0},    {-3600, 4, 0},   {72000, 4, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(gridItemIndex(c.stored), c.index) << c.stored;
        EXPECT_EQ(gridItemValue(gridItemIndex(c.stored)), c.back) << c.stored;
    }
    // An index outside the list also yields 0.
    EXPECT_EQ(gridItemValue(-1), 0);
}

TEST(MapPropertiesTest, UneditedRecordComesBackUnchanged)
{
    const MapInfo original = filledInfo();
    MapInfo info = original;
    QString message;
    // Applying the edit built from the record must leave every field as it was, which shows that
    // editFromInfo and applyMapPropertiesEdit are inverse for listed values.
    ASSERT_TRUE(applyMapPropertiesEdit(editFromInfo(info), info, message)) << message.toStdString();
    EXPECT_EQ(info.name, original.name);
    EXPECT_EQ(info.description, original.description);
    EXPECT_EQ(info.keywords, original.keywords);
    EXPECT_EQ(info.webPage, original.webPage);
    EXPECT_EQ(info.phone, original.phone);
    EXPECT_EQ(info.twitter, original.twitter);
    EXPECT_EQ(info.skiReport, original.skiReport);
    EXPECT_EQ(info.category, original.category);
    EXPECT_EQ(info.state, original.state);
    EXPECT_EQ(info.gridCellsPerDegree, original.gridCellsPerDegree);
}

TEST(MapPropertiesTest, ValuesTheListsDoNotOffer)
{
    MapInfo city = filledInfo();
    city.category = MapCategoryCity;
    // Cleared because a City map that keeps a ski report is refused, as ChecksOnConfirm shows.
    city.skiReport.clear();
    city.state = 9;
    city.gridCellsPerDegree = 1800;
    const MapPropertiesEdit e = editFromInfo(city);
    // City and state 9 have no list entries, so both indexes are -1. Applying -1 keeps the stored
    // value instead of writing -1.
    EXPECT_EQ(e.categoryIndex, -1);
    EXPECT_EQ(e.stateIndex, -1);
    EXPECT_EQ(e.gridIndex, 4);
    QString message;
    ASSERT_TRUE(applyMapPropertiesEdit(e, city, message));
    EXPECT_EQ(city.category, MapCategoryCity); // kept, still a valid category
    EXPECT_EQ(city.state, 9);                  // kept as stored
    EXPECT_EQ(city.gridCellsPerDegree, 0);     // "No grid" stores 0
}

TEST(MapPropertiesTest, ChecksOnConfirm)
{
    const struct {
        const char *name;
        const char *skiReport;
        int categoryIndex;
        const char *message;
    } cases[] = {
        {"", "", 0, "Map name must be specified"},
        {"", "http://ski/skireport.html", 3, "Map name must be specified"}, // the name is checked first
        {"Park", "http://ski/skireport.html", 3, "Ski conditions page present, map not ski type"},
        {"Other", "x", 0, "Ski conditions page present, map not ski type"},
        {"Campus", "x", 2, "Ski conditions page present, map not ski type"},
        {"Ski", "http://ski/skireport.html", 1, ""},
        {"Park without report", "", 3, ""},
    };
    for (const auto &c : cases) {
        const MapInfo before = filledInfo();
        MapInfo info = before;
        MapPropertiesEdit e = editFromInfo(info);
        e.name = c.name;
        e.skiReport = c.skiReport;
        e.categoryIndex = c.categoryIndex;
        e.description = "changed";
        QString message;
        const bool ok = applyMapPropertiesEdit(e, info, message);
        EXPECT_EQ(message, QString(c.message)) << c.name;
        // Success and an empty message always come together.
        EXPECT_EQ(ok, message.isEmpty()) << c.name;
        // A refused edit changes nothing.
        EXPECT_EQ(info.description, ok ? QString("changed") : before.description) << c.name;
        EXPECT_EQ(info.category, ok ? c.categoryIndex : before.category) << c.name;
    }
    // A City map (nothing chosen in the list) is not of ski type either.
    MapInfo city = filledInfo();
    city.category = MapCategoryCity;
    QString message;
    EXPECT_FALSE(applyMapPropertiesEdit(editFromInfo(city), city, message));
    EXPECT_EQ(message, "Ski conditions page present, map not ski type");
}

TEST(MapPropertiesTest, TwitterUserFromPageLines)
{
    const struct {
        const char *line;
        const char *user;
    } cases[] = {
        {R"(<a href="https://twitter.com/share" class="twitter-share-button">Tweet</a>)", ""},
        {R"(<a href="http://twitter.com/#!/AlpenhofVerbier/" target="_blank">)", "AlpenhofVerbier"},
        {R"(<a href="https://twitter.com/BergbahnenLive">@BergbahnenLive</a>)", "BergbahnenLive"},
        {R"(<a href="https://twitter.com/lakeside_cabins//">)", "lakeside_cabins"},
        {R"(<a href="https://twitter.com/search?q=lakeside">)", ""},
        {R"(<a href="https://twitter.com/intent/tweet?text=x">)", ""},
        {R"(<script src="https://platform.twitter.com/widgets.js"></script>)", ""},
        {R"(<a href="https://twitter.com/">)", ""},
        {R"(<p>no link here</p>)", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(twitterUserFromLine(QString::fromUtf8(c.line)), QString::fromUtf8(c.user)) << c.line;

    const QByteArray page = "<a href=\"https://twitter.com/share\">Tweet</a>\r\n"
                            "<a href=\"http://twitter.com/#!/First/\">\r\n"
                            "<a href=\"https://twitter.com/Second\">\r\n";
    // Lines are tried in order and the first one giving a user wins, so Second is never reached.
    EXPECT_EQ(twitterUserFromPage(page), "First");
    EXPECT_EQ(twitterUserFromPage("<html><body>nothing</body></html>"), "");
}

TEST(MapPropertiesTest, SkiResortQueryFromMapName)
{
    const struct {
        const char *name;
        const char *query;
    } cases[] = {
        {"Zermatt", "Zermatt"},
        {"Verbier 4 Vallees", "Verbier++Vallees"},
        {"  Vail, Colorado - 2011  ", "Vail++Colorado"},
        {"Breckenridge OpenPisteMap", "Breckenridge"},
        {"Zermatt backside/OSM/Osmarender", "Zermatt"},
        {"St. Moritz/Corviglia", "St.+Moritz+Corviglia"},
        {"S\u00f6lden & Obergurgl", "S%C3%B6lden+%26+Obergurgl"},
        {"2010-2011", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(skiResortQuery(QString::fromUtf8(c.name)), QByteArray(c.query)) << c.name;
}

TEST(MapPropertiesTest, SkiReportFromReplies)
{
    const QString mobile = "http://m.ski.test";
    const QString desktop = "http://www.ski.test";
    const QByteArray direct = "<ul class=\"results\">\n<li><a href=\"/colorado/breckenridge/skireport.html\">"
                              "Breckenridge</a></li>\n</ul>\n";
    // A search reply that links the report page directly contains no redirect link.
    EXPECT_EQ(resortRedirectLink(direct), "");
    // The path found in the search reply is joined to the mobile host.
    EXPECT_EQ(skiReportFromSearch(direct, mobile), "http://m.ski.test/colorado/breckenridge/skireport.html");
    EXPECT_EQ(skiReportFromSearch("<li class=\"none\">No resorts found</li>", mobile), "");

    const QByteArray redirected = "<li><a href=\"/resort_redirect?client=mobile&amp;resort=vail\">Vail</a></li>";
    // In the redirect link, the &amp; of the page text comes back as a plain &.
    EXPECT_EQ(resortRedirectLink(redirected), "/resort_redirect?client=mobile&resort=vail");
    const QByteArray moved = "<p>The document has moved <a href=\"http://www.ski.test/colorado/vail/skireport.html\">"
                             "here</a>.</p>";
    // The desktop-host link on the moved page is given back on the mobile host.
    EXPECT_EQ(skiReportFromRedirect(moved, desktop, mobile), "http://m.ski.test/colorado/vail/skireport.html");
    EXPECT_EQ(skiReportFromRedirect("<p>moved to http://elsewhere.test/x</p>", desktop, mobile), "");
    // A bare address or a link to the desktop host without a path gives nothing.
    EXPECT_EQ(skiReportFromRedirect("<a href=\"http://www.ski.test\">", desktop, mobile), "");
}

TEST(MapPropertiesTest, PlaceSearchArea)
{
    GeoBounds none;
    EXPECT_EQ(placeSearchRadius(none), 0);
    const struct {
        double north, west, south, east;
        double metres;
    } cases[] = {
        // One degree of latitude is 111195 m on a sphere of 6371 km.
        {47, 8, 46, 8, 111195 / 2.0},
        // One degree of longitude at 60 degrees is half as long.
        {60, 7, 60, 8, 111195 / 4.0},
        // A box over the equator: both sides count.
        {0.5, -0.5, -0.5, 0.5, 111195 * std::sqrt(2.0) / 2},
    };
    for (const auto &c : cases) {
        GeoBounds b;
        b.extend({c.north, c.west});
        b.extend({c.south, c.east});
        EXPECT_NEAR(placeSearchRadius(b), c.metres, 1) << c.north << " " << c.west;
    }

    // Names lose their last word one at a time, longest first. A trailing space first yields the
    // name as given and then the trimmed name, and an empty name gives no candidates.
    EXPECT_EQ(placeSearchNames("Verbier 4 Vallees ski map"),
              (QStringList{"Verbier 4 Vallees ski map", "Verbier 4 Vallees ski", "Verbier 4 Vallees", "Verbier 4",
                           "Verbier"}));
    EXPECT_EQ(placeSearchNames("Zermatt"), QStringList{"Zermatt"});
    EXPECT_EQ(placeSearchNames("Vail "), (QStringList{"Vail ", "Vail"}));
    EXPECT_EQ(placeSearchNames(""), QStringList{});
}

TEST(MapPropertiesTest, PhoneGetsTheCountryCallingCode)
{
    const QString table = countryCallingCodes();
    ASSERT_FALSE(table.isEmpty()) << "the calling code table is missing from the resources";
    ASSERT_FALSE(table.startsWith(QChar(0xFEFF))); // the byte-order mark is not text
    // Every line is a two-letter code, a comma and digits, ended by CR LF.
    const QStringList lines = table.split("\r\n");
    // More than 200 lines, so a truncated or wrong resource fails here.
    ASSERT_GT(lines.size(), 200);
    // Because the table ends in CR LF, splitting it leaves one empty last piece, which the loop
    // below skips.
    EXPECT_TRUE(lines.last().isEmpty());
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        EXPECT_TRUE(QRegularExpression("^[A-Z]{2},[0-9]{1,4}$").match(lines[i]).hasMatch()) << lines[i].toStdString();

    const struct {
        const char *phone;
        const char *country;
        const char *shown;
    } cases[] = {
        {"(970) 754-8245", "US", "+1 (970) 754-8245"},
        {"027 775 25 11", "CH", "+41 027 775 25 11"},
        {"495 123 45 67", "RU", "+7 495 123 45 67"},
        {"+1 970 754 8245", "US", "+1 970 754 8245"}, // already international
        {"0800 123", "ZZ", "0800 123"},               // unknown country
        {"0800 123", "", "0800 123"},
        {"", "US", ""},
        {"020 7946 0000", "GB", "+44 020 7946 0000"},
        {"2 9876 5432", "AU", "+61 2 9876 5432"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(phoneWithCallingCode(c.phone, c.country, table), QString(c.shown)) << c.phone << " " << c.country;
    // Only a line's start counts: "S," inside "US,1" is not the code of "S".
    EXPECT_EQ(phoneWithCallingCode("5", "S", "US,1\r\n"), "5");
    // A match at the start of a line works even when the table holds a single line.
    EXPECT_EQ(phoneWithCallingCode("5", "US", "US,1\r\n"), "+1 5");
}

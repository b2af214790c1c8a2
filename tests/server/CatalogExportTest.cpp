// The catalogue export files built from lists of maps: groups and their order, file
// names, search words, the JSON escaping and line layout, the KML structure, and the
// map link with its "HTML Format" clipboard text.

#include "platform/Deployment.h"
#include "server/CatalogExport.h"
#include "server/MapInfo.h"
#include "server/MapLink.h"

#include <QXmlStreamReader>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <vector>

using namespace velm;

namespace {

// Active by default, with a centre of 46.5, 7.25, which the keyword cases place in Europe.
MapInfo makeMap(const QString &id, const QString &name, const QString &description = {}, int state = MapStateActive)
{
    MapInfo m;
    m.id = id;
    m.name = name;
    m.description = description;
    m.state = state;
    m.latitude = 46.5;
    m.longitude = 7.25;
    return m;
}

// Joins name and description with "|" so that order checks also cover the description tie-break.
QStringList names(const std::vector<MapInfo> &maps)
{
    QStringList list;
    for (const MapInfo &m : maps)
        list << m.name + "|" + m.description;
    return list;
}

// Deployment values that the files show, distinct from the built-in ones.
class ExportDeployment : public ::testing::Test {
protected:
    // Web site, pin, QR service and link scheme are set to values unlike the built-in ones, so the
    // expected texts show each value is taken from the deployment. `TearDown` restores the saved
    // deployment.
    void SetUp() override
    {
        m_saved = deployment();
        Deployment d = m_saved;
        d.webSite = "http://site.example:8080/";
        d.pinPicture = "http://site.example:8080/markers/quenlar_pin.png";
        d.qrCodeService = "http://qr.example/";
        d.appLinkScheme = "quenlar";
        setDeployment(d);
    }
    void TearDown() override { setDeployment(m_saved); }

private:
    Deployment m_saved;
};

} // namespace

// Only Active maps are kept, whether the others are Pending, Hold, Deleted or an unknown state 7.
// Everything falls into one group, "all". Maps 5 and 7 compare equal ignoring case in both name
// and description, so they keep catalogue order. "Alpine|second" follows them because "second"
// sorts after "first".
TEST(CatalogExportGroups, OnlyActiveMapsSortedByNameThenDescriptionIgnoringCase)
{
    std::vector<MapInfo> catalogue = {
        makeMap("1", "zermatt", "b"),
        makeMap("2", "Pending Peak", "", MapStatePending),
        makeMap("3", "Alpine", "second"),
        makeMap("4", "Hold Hut", "", MapStateHold),
        makeMap("5", "alpine", "First"),
        makeMap("6", "Deleted Dale", "", MapStateDeleted),
        makeMap("7", "ALPINE", "first"),  // equal to map 5 ignoring case: catalogue order stays
        makeMap("8", "Bergün", ""),
        makeMap("9", "Odd state", "", 7),
    };
    const std::vector<ExportGroup> groups = exportGroups(catalogue);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].name, "all");
    EXPECT_EQ(names(groups[0].maps),
              QStringList({"alpine|First", "ALPINE|first", "Alpine|second", "Bergün|", "zermatt|b"}));
}

// Only an extension of the file name is removed. "/data/list" has none, "map.list.json" keeps
// "map.list", and the dot in the folder "v2.0" is not taken for one. A relative path stays
// relative.
TEST(CatalogExportGroups, GroupFileIsTheChosenPathWithoutExtensionAndTheGroup)
{
    const struct {
        const char *chosen;
        const char *extension;
        const char *file;
    } cases[] = {
        {"/data/list.kml", ".kml", "/data/list_all.kml"},
        {"/data/list", ".json", "/data/list_all.json"},
        {"/data/map.list.json", ".json", "/data/map.list_all.json"},
        {"/data/v2.0/list", ".kml", "/data/v2.0/list_all.kml"},
        {"list.kml", ".kml", "list_all.kml"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(groupFilePath(c.chosen, "all", c.extension), c.file) << c.chosen;
}

TEST(CatalogExportWords, KeywordWordsOfBothExports)
{
    // Centre 46.5, 7.25 lies in Europe; -20, 0 in no continent; 40, -100 in North America.
    struct Case {
        const char *what;
        QString name, description, keywords;
        int category;
        double lat, lon;
        QString kml, json;
    };
    // In the third case the KML words are lower-cased, split at commas and blanks, stripped of
    // empty pieces, made distinct and sorted. The JSON words are made distinct and sorted by code
    // unit before lower-casing, so "Zeta" and "zeta" both stay, and "zeta" from "Zeta" comes
    // before "alpha". In the fifth case the JSON words are built from the escaped texts, while the
    // KML words use the raw ones.
    const Case cases[] = {
        {"category Other has no category word", "Lake", "", "", MapCategoryOther, 46.5, 7.25, "europe lake",
         "europe lake"},
        {"category Ski gives ski", "Lake", "", "", MapCategorySki, 46.5, 7.25, "europe lake ski", "europe lake ski"},
        {"words at commas and blanks, distinct, in code-unit order", "Zeta  alpha,beta", "beta zeta",
         "Alpha,,gamma", MapCategoryCity, -20, 0, "alpha beta city continent gamma unknown zeta",
         // The JSON words are told apart and ordered before they are lower-cased.
         "alpha city zeta alpha beta continent gamma unknown zeta"},
        {"continent of two words", "Vail", "", "", MapCategoryPark, 40, -100, "america north park vail",
         "america north park vail"},
        {"escaped texts make the JSON words", "Say \"hi\"/bye", "a\\b", "x", MapCategorySki, 46.5, 7.25,
         "\"hi\"/bye a\\b europe say ski x", "europe say ski \\\"hi\\\"\\/bye a\\\\b x"},
        {"upper-case letters outside ASCII", "ÉCOLE", "", "", MapCategoryCampus, 46.5, 7.25, "campus europe école",
         "campus europe école"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MapInfo m = makeMap("1", c.name, c.description);
        m.keywords = c.keywords;
        m.category = c.category;
        m.latitude = c.lat;
        m.longitude = c.lon;
        EXPECT_EQ(kmlKeywordWords(m), c.kml);
        EXPECT_EQ(jsonKeywordWords(m), c.json);
    }
}

// Control characters other than \b, \f, \n, \r and \t are left as they are, as the bell case
// shows.
TEST(CatalogExportJson, EscapingInItsOrder)
{
    const struct {
        QString text, escaped;
    } cases[] = {
        {"Say \"hi\"", "Say \\\"hi\\\""},
        {"a/b", "a\\/b"},
        {"C:\\maps", "C:\\\\maps"},
        // A backslash before a quotation mark: the backslash is doubled first, so the
        // backslash added for the quotation mark stays single.
        {"\\\"", "\\\\\\\""},
        {QString("b\bf\fn\nr\rt\tend"), "b\\bf\\fn\\nr\\rt\\tend"},
        {QString("bell\x07"), QString("bell\x07")},
        {"plain text", "plain text"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(jsonEscape(c.text), c.escaped) << c.text.toStdString();
}

// Coordinates get six decimals and a numeric id is written unquoted. Every entry, the last one
// included, ends with " },\r\n", and the closing "]}" has no line break after it. An empty
// thumbnail gives "". The newline in "Two\nlines" becomes \n, so each map stays on one line.
TEST(CatalogExportJson, FileLayout)
{
    MapInfo ski = makeMap("1001", "Say \"hi\"/bye", "a\\b");
    ski.thumbnailUrl = "http://127.0.0.1:8765/maps9/map1001.thumb.jpg";
    ski.keywords = "x";
    ski.category = MapCategorySki;
    MapInfo lines = makeMap("1002", "Two\nlines", "tab\there");
    lines.latitude = -33.868;
    lines.longitude = 151.209;

    const QByteArray bytes = buildJson({ski, lines});
    const QByteArray expected =
        "\xEF\xBB\xBF"
        "var data = { \"maps\": [\r\n"
        "{\"lat\": 46.500000, \"lon\": 7.250000, \"id\": 1001, \"name\": \"Say \\\"hi\\\"\\/bye\", \"descr\": "
        "\"a\\\\b\", \"thumb\": \"http://127.0.0.1:8765/maps9/map1001.thumb.jpg\", \"keywords\": \"europe say ski "
        "\\\"hi\\\"\\/bye a\\\\b x\" },\r\n"
        "{\"lat\": -33.868000, \"lon\": 151.209000, \"id\": 1002, \"name\": \"Two\\nlines\", \"descr\": "
        "\"tab\\there\", \"thumb\": \"\", \"keywords\": \"australia two\\nlines tab\\there\" },\r\n"
        "]}";
    EXPECT_EQ(bytes, expected);

    // No maps: the header and the end only.
    EXPECT_EQ(buildJson({}), QByteArray("\xEF\xBB\xBFvar data = { \"maps\": [\r\n]}"));
}

TEST(CatalogExportJson, StoredValuesCannotEndTheirLiteralsEarly)
{
    // A thumbnail address and an ID are written without the text escaping; one that
    // would close its string or hold code still stays data.
    MapInfo m = makeMap("12); alert(1", "x");
    m.thumbnailUrl = "http://h/a\"+alert(1)+\"\\\n.jpg";
    const QByteArray bytes = buildJson({m});
    EXPECT_TRUE(bytes.contains("\"id\": \"12); alert(1\""));
    EXPECT_TRUE(bytes.contains("\"thumb\": \"http://h/a\\\"+alert(1)+\\\"\\\\\\u000a.jpg\"")) << bytes.toStdString();
}

TEST_F(ExportDeployment, KmlDocumentStructure)
{
    MapInfo first = makeMap("1001", "Aletsch", "Glacier & <trails>");
    first.thumbnailUrl = "http://127.0.0.1/maps9/map1001.thumb.jpg";
    first.keywords = "ice";
    first.category = MapCategorySki;
    MapInfo second = makeMap("1002", "Bondi", "Beach");
    second.latitude = -33.890542;
    second.longitude = 151.274856;

    const QByteArray kml = buildKml({first, second});
    EXPECT_TRUE(kml.startsWith("<kml xmlns=\"http://www.opengis.net/kml/2.2\">")) << kml.left(80).toStdString();

    TiXmlDocument doc;
    doc.Parse(kml.constData(), nullptr, TIXML_ENCODING_UTF8);
    ASSERT_FALSE(doc.Error()) << doc.ErrorDesc();
    const TiXmlElement *root = doc.RootElement();
    ASSERT_STREQ(root->Value(), "kml");
    const TiXmlElement *document = root->FirstChildElement();
    ASSERT_STREQ(document->Value(), "Document");
    EXPECT_EQ(document->NextSiblingElement(), nullptr);

    const TiXmlElement *style = document->FirstChildElement();
    ASSERT_STREQ(style->Value(), "Style");
    EXPECT_STREQ(style->Attribute("id"), "map");
    const TiXmlElement *href = style->FirstChildElement("IconStyle")->FirstChildElement("Icon")->FirstChildElement("href");
    EXPECT_STREQ(href->GetText(), "http://site.example:8080/markers/quenlar_pin.png");
    ASSERT_STREQ(style->FirstChildElement()->NextSiblingElement()->Value(), "BalloonStyle");
    const QString balloon =
        QString::fromUtf8(style->FirstChildElement("BalloonStyle")->FirstChildElement("text")->GetText());
    // Name, description, thumbnail and QR code in this order.
    const qsizetype name = balloon.indexOf("<b><font size=\"+1\">$[name]</font></b>");
    const qsizetype description = balloon.indexOf("$[description]");
    const qsizetype thumb = balloon.indexOf("<img src=\"$[thumbUrl]\" width=\"96\" height=\"96\"");
    const qsizetype qr = balloon.indexOf(
        "<img src=\"http://qr.example/img.php?s=3&d=quenlar%3A%2F%2Fapp%2F%3Fmap%3D$[id]\" width=\"93\" height=\"93\"");
    EXPECT_TRUE(name >= 0 && name < description && description < thumb && thumb < qr) << balloon.toStdString();
    EXPECT_TRUE(balloon.contains("border:1px solid gray;margin-top:8px"));
    // After the description marker there is exactly one line break before the images.
    EXPECT_EQ(balloon.mid(description).count("<br/>"), 1);
    EXPECT_TRUE(balloon.contains("/>&nbsp;&nbsp;&nbsp;<img"));

    struct Expected {
        const char *name, *description, *thumb, *id, *keywords, *coordinates;
    } expected[] = {
        {"Aletsch", "Glacier & <trails>", "http://127.0.0.1/maps9/map1001.thumb.jpg", "1001",
         "& <trails> aletsch europe glacier ice ski", "7.250000,46.500000,0"},
        {"Bondi", "Beach", nullptr, "1002", "australia beach bondi", "151.274856,-33.890542,0"},
    };
    const TiXmlElement *placemark = style->NextSiblingElement();
    for (const Expected &e : expected) {
        ASSERT_NE(placemark, nullptr);
        ASSERT_STREQ(placemark->Value(), "Placemark");
        std::vector<std::string> children;
        for (const TiXmlElement *c = placemark->FirstChildElement(); c; c = c->NextSiblingElement())
            children.push_back(c->Value());
        EXPECT_EQ(children, (std::vector<std::string>{"name", "description", "ExtendedData", "styleUrl", "Point"}));
        EXPECT_STREQ(placemark->FirstChildElement("name")->GetText(), e.name);
        EXPECT_STREQ(placemark->FirstChildElement("description")->GetText(), e.description);
        std::vector<std::pair<std::string, std::string>> data;
        for (const TiXmlElement *d = placemark->FirstChildElement("ExtendedData")->FirstChildElement(); d;
             d = d->NextSiblingElement()) {
            EXPECT_STREQ(d->Value(), "Data");
            const char *value = d->FirstChildElement("value")->GetText();
            // An empty `value` element has no text, which is read as "" for the second map's
            // missing thumbnail.
            data.emplace_back(d->Attribute("name"), value ? value : "");
        }
        EXPECT_EQ(data, (std::vector<std::pair<std::string, std::string>>{
                            {"thumbUrl", e.thumb ? e.thumb : ""}, {"id", e.id}, {"keywords", e.keywords}}));
        EXPECT_STREQ(placemark->FirstChildElement("styleUrl")->GetText(), "#map");
        EXPECT_STREQ(placemark->FirstChildElement("Point")->FirstChildElement("coordinates")->GetText(),
                     e.coordinates);
        placemark = placemark->NextSiblingElement();
    }
    EXPECT_EQ(placemark, nullptr);
}

TEST_F(ExportDeployment, KmlStaysWellFormedForAnyName)
{
    // Control characters cannot be written in XML 1.0 and are left out; markup and
    // character references in a name are text.
    const QString name = QString("A\bB\x01 &#x41;<b>\"quoted\" 'x' ]]> ünï ✓");
    const QByteArray kml = buildKml({makeMap("7", name, "line\nbreak\ttab")});
    QXmlStreamReader reader(kml);
    QStringList texts;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement &&
            (reader.name() == u"name" || reader.name() == u"description"))
            texts << reader.readElementText();
    }
    ASSERT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    // \b and \x01 are dropped from the name. "&#x41;" stays as literal text and is not read as
    // "A". The newline and tab in the description survive.
    EXPECT_EQ(texts, QStringList({"AB &#x41;<b>\"quoted\" 'x' ]]> ünï ✓", "line\nbreak\ttab"}));
}

TEST_F(ExportDeployment, MapLinkAndItsHtmlFormat)
{
    struct Case {
        QString id, name;
        QString link, fragment;
    };
    // The link is the web site, "maplink.php?id=", the id, "&name=" and the UTF-8 name
    // percent-encoded (é becomes %C3%A9, & becomes %26, ' becomes %27). The fragment is a space,
    // an anchor with a single-quoted href, the HTML-escaped name and another space.
    const Case cases[] = {
        {"1234", "Grand Café & Co", "http://site.example:8080/maplink.php?id=1234&name=Grand%20Caf%C3%A9%20%26%20Co",
         " <a href='http://site.example:8080/maplink.php?id=1234&name=Grand%20Caf%C3%A9%20%26%20Co'>Grand Café &amp; "
         "Co</a> "},
        {"77", "Plain", "http://site.example:8080/maplink.php?id=77&name=Plain",
         " <a href='http://site.example:8080/maplink.php?id=77&name=Plain'>Plain</a> "},
        // Markup in a name is shown as text; a quote cannot end the address.
        {"5", "<b>it's</b>", "http://site.example:8080/maplink.php?id=5&name=%3Cb%3Eit%27s%3C%2Fb%3E",
         " <a href='http://site.example:8080/maplink.php?id=5&name=%3Cb%3Eit%27s%3C%2Fb%3E'>&lt;b&gt;it's&lt;/b&gt;</a> "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        MapInfo m = makeMap(c.id, c.name);
        const MapLinkClip clip = buildMapLink(m);
        EXPECT_EQ(clip.link, c.link);
        EXPECT_EQ(clip.fragment, c.fragment);

        // The offsets, read from the header, cut the text where the markers are.
        const QByteArray &text = clip.htmlFormat;
        // Reads the eight decimal digits after a header label and checks that CRLF follows them.
        auto offset = [&text](const char *label) {
            const qsizetype at = text.indexOf(label) + qsizetype(qstrlen(label));
            const QByteArray digits = text.mid(at, 8);
            EXPECT_EQ(text.mid(at + 8, 2), "\r\n");
            return digits.toLongLong();
        };
        EXPECT_TRUE(text.startsWith("Version:0.9\r\nStartHTML:"));
        EXPECT_EQ(text.mid(offset("StartHTML:"), 6), "<html>");
        // EndHTML is the length of the whole text.
        EXPECT_EQ(offset("EndHTML:"), text.size());
        EXPECT_TRUE(text.endsWith("</html>"));
        const qsizetype start = offset("StartFragment:"), end = offset("EndFragment:");
        EXPECT_EQ(text.mid(start, 13), "<!--StartFrag");
        EXPECT_EQ(text.mid(end, 11), "<!--EndFrag");
        // The fragment span runs from the start marker and its CRLF through the fragment and its
        // trailing CRLF, up to the end marker.
        EXPECT_EQ(text.mid(start, end - start), "<!--StartFragment -->\r\n" + c.fragment.toUtf8() + "\r\n");
    }
}

TEST(MapLinkHtmlFormat, OffsetsDoNotFollowMarkersInsideTheFragment)
{
    const QByteArray fragment = "<html><!--EndFragment--><!--StartFragment -->";
    const QByteArray text = htmlClipboardFormat(fragment);
    // The header is 13+20+20+24+22 = 97 bytes, so StartHTML is 97. StartFragment 111 plus the
    // 23-byte start marker line gives 134; the 45-byte fragment gives 179, and its CRLF gives 181.
    // The offsets are counted from lengths, so the "<!--EndFragment-->" at byte 140 inside the
    // fragment is not mistaken for the end marker.
    const QByteArray expectedHeader = "Version:0.9\r\nStartHTML:00000097\r\nEndHTML:00000217\r\n"
                                      "StartFragment:00000111\r\nEndFragment:00000181\r\n";
    EXPECT_TRUE(text.startsWith(expectedHeader)) << text.left(97).toStdString();
    EXPECT_EQ(text.size(), 217);
    EXPECT_EQ(text.mid(181, 20), "<!--EndFragment-->\r\n");
}

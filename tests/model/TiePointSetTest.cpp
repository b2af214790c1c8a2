#include "support/TiePoints.h"
#include "model/TiePointSet.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

using namespace velm;

namespace {

TiePoint point(double x, double y, double lat, double lon, int use = 1)
{
    return velm::testing::tiePointAt(x, y, lat, lon, use);
}

TiXmlElement parse(const char *xml, TiXmlDocument &doc)
{
    doc.Parse(xml, nullptr, TIXML_ENCODING_UTF8);
    EXPECT_FALSE(doc.Error()) << doc.ErrorDesc();
    return *doc.RootElement();
}

std::string print(const TiXmlElement &e)
{
    TiXmlPrinter printer;
    e.Accept(&printer);
    return printer.CStr();
}

} // namespace

TEST(TiePointSet, RemoveRenumbersAndIgnoresStrangers)
{
    TiePointSet set;
    set.add(point(1, 1, 1, 1));
    set.add(point(2, 2, 2, 2));
    set.add(point(3, 3, 3, 3));
    TiePoint stranger;
    set.remove({&set[0], &stranger});
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(set[0].index, 0);
    EXPECT_EQ(set[1].index, 1);
    EXPECT_EQ(set[0].x, 2);
    EXPECT_EQ(set[1].x, 3);
}

TEST(TiePointSet, GenerationChangesWithEveryEditButNotWithSelection)
{
    TiePointSet set;
    set.add(point(1, 1, 1, 1));
    auto g = set.generation();
    set.setSelected(0, true);
    EXPECT_EQ(set.generation(), g);
    set.edit(0).x = 5;
    EXPECT_NE(set.generation(), g);
    g = set.generation();
    TiePointSet copy = set;
    EXPECT_NE(copy.generation(), g); // a copy is a different set to any cache
}

TEST(TiePointSet, SelectionStateBoundsAndCentroid)
{
    TiePointSet set;
    set.add(point(0, 0, 10, 20, 1));
    set.add(point(0, 0, 30, 40, 0));
    set.add(point(0, 0, 20, 30, 1));
    EXPECT_EQ(set.SelectionState(), 0); // nothing selected
    set.setSelected(0, true);
    EXPECT_EQ(set.SelectionState(), 1);
    set.setSelected(1, true);
    EXPECT_EQ(set.SelectionState(), 0); // mixed
    set.setSelected(0, false);
    EXPECT_EQ(set.SelectionState(), -1);
    EXPECT_EQ(set.selectedPoints().size(), 1u);

    const GeoBounds b = set.enabledBounds();
    EXPECT_FALSE(b.empty);
    EXPECT_EQ(b.north, 20);
    EXPECT_EQ(b.south, 10);
    EXPECT_EQ(b.west, 20);
    EXPECT_EQ(b.east, 30);
    const GeoPoint c = set.EnabledCentroid();
    EXPECT_EQ(c.lat, 15);
    EXPECT_EQ(c.lon, 25);

    set.edit(0).use = 0;
    set.edit(2).use = 0;
    EXPECT_TRUE(set.enabledBounds().empty);
    EXPECT_EQ(set.EnabledCentroid().lat, 0);
    EXPECT_EQ(set.EnabledCentroid().lon, 0);
}

TEST(PointXml, WritesAttributesInOrderWithSixDecimals)
{
    TiePointSet set;
    TiePoint p = point(1.5, 2.25, 46.1234567, -7.5);
    p.weight = 17;
    p.acc = 3;
    p.userid = 99;
    set.add(p);
    TiXmlElement parent("document");
    set.writeXml(parent, true, 42);
    // A new point always counts as changed: it carries the logged-in user.
    EXPECT_EQ(print(parent),
              "<document>\n    <point x=\"1.500000\" y=\"2.250000\" lon=\"-7.500000\" lat=\"46.123457\" "
              "weight=\"17.000000\" use=\"1\" acc=\"3.000000\" userid=\"42\" local=\"1\" />\n</document>\n");

    TiXmlElement noLocal("document");
    set.writeXml(noLocal, false, 42);
    EXPECT_EQ(print(noLocal).find("local"), std::string::npos);
}

TEST(PointXml, ReadingTakesLaterAlternativeNamesAndKeepsDefaults)
{
    TiXmlDocument doc;
    TiXmlElement root = parse(
        "<document>"
        "<point Lat=\"1\" lat=\"2\" Lng=\"3\" X=\"4\" Weight=\"5\" Use=\"0\" Userid=\"8\" />"
        "<point Lon=\"6\" lon=\"7\" y=\"junk\" weight=\"nan\" lat=\"inf\" />"
        "<point />"
        "<other x=\"1\" />"
        "</document>",
        doc);
    TiePointSet set;
    std::string error;
    ASSERT_TRUE(set.readXml(root, 77, error)) << error;
    ASSERT_EQ(set.size(), 3u);
    EXPECT_EQ(set[0].lat, 2);
    EXPECT_EQ(set[0].lon, 3);
    EXPECT_EQ(set[0].x, 4);
    EXPECT_EQ(set[0].weight, 5);
    EXPECT_EQ(set[0].use, 0);
    EXPECT_EQ(set[0].userid, 8);
    EXPECT_EQ(set[0].local, 0);
    EXPECT_EQ(set[1].lon, 7);
    EXPECT_EQ(set[1].y, 0);        // not a number: default kept
    EXPECT_EQ(set[1].weight, 1.0); // "nan" is not a number either
    EXPECT_EQ(set[1].lat, 0);
    EXPECT_EQ(set[1].userid, 77);
    EXPECT_EQ(set[2].index, 2);
    EXPECT_EQ(set[2].use, 1);
    EXPECT_EQ(set[2].weight, 1.0);
    for (size_t i = 0; i < set.size(); ++i)
        EXPECT_TRUE(set[i].isUnchanged());
}

TEST(PointXml, UseridAndLocalFollowWhatChangedSinceLoading)
{
    TiXmlDocument doc;
    TiXmlElement root = parse("<document>"
                              "<point x=\"10\" y=\"20\" lon=\"7\" lat=\"46\" userid=\"5\" />"
                              "<point x=\"11\" y=\"21\" lon=\"7\" lat=\"46\" userid=\"6\" local=\"1\" />"
                              "<point x=\"12\" y=\"22\" lon=\"7\" lat=\"46\" userid=\"9\" />"
                              "</document>",
                              doc);
    TiePointSet set;
    std::string error;
    ASSERT_TRUE(set.readXml(root, 42, error)) << error;
    set.edit(0).x = 15;      // moved: now the logged-in user's
    set.edit(1).weight = 33; // only the weight: keeps its owner
    set.edit(2).use = 0;     // disabled: changed

    TiXmlElement out("document");
    set.writeXml(out, true, 42);
    const TiXmlElement *e = out.FirstChildElement("point");
    EXPECT_STREQ(e->Attribute("userid"), "42");
    EXPECT_EQ(e->Attribute("local"), nullptr); // read without "local"
    e = e->NextSiblingElement("point");
    EXPECT_STREQ(e->Attribute("userid"), "6");
    EXPECT_STREQ(e->Attribute("local"), "1");
    e = e->NextSiblingElement("point");
    EXPECT_STREQ(e->Attribute("userid"), "42");
}

TEST(PointXml, RoundTripIsStable)
{
    TiXmlDocument doc;
    TiXmlElement root = parse("<document>"
                              "<point x=\"1.000000\" y=\"2.000000\" lon=\"7.123456\" lat=\"46.654321\" "
                              "weight=\"17.000000\" use=\"1\" acc=\"4.000000\" userid=\"5\" local=\"1\" />"
                              "</document>",
                              doc);
    TiePointSet set;
    std::string error;
    ASSERT_TRUE(set.readXml(root, 42, error)) << error;
    TiXmlElement out("document");
    set.writeXml(out, true, 42);
    TiXmlElement expected = root;
    EXPECT_EQ(print(out), print(expected));
}

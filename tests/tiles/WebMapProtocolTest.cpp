/*
 * Tests the text exchanged with the web map page. Incoming messages are split into a name and
 * arguments, and numbers are read and written with dots under any locale. Marker ids are mapped
 * back to point indexes, and visible areas that cross the date line are normalised. The tests also
 * check the marker and line XML lists built from a TiePointSet and how those lists are wrapped
 * into one-line script calls.
 */
#include "model/TiePointSet.h"
#include "support/GermanNumbers.h"
#include "tiles/WebMapProtocol.h"

#include <gtest/gtest.h>


namespace velm {
namespace {

// Empty pieces from leading, doubled or trailing underscores are dropped, so the fourth case keeps
// only two arguments. Minus signs and exponents stay inside their argument. Empty text gives an
// empty name and no arguments.
TEST(WebMapProtocol, MessagesSplitAtEveryUnderscore)
{
    struct Case {
        const char *text;
        const char *name;
        std::vector<std::string> args;
    } cases[] = {
        {"MapLoaded", "MapLoaded", {}},
        {"DragMarker_3_46.123_7.456", "DragMarker", {"3", "46.123", "7.456"}},
        {"__BoundsChanged__45.9_170.5___", "BoundsChanged", {"45.9", "170.5"}},
        {"MouseMove_-1.5e-7_-170", "MouseMove", {"-1.5e-7", "-170"}},
        {"", "", {}},
    };
    for (const Case &c : cases) {
        const PageMessage m = ParsePageMessage(c.text);
        EXPECT_EQ(m.name, c.name) << c.text;
        EXPECT_EQ(m.args, c.args) << c.text;
    }
}

// Reading rejects a comma decimal, NaN and empty text. Writing always uses six decimals.
// SetTargetCall separates its numbers with ", ", while FitCall uses bare commas in the order
// south, west, north, east.
TEST(WebMapProtocol, NumbersUseDotsWhateverTheLocale)
{
    // Under a German locale "%f" writes commas; the locale must really be switched on
    // (scripts/setup generates it), or the test would prove nothing.
    const velm::testing::GermanNumbers german;
    ASSERT_TRUE(german.on()) << "de_DE.UTF-8 is not available";
    EXPECT_EQ(PageNumber("46.125"), 46.125);
    EXPECT_EQ(PageNumber("-1e-3"), -0.001);
    EXPECT_FALSE(PageNumber("46,125"));
    EXPECT_FALSE(PageNumber("NaN"));
    EXPECT_FALSE(PageNumber(""));
    EXPECT_EQ(SetTargetCall(46.5, -7.25), "setTarget(46.500000, -7.250000)");
    GeoBounds box;
    box.south = 45.9, box.west = 7, box.north = 46.2, box.east = 7.5;
    EXPECT_EQ(FitCall("zoomToBounds", box), "zoomToBounds(45.900000,7.000000,46.200000,7.500000)");
}

// An id is accepted either as a bare non-negative decimal or as the base followed by a colour,
// digits and an optional ".png". An unknown colour, a different base, a missing number, a sign or
// trailing characters all give no index.
TEST(WebMapProtocol, MarkerIdsArePlainIndexesOrIconAddresses)
{
    const std::string base = "https://maps.example.org/markers/";
    struct Case {
        std::string id;
        std::optional<long> index;
    } cases[] = {
        {"7", 7},
        {"0", 0},
        {base + "red12.png", 12},
        {base + "gray3", 3},
        {base + "blue0.png", 0},
        {base + "purple3.png", std::nullopt},
        {"https://other.example/markers/red3.png", std::nullopt},
        {base + "red.png", std::nullopt},
        {"-1", std::nullopt},
        {"3x", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MarkerIndexFromId(c.id, base), c.index) << c.id;
}

// In the third case the latitudes are held to ±85. East 530 comes back to 170 by one turn of 360,
// and west moves by the same turn, from -200 to -560.
TEST(WebMapProtocol, VisibleAreaAcrossTheDateLine)
{
    struct Case {
        double south, west, north, east;
        double wantWest, wantEast, wantSouth, wantNorth;
    } cases[] = {
        // East left of west: a turn is added (189.8), then both come back below 180.
        {45.9, 170.5, 46.2, -170.2, -189.5, -170.2, 45.9, 46.2},
        {45.9, 7.0, 46.2, 7.5, 7.0, 7.5, 45.9, 46.2},
        {-89.0, -200.0, 89.0, 530.0, -560.0, 170.0, -85.0, 85.0},
    };
    for (const Case &c : cases) {
        const GeoBounds a = NormaliseVisibleArea(c.south, c.west, c.north, c.east);
        EXPECT_NEAR(a.west, c.wantWest, 1e-9);
        EXPECT_NEAR(a.east, c.wantEast, 1e-9);
        EXPECT_EQ(a.south, c.wantSouth);
        EXPECT_EQ(a.north, c.wantNorth);
    }
}

// The pixel position is simply the coordinates times 100, so each point gets distinct x and y. The
// loaded snapshot is taken last so that later edits make the point differ from it.
TiePoint pointAt(double lat, double lon, bool selected = false, bool enabled = true)
{
    TiePoint p;
    p.lat = lat;
    p.lon = lon;
    p.x = lon * 100;
    p.y = lat * 100;
    p.selected = selected;
    p.use = enabled;
    p.asLoaded = {p.x, p.y, p.lat, p.lon, p.weight, p.use, p.acc, p.userid, p.local}; // as if read from a file
    return p;
}

// The third argument picks which markers are listed: 3 lists all, 1 the selected ones and 2 the
// modified ones, going by the checks below. An empty set gives a self-closed element and marks the
// box empty. The moved point is listed at its current latitude, 46.35, not at its loaded one.
TEST(WebMapProtocol, MarkerListColoursFilterAndBox)
{
    const std::string base = "https://m.example/markers/";
    GeoBounds box;
    TiePointSet none;
    EXPECT_EQ(BuildMarkerList(none, 3, base, box), "<markers />\n");
    EXPECT_EQ(box.empty, 1);

    TiePointSet points;
    points.add(pointAt(46.1, 7.1));
    points.add(pointAt(46.2, 7.2, true));
    points.add(pointAt(46.3, 7.3, false, false));
    points.edit(2).lat = 46.35; // moved since it was loaded
    const std::string all = BuildMarkerList(points, 3, base, box);
    EXPECT_EQ(all, "<markers>\n"
                   "    <marker id=\"0\" lat=\"46.100000\" lng=\"7.100000\" icon-url=\"https://m.example/markers/red0.png\" />\n"
                   "    <marker id=\"1\" lat=\"46.200000\" lng=\"7.200000\" icon-url=\"https://m.example/markers/green1.png\" />\n"
                   "    <marker id=\"2\" lat=\"46.350000\" lng=\"7.300000\" icon-url=\"https://m.example/markers/gray2.png\" />\n"
                   "</markers>\n");
    // One selected point among others: the box is that point alone.
    EXPECT_EQ(box.south, 46.2);
    EXPECT_EQ(box.north, 46.2);
    EXPECT_EQ(box.west, 7.2);
    EXPECT_EQ(box.east, 7.2);

    const std::string selected = BuildMarkerList(points, 1, base, box);
    EXPECT_EQ(selected.find("red0"), std::string::npos);
    EXPECT_NE(selected.find("green1"), std::string::npos);
    const std::string modified = BuildMarkerList(points, 2, base, box);
    EXPECT_EQ(modified.find("green1"), std::string::npos);
    EXPECT_NE(modified.find("gray2"), std::string::npos);

    // Nothing selected: the box holds every point, shown or not.
    points.setSelected(1, false);
    // With nothing selected, filter 1 lists no marker, yet the box still spans all three points,
    // including the disabled one at 46.35.
    BuildMarkerList(points, 1, base, box);
    EXPECT_EQ(box.south, 46.1);
    EXPECT_EQ(box.north, 46.35);
    EXPECT_EQ(box.west, 7.1);
    EXPECT_EQ(box.east, 7.3);
}

// The base holds an apostrophe and a backslash to check escaping. The apostrophe becomes &apos;,
// the backslash is doubled, and each newline becomes a space, so the list fits on one quoted line.
TEST(WebMapProtocol, CallsCarryTheListOnOneLineInQuotes)
{
    const std::string base = "https://m.example/it's\\/";
    TiePointSet points;
    points.add(pointAt(46.1, 7.1));
    GeoBounds box;
    const std::string call = MarkersCall(BuildMarkerList(points, 3, base, box));
    EXPECT_EQ(call, "setMarkers('<markers>     <marker id=\"0\" lat=\"46.100000\" lng=\"7.100000\" "
                    "icon-url=\"https://m.example/it&apos;s\\\\/red0.png\" /> </markers> ')");
}

// Without the triangulation flag the list is empty. With it, three points give the three edges of
// their one triangle.
TEST(WebMapProtocol, LinesOnlyForTheTriangulation)
{
    TiePointSet points;
    points.add(pointAt(46.0, 7.0));
    points.add(pointAt(46.0, 7.2));
    points.add(pointAt(46.2, 7.1));
    EXPECT_EQ(BuildLineList(points, false), "<lines />\n");
    const std::string lines = BuildLineList(points, true);
    EXPECT_EQ(lines, "<lines>\n"
                     "    <line lat_from=\"46.000000\" lng_from=\"7.000000\" lat_to=\"46.200000\" lng_to=\"7.100000\" />\n"
                     "    <line lat_from=\"46.000000\" lng_from=\"7.000000\" lat_to=\"46.000000\" lng_to=\"7.200000\" />\n"
                     "    <line lat_from=\"46.200000\" lng_from=\"7.100000\" lat_to=\"46.000000\" lng_to=\"7.200000\" />\n"
                     "</lines>\n");
    EXPECT_EQ(LinesCall("<lines />\n"), "setLines('<lines /> ')");
}

} // namespace
} // namespace velm

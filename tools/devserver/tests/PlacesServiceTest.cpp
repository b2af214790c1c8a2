// The places service: searches by distance, radius and name in the service's reply
// shape, the key check, details with the place's page and its web site link, and that
// only places added through the service can be deleted.

#include "support/DevServerProcess.h"
#include "support/PngReader.h"
#include "support/TestClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace devserver::testing {
namespace {

// The key that search() and the other requests send unless a test passes another; any other value,
// the empty one included, must get REQUEST_DENIED.
const std::string kKey = "quenlar-devserver-places-key-0123456789";

// Around (46.0, 7.0): "Hotel Post" 0 m, "Post Office" ~111 m north, "Bergbahn" ~1.1 km
// north, and a user's place without vicinity ~2 km north.
const char *const kPlaces = "# name\tlat\tlon\tvicinity\ttypes\tphone\twebsite\tcountry\trating\n"
                            "Hotel Post\t46.0\t7.0\tDorfstrasse 1, Zermatt\tlodging,establishment\t027 966 00 00\t"
                            "http://www.hotelpost.example/\tCH\t4.5\n"
                            "Post Office\t46.001\t7.0\tBahnhofplatz\tpost_office\n"
                            "Bergbahn\t46.01\t7.0\tTalstation\testablishment\n"
                            "Hut\t46.018\t7.0\n";

// Gives each test its own seeded data folder, server process and client. Members are destroyed in
// reverse order of declaration, so the client goes first, then the server, and last the temporary
// folder the server reads from.
class PlacesService : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Seeding must come first: add-places writes kPlaces into the data folder that the server
        // started below is pointed at, and a non-zero exit stops the test and shows the command's
        // output.
        const CommandResult seeded = runDevServerCommand({"add-places", "--data", folder.path() + "/data"}, kPlaces);
        ASSERT_EQ(seeded.exitCode, 0) << seeded.out;
        server = std::make_unique<DevServerProcess>(folder.path() + "/data");
        ASSERT_TRUE(server->started()) << server->startError();
        client = std::make_unique<TestClient>(server->port());
    }

    // Every search gets sensor=false and a key appended, so "radius=100" becomes
    // "…/search/xml?radius=100&sensor=false&key=…".
    Reply search(const std::string &query, const std::string &key = kKey)
    {
        return client->get("/maps/api/place/search/xml?" + query + "&sensor=false&key=" + key);
    }

    // Collects the name text of each result element in document order, which the search tests
    // compare as nearest first; a reply without results gives an empty list.
    static std::vector<std::string> names(const Reply &reply)
    {
        std::vector<std::string> list;
        for (const TiXmlElement *r = reply.root()->FirstChildElement("result"); r; r = r->NextSiblingElement("result"))
            list.push_back(r->FirstChildElement("name")->GetText());
        return list;
    }

    // Returns "" when the parent is null, the child is absent or it has no text, so checks on
    // missing elements compare against an empty string instead of dereferencing null.
    static std::string text(const TiXmlElement *parent, const char *name)
    {
        const TiXmlElement *e = parent ? parent->FirstChildElement(name) : nullptr;
        return e && e->GetText() ? e->GetText() : "";
    }

    TempFolder folder;
    std::unique_ptr<DevServerProcess> server;
    std::unique_ptr<TestClient> client;
};

// One degree of latitude is about 111 km, so from 46.0 the Post Office lies ~111 m away, Bergbahn
// ~1110 m and Hut ~2000 m: radius 50 keeps only Hotel Post and 1500 drops Hut. From 46.01 the
// order is Bergbahn 0 m, Hut ~890 m, Post Office ~1000 m, Hotel Post ~1110 m.
TEST_F(PlacesService, SearchFindsThePlacesWithinTheRadiusNearestFirstAndByName)
{
    const struct {
        std::string query;
        std::string status;
        std::vector<std::string> names;
    } cases[] = {
        {"location=46.0000000,7.0000000&radius=50", "OK", {"Hotel Post"}},
        {"location=46.0000000,7.0000000&radius=1500", "OK", {"Hotel Post", "Post Office", "Bergbahn"}},
        {"location=46.0100000,7.0000000&radius=1500", "OK", {"Bergbahn", "Hut", "Post Office", "Hotel Post"}},
        {"location=46.0000000,7.0000000&radius=1500&name=post", "OK", {"Hotel Post", "Post Office"}},
        {"location=46.0000000,7.0000000&radius=1500&name=hotel%20POST", "OK", {"Hotel Post"}},
        {"location=47.0000000,7.0000000&radius=1000", "ZERO_RESULTS", {}},
    };
    // The name filter matches part of the name regardless of case: "post" finds both Post places
    // but not Bergbahn, "hotel POST" only Hotel Post. 47.0 is ~111 km off, so the status is
    // ZERO_RESULTS with no result elements.
    for (const auto &c : cases) {
        const Reply reply = search(c.query);
        ASSERT_EQ(reply.status, 200) << c.query;
        ASSERT_EQ(reply.rootName(), "PlaceSearchResponse") << c.query;
        EXPECT_EQ(text(reply.root(), "status"), c.status) << c.query;
        EXPECT_EQ(names(reply), c.names) << c.query;
    }
}

TEST_F(PlacesService, AResultCarriesTheServiceFieldsAndAnIconThatIsServed)
{
    const Reply reply = search("location=46.0000000,7.0000000&radius=50");
    const TiXmlElement *result = reply.root()->FirstChildElement("result");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(text(result, "vicinity"), "Dorfstrasse 1, Zermatt");
    // The seeded types were "lodging,establishment"; the first type element carries the first of
    // them.
    EXPECT_EQ(text(result, "type"), "lodging");
    const TiXmlElement *location = result->FirstChildElement("geometry")->FirstChildElement("location");
    // Coordinates come back with seven decimals, so 46.0 reads "46.0000000".
    EXPECT_EQ(text(location, "lat"), "46.0000000");
    EXPECT_EQ(text(location, "lng"), "7.0000000");
    EXPECT_FALSE(text(result, "reference").empty());
    EXPECT_FALSE(text(result, "place_id").empty());
    EXPECT_EQ(text(result, "rating"), "4.5");

    const std::string icon = text(result, "icon");
    const std::string prefix = "http://127.0.0.1:" + std::to_string(server->port());
    // rfind at position 0 only matches at the start, so the icon must be an absolute address on
    // this server's loopback port; its remaining path is then fetched from the same server and
    // must be a 24 x 24 PNG.
    ASSERT_EQ(icon.rfind(prefix, 0), 0u) << icon;
    const Reply picture = client->get(icon.substr(prefix.size()));
    ASSERT_EQ(picture.status, 200);
    const PngPicture png = readPng(picture.body);
    EXPECT_EQ(png.width, 24u);
    EXPECT_EQ(png.height, 24u);
}

TEST_F(PlacesService, WrongKeysAndMalformedRequestsGetTheServiceStatus)
{
    const struct {
        std::string query;
        std::string key;
        std::string status;
    } cases[] = {
        {"location=46,7&radius=100", "wrong-key", "REQUEST_DENIED"},
        {"location=46,7&radius=100", "", "REQUEST_DENIED"},
        {"radius=100", kKey, "INVALID_REQUEST"},
        {"location=46,7", kKey, "INVALID_REQUEST"},
        {"location=46,7&radius=0", kKey, "INVALID_REQUEST"},
        {"location=46,7&radius=50001", kKey, "INVALID_REQUEST"},
        {"location=91,7&radius=100", kKey, "INVALID_REQUEST"},
        {"location=46;7&radius=100", kKey, "INVALID_REQUEST"},
    };
    // A wrong or empty key is denied; with the right key a missing location or radius, radius 0 or
    // 50001, latitude 91 and a ';' separator all give INVALID_REQUEST, and none of these replies
    // has a result.
    for (const auto &c : cases) {
        const Reply reply = search(c.query, c.key);
        ASSERT_EQ(reply.rootName(), "PlaceSearchResponse") << c.query;
        EXPECT_EQ(text(reply.root(), "status"), c.status) << c.query << " key " << c.key;
        EXPECT_EQ(reply.root()->FirstChildElement("result"), nullptr);
    }
}

TEST_F(PlacesService, DetailsGivePhoneCountryAndAPageLinkingTheWebSite)
{
    const Reply found = search("location=46.0000000,7.0000000&radius=50");
    const std::string reference = text(found.root()->FirstChildElement("result"), "reference");
    const Reply details =
        client->get("/maps/api/place/details/xml?sensor=false&reference=" + reference + "&key=" + kKey);
    ASSERT_EQ(details.rootName(), "PlaceDetailsResponse");
    EXPECT_EQ(text(details.root(), "status"), "OK");
    const TiXmlElement *result = details.root()->FirstChildElement("result");
    EXPECT_EQ(text(result, "formatted_phone_number"), "027 966 00 00");
    EXPECT_EQ(text(result->FirstChildElement("address_component"), "short_name"), "CH");
    const std::string url = text(result, "url");
    const std::string prefix = "http://127.0.0.1:" + std::to_string(server->port());
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
    const Reply page = client->get(url.substr(prefix.size()));
    ASSERT_EQ(page.status, 200);
    // The page behind the url must link to the seeded web site through the server's /local_url
    // address, with the name as dq, spaces written as '+', and '&' escaped as &amp; because the
    // link sits in HTML.
    EXPECT_NE(page.body.find(prefix + "/local_url?q=http://www.hotelpost.example/&amp;dq=Hotel+Post"),
              std::string::npos)
        << page.body;

    const Reply unknown = client->get("/maps/api/place/details/xml?sensor=false&reference=nothing&key=" + kKey);
    EXPECT_EQ(text(unknown.root(), "status"), "NOT_FOUND");
}

TEST_F(PlacesService, OnlyPlacesAddedThroughTheServiceCanBeDeleted)
{
    // The escaped "Ski &amp; Boot" must come back decoded as "Ski & Boot"; the place sits at
    // 46.002, ~222 m north of Hotel Post, so a 10 m search finds it alone.
    const std::string add = "<PlaceAddRequest><location><lat>46.002</lat><lng>7.0</lng></location>"
                            "<accuracy>17</accuracy><name>Ski &amp; Boot</name><type>store</type></PlaceAddRequest>";
    const Reply added = client->post("/maps/api/place/add/xml?sensor=false&key=" + kKey, add);
    ASSERT_EQ(added.rootName(), "PlaceAddResponse");
    EXPECT_EQ(text(added.root(), "status"), "OK");
    const std::string reference = text(added.root(), "reference");
    EXPECT_EQ(text(added.root(), "id"), text(added.root(), "place_id"));

    // Found with its name and without a vicinity.
    const Reply found = search("location=46.0020000,7.0000000&radius=10");
    ASSERT_EQ(names(found), std::vector<std::string>{"Ski & Boot"});
    EXPECT_EQ(found.root()->FirstChildElement("result")->FirstChildElement("vicinity"), nullptr);

    const Reply seeded = search("location=46.0000000,7.0000000&radius=10");
    const std::string seededReference = text(seeded.root()->FirstChildElement("result"), "reference");
    const auto remove = [&](const std::string &ref, const std::string &key = kKey) {
        return client->post("/maps/api/place/delete/xml?sensor=false&key=" + key,
                            "<PlaceDeleteRequest><reference>" + ref + "</reference></PlaceDeleteRequest>");
    };
    // The order matters: a seeded place and a wrong key are refused first, then the right delete
    // succeeds once and its repeat finds nothing, and afterwards Hotel Post is still found.
    EXPECT_EQ(text(remove(seededReference).root(), "status"), "REQUEST_DENIED");
    EXPECT_EQ(text(remove(reference, "wrong").root(), "status"), "REQUEST_DENIED");
    EXPECT_EQ(text(remove(reference).root(), "status"), "OK");
    EXPECT_EQ(text(remove(reference).root(), "status"), "NOT_FOUND");
    EXPECT_EQ(text(search("location=46.0020000,7.0000000&radius=10").root(), "status"), "ZERO_RESULTS");
    EXPECT_EQ(text(search("location=46.0000000,7.0000000&radius=10").root(), "status"), "OK");

    const Reply bad = client->post("/maps/api/place/add/xml?sensor=false&key=" + kKey,
                                   "<PlaceAddRequest><name>No location</name></PlaceAddRequest>");
    EXPECT_EQ(text(bad.root(), "status"), "INVALID_REQUEST");
}

TEST_F(PlacesService, FaultsBreakTheRepliesUntilTheyAreSetBack)
{
    // Each fault stays in force until another reply mode replaces it: no-status drops the status
    // element, invalid-xml leaves nothing parseable, http-error gives 500; an unknown mode is
    // refused with 400 and reply=none restores normal replies.
    ASSERT_EQ(client->post("/test/places-fault?reply=no-status").status, 200);
    Reply reply = search("location=46.0000000,7.0000000&radius=50");
    EXPECT_EQ(reply.root()->FirstChildElement("status"), nullptr);
    ASSERT_EQ(client->post("/test/places-fault?reply=invalid-xml").status, 200);
    EXPECT_EQ(search("location=46.0000000,7.0000000&radius=50").xml, nullptr);
    ASSERT_EQ(client->post("/test/places-fault?reply=http-error").status, 200);
    EXPECT_EQ(search("location=46.0000000,7.0000000&radius=50").status, 500);
    EXPECT_EQ(client->post("/test/places-fault?reply=sometimes").status, 400);
    ASSERT_EQ(client->post("/test/places-fault?reply=none").status, 200);
    EXPECT_EQ(text(search("location=46.0000000,7.0000000&radius=50").root(), "status"), "OK");
}

TEST_F(PlacesService, ACountedFaultBreaksOnlyTheNextReplies)
{
    // count=2 breaks exactly the next two searches; the third is answered normally.
    ASSERT_EQ(client->post("/test/places-fault?reply=http-error&count=2").status, 200);
    for (const int status : {500, 500, 200})
        EXPECT_EQ(search("location=46.0000000,7.0000000&radius=50").status, status);
    // Counts of 0, negative, non-numeric and 1001 are refused with 400, and the next search
    // succeeding shows a refused request sets no fault.
    for (const char *count : {"0", "-1", "many", "1001"})
        EXPECT_EQ(client->post(std::string("/test/places-fault?reply=http-error&count=") + count).status, 400)
            << count;
    EXPECT_EQ(search("location=46.0000000,7.0000000&radius=50").status, 200);
}

TEST(PlacesSeeding, AddPlacesRefusesALineWithoutAPosition)
{
    TempFolder folder;
    // The latitude column "north" is not a number, so the whole seeding fails.
    const CommandResult result = runDevServerCommand({"add-places", "--data", folder.path() + "/data"},
                                                     "Somewhere\tnorth\t7.0\n");
    EXPECT_NE(result.exitCode, 0);
}

} // namespace
} // namespace devserver::testing

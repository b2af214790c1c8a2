// The catalogue and look-ups: GETMAPS with "since", "stime" and "rowcount", its query
// handling, DOWNLOADMAPSINFO by ID and by picture hash, DOWNLOADMAPDATA, the seed
// command that fills a catalogue for benchmarks, and request bodies nested too deep.

#include "support/MapRequests.h"
#include "support/ServerFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace devserver::testing {
namespace {

class Catalogue : public UserServerTest {
protected:
    static void SetUpTestSuite() { startServer("cat@example.com", "cat-pass"); }

    // The current stamp: later changes come after it.
    static std::string stamp() { return getMaps(client(), "&since=" + std::to_string(1LL << 62)).attr("stime"); }
};

TEST_F(Catalogue, SinceReturnsExactlyTheLaterChangesAndStimeContinuesFromThere)
{
    const Reply all = getMaps(client());
    ASSERT_EQ(all.rootName(), "maps") << all.body;
    const std::string s0 = all.attr("stime");
    ASSERT_GT(toNumber(s0), 0);

    const Reply added = addMap(client(), user());
    const std::string id = added.attr("id");
    const Reply changes = getMaps(client(), "&since=" + s0);
    EXPECT_EQ(mapIdsOf(changes), std::vector<std::string>{id}); // pending maps are listed too
    EXPECT_EQ(changes.attr("count"), "1");
    const std::string s1 = changes.attr("stime");
    EXPECT_GE(toNumber(s1), toNumber(added.attr("rev")));

    EXPECT_TRUE(mapIdsOf(getMaps(client(), "&since=" + s1)).empty());
    // A points upload is a change as well.
    ASSERT_EQ(overwritePoints(client(), id, "0", "").rootName(), "map");
    EXPECT_EQ(mapIdsOf(getMaps(client(), "&since=" + s1)), std::vector<std::string>{id});

    // Without "since" every map is there.
    const auto everything = mapIdsOf(getMaps(client()));
    EXPECT_NE(std::find(everything.begin(), everything.end(), id), everything.end());
}

TEST_F(Catalogue, RowCountPagesThroughTheChangesInOrder)
{
    const std::string s0 = stamp();
    std::vector<std::string> added;
    for (int i = 0; i < 3; ++i)
        added.push_back(addMap(client(), user()).attr("id"));

    const Reply page1 = getMaps(client(), "&since=" + s0);
    ASSERT_EQ(mapIdsOf(page1).size(), 3u);
    const Reply first = client().get("/?action=GETMAPS&md=1&rowcount=2&since=" + s0);
    EXPECT_EQ(mapIdsOf(first), (std::vector<std::string>{added[0], added[1]}));
    const Reply second = client().get("/?action=GETMAPS&md=1&rowcount=2&since=" + first.attr("stime"));
    EXPECT_EQ(mapIdsOf(second), std::vector<std::string>{added[2]});
    EXPECT_TRUE(mapIdsOf(client().get("/?action=GETMAPS&md=1&rowcount=2&since=" + second.attr("stime"))).empty());
}

TEST_F(Catalogue, QueryKeysAreReadInAnyOrderAndBadValuesRefused)
{
    const std::string s0 = stamp();
    const std::string id = addMap(client(), user()).attr("id");
    EXPECT_EQ(mapIdsOf(client().get("/?since=" + s0 + "&rowcount=0&action=GETMAPS&md=1")),
              std::vector<std::string>{id});
    EXPECT_EQ(mapIdsOf(client().get("/?action=GETMAPS&since=" + s0)), std::vector<std::string>{id});
    EXPECT_EQ(mapIdsOf(client().get("/?action=GETMAPS&md=1&rowcount=0&since=" + s0 + "&unknown=1")),
              std::vector<std::string>{id});

    EXPECT_EQ(client().get("/?action=GETMAPS&md=1&rowcount=0&since=" + s0 + "&since=0").errorCode(), 400);
    EXPECT_EQ(client().get("/?action=GETMAPS&md=1&rowcount=0&since=-1").errorCode(), 400);
    EXPECT_EQ(client().get("/?action=GETMAPS&md=1&rowcount=0&since=12x").errorCode(), 400);
    EXPECT_EQ(client().get("/?action=GETMAPS&md=1&rowcount=-2").errorCode(), 400);
    EXPECT_EQ(client().get("/?action=getmaps&md=1&rowcount=0").errorCode(), 400); // names are exact
}

TEST_F(Catalogue, MapInfoFindsMapsByIdOrHashButNotDeletedOnes)
{
    const std::string hash = "aaaabbbbccccddddeeeeffff00001111";
    const Reply a = addMap(client(), user(), {{"hashcode", hash}, {"name", "A"}});
    const Reply b = addMap(client(), user(), {{"hashcode", hash}, {"name", "B"}});

    const Reply byId = mapInfo(client(), {{"id", b.attr("id")}});
    ASSERT_EQ(byId.rootName(), "maps") << byId.body;
    EXPECT_EQ(mapIdsOf(byId), std::vector<std::string>{b.attr("id")});
    EXPECT_EQ(mapIdsOf(mapInfo(client(), {{"mapid", b.attr("id")}})), std::vector<std::string>{b.attr("id")});

    // By hash: every map with that picture, the oldest first; "id" wins over "hashcode".
    EXPECT_EQ(mapIdsOf(mapInfo(client(), {{"hashcode", hash}})), (std::vector<std::string>{a.attr("id"), b.attr("id")}));
    EXPECT_EQ(mapIdsOf(mapInfo(client(), {{"id", b.attr("id")}, {"hashcode", hash}})),
              std::vector<std::string>{b.attr("id")});

    // A deleted map is gone for look-ups (the client then reports it as deleted) but
    // still reaches catalogues, so that they learn of the deletion.
    const std::string s0 = stamp();
    ASSERT_EQ(updateMap(client(), a.attr("id"), a.attr("rev"), user(), {{"state", "D"}}).rootName(), "map");
    EXPECT_TRUE(mapIdsOf(mapInfo(client(), {{"id", a.attr("id")}})).empty());
    EXPECT_EQ(mapIdsOf(mapInfo(client(), {{"hashcode", hash}})), std::vector<std::string>{b.attr("id")});
    const Reply changed = getMaps(client(), "&since=" + s0);
    const auto changes = mapsOf(changed);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_STREQ(changes.front()->Attribute("state"), "D");

    EXPECT_TRUE(mapIdsOf(mapInfo(client(), {{"id", "987654"}})).empty());
    // A map that was never published and has no picture hash: nothing, not an error,
    // even though some maps have an empty hash.
    ASSERT_EQ(addMap(client(), user(), {{"hashcode", ""}}).rootName(), "map");
    const Reply emptyHash = mapInfo(client(), {{"hashcode", ""}});
    EXPECT_EQ(emptyHash.rootName(), "maps") << emptyHash.body;
    EXPECT_TRUE(mapsOf(emptyHash).empty());
    EXPECT_EQ(mapInfo(client(), {{"name", "neither id nor hash"}}).errorCode(), 400);
    EXPECT_EQ(client().post("/?action=DOWNLOADMAPSINFO", "<document/>").errorCode(), 400);
}

TEST_F(Catalogue, MapDataNeedsAKnownUserAndAnExistingMap)
{
    const std::string id = addMap(client(), user()).attr("id");
    EXPECT_EQ(client().get("/?action=DOWNLOADMAPDATA&id=" + id + "&md=1&userid=2").errorCode(), 401);
    EXPECT_EQ(client().get("/?action=DOWNLOADMAPDATA&id=987654&md=1&userid=" + std::to_string(user())).errorCode(),
              404);
    EXPECT_EQ(client().get("/?action=DOWNLOADMAPDATA&md=1&userid=" + std::to_string(user())).errorCode(), 400);
    const Reply empty = client().get("/?action=DOWNLOADMAPDATA&id=" + id + "&md=1&userid=" + std::to_string(user()));
    ASSERT_TRUE(empty.root()) << empty.body;
    EXPECT_EQ(empty.root()->FirstChildElement("point"), nullptr);
}

TEST(SeededCatalogue, SeedAddsActiveMapsWithPointsAndDistinctHashes)
{
    TempFolder folder;
    const std::string dataDir = folder.path() + "/data";
    const CommandResult seeded = runDevServerCommand({"seed", "--data", dataDir, "--maps", "25"});
    ASSERT_EQ(seeded.exitCode, 0) << seeded.out;
    const long long reader = addUser(dataDir, "reader@example.com", "reader-pass");
    DevServerProcess server(dataDir);
    ASSERT_TRUE(server.started()) << server.startError();
    TestClient client(server.port());

    const Reply catalogue = getMaps(client);
    const auto maps = mapsOf(catalogue);
    ASSERT_EQ(maps.size(), 25u);
    EXPECT_EQ(catalogue.attr("count"), "25");
    std::set<std::string> hashes;
    for (const TiXmlElement *map : maps) {
        EXPECT_STREQ(map->Attribute("state"), "A");
        hashes.insert(map->Attribute("hashcode"));
    }
    EXPECT_EQ(hashes.size(), 25u);

    const std::string id = maps.front()->Attribute("id");
    const Reply data =
        client.get("/?action=DOWNLOADMAPDATA&id=" + id + "&md=1&userid=" + std::to_string(reader));
    ASSERT_TRUE(data.root()) << data.body;
    int points = 0;
    for (const TiXmlElement *p = data.root()->FirstChildElement("point"); p; p = p->NextSiblingElement("point"))
        ++points;
    EXPECT_EQ(points, 4);
}

// 100,000 nested elements (700 KB) from someone not logged in: a reader that takes a
// call per level runs out of stack long before the end and takes the server down.
TEST(CatalogueRequests, DeeplyNestedBodyIsRefusedAsInvalidXmlAndTheServerGoesOn)
{
    TempFolder folder;
    DevServerProcess server(folder.path() + "/data");
    ASSERT_TRUE(server.started()) << server.startError();
    TestClient client(server.port());
    std::string body = "<document>";
    for (int i = 0; i < 100000; ++i)
        body += "<a>";
    for (int i = 0; i < 100000; ++i)
        body += "</a>";
    body += "</document>";

    const Reply refused = client.post("/?action=DOWNLOADMAPSINFO", body);
    EXPECT_EQ(refused.errorCode(), 400) << refused.body;
    EXPECT_EQ(refused.attr("message"), "invalid XML: Error parsing Element.");
    EXPECT_EQ(getMaps(client).rootName(), "maps");
}

} // namespace
} // namespace devserver::testing

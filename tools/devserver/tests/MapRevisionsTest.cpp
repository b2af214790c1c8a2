// Adding and updating maps and their points: server revisions, the stale-revision
// error 205, the re-pointing update without a revision, and what the server refuses.

#include "support/MapRequests.h"
#include "support/ServerFixture.h"

#include <gtest/gtest.h>

#include <chrono>

namespace devserver::testing {
namespace {

class MapRevisions : public UserServerTest {
protected:
    static void SetUpTestSuite() { startServer("owner@example.com", "owner-pass"); }


    // The stored map as DOWNLOADMAPSINFO returns it.
    static std::map<std::string, std::string> stored(const std::string &id)
    {
        const Reply reply = mapInfo(client(), {{"id", id}});
        const auto maps = mapsOf(reply);
        return maps.empty() ? std::map<std::string, std::string>() : attributesOf(*maps.front());
    }
};

long long nowMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

TEST_F(MapRevisions, AddMapGivesNewIdAndMillisecondRevisionAndKeepsTheMapPending)
{
    const Reply first = addMap(client(), user(), {{"state", "A"}, {"mcid", "999"}, {"rev", "5"}, {"pointsrev", "7"}});
    ASSERT_EQ(first.rootName(), "map") << first.body;
    const std::string id = first.attr("id");
    ASSERT_FALSE(id.empty());
    // Milliseconds since 1970: within a day of this machine's clock (seconds would be
    // a thousand times smaller).
    const long long rev = toNumber(first.attr("rev"));
    EXPECT_NEAR(static_cast<double>(rev), static_cast<double>(nowMilliseconds()), 86400000.0);

    const auto map = stored(id);
    EXPECT_EQ(map.at("state"), "P");
    EXPECT_EQ(map.at("mcid"), std::to_string(user()));
    EXPECT_EQ(map.at("userid"), std::to_string(user()));
    EXPECT_EQ(map.at("rev"), first.attr("rev"));
    EXPECT_EQ(map.at("pointsrev"), "0");
    EXPECT_EQ(map.at("name"), "Trail map");
    EXPECT_EQ(map.at("lat"), "46.100000");

    const Reply second = addMap(client(), user());
    ASSERT_EQ(second.rootName(), "map") << second.body;
    EXPECT_NE(second.attr("id"), id);
    EXPECT_GT(toNumber(second.attr("rev")), rev);
}

TEST_F(MapRevisions, UpdateMapAcceptsOnlyTheCurrentRevision)
{
    const Reply added = addMap(client(), user());
    const std::string id = added.attr("id");
    const std::string rev1 = added.attr("rev");

    const Reply updated = updateMap(client(), id, rev1, user(), {{"name", "Renamed"}, {"state", "A"}});
    ASSERT_EQ(updated.rootName(), "map") << updated.body;
    const std::string rev2 = updated.attr("rev");
    EXPECT_GT(toNumber(rev2), toNumber(rev1));
    EXPECT_EQ(updated.attr("name"), "Renamed");

    // Someone still holding the first revision is refused, and nothing changes.
    EXPECT_EQ(updateMap(client(), id, rev1, user(), {{"name", "Lost"}}).errorCode(), 205);
    EXPECT_EQ(updateMap(client(), id, std::to_string(toNumber(rev2) + 1000), user(), {{"name", "Lost"}}).errorCode(),
              205);
    const auto map = stored(id);
    EXPECT_EQ(map.at("name"), "Renamed");
    EXPECT_EQ(map.at("state"), "P"); // only its approval makes a new map Active
    EXPECT_EQ(map.at("rev"), rev2);
}

TEST_F(MapRevisions, OnlyTheCreatorChangesAMap)
{
    const long long other = addUser(env->dataDir, "other@example.com", "other-pass");
    ASSERT_GT(other, 0);
    const Reply added = addMap(client(), user(), {{"name", "Owned"}});
    const std::string id = added.attr("id");
    const std::string rev = added.attr("rev");
    const std::string foreignPoint = "<point x=\"1.000000\" y=\"2.000000\" lon=\"7.000000\" lat=\"46.000000\" "
                                     "weight=\"1.000000\" use=\"1\" acc=\"0.000000\" userid=\"" +
                                     std::to_string(other) + "\"/>";
    struct Case {
        const char *what;
        Reply reply;
    };
    const Case refused[] = {
        {"update", updateMap(client(), id, rev, other, {{"name", "Taken"}})},
        {"re-point", updateMap(client(), id, std::nullopt, other, {{"uid", "1"}})},
        {"points", overwritePoints(client(), id, "0", foreignPoint)},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.reply.errorCode(), 403) << c.reply.body;
        EXPECT_FALSE(c.reply.attr("message").empty());
    }
    const auto map = stored(id);
    EXPECT_EQ(map.at("name"), "Owned");
    EXPECT_EQ(map.at("rev"), rev);
    EXPECT_EQ(map.at("pointsrev"), "0");
    EXPECT_EQ(map.count("uid"), 0u);

    // The creator goes on as before, also with points placed by someone unregistered.
    EXPECT_EQ(updateMap(client(), id, rev, user(), {{"name", "Still owned"}}).rootName(), "map");
    const std::string ownPoint = "<point x=\"1\" y=\"2\" lon=\"7\" lat=\"46\" userid=\"" + std::to_string(user()) +
                                 "\"/><point x=\"3\" y=\"4\" lon=\"7.1\" lat=\"46.1\" userid=\"5\"/>";
    EXPECT_EQ(overwritePoints(client(), id, "0", ownPoint).rootName(), "map");
}

TEST_F(MapRevisions, ANewMapStaysPendingUntilItsCreatorActivatesIt)
{
    const long long other = addUser(env->dataDir, "third@example.com", "third-pass");
    ASSERT_GT(other, 0);
    const Reply added = addMap(client(), user(), {{"state", "A"}});
    const std::string id = added.attr("id");
    const Reply asked = updateMap(client(), id, added.attr("rev"), user(), {{"state", "A"}});
    ASSERT_EQ(asked.rootName(), "map") << asked.body;
    EXPECT_EQ(stored(id).at("state"), "P");

    const auto activate = [](const std::string &mapId, long long by) {
        return client().post("/admin/activate?id=" + mapId + "&userid=" + std::to_string(by));
    };
    EXPECT_EQ(activate(id, other).errorCode(), 403);
    EXPECT_EQ(activate("987654", user()).errorCode(), 404);
    EXPECT_EQ(client().post("/admin/activate?id=" + id).errorCode(), 400);
    EXPECT_EQ(stored(id).at("state"), "P");

    // Activation is a change the catalogue reports, without a new map revision.
    const std::string before = getMaps(client()).attr("stime");
    const Reply active = activate(id, user());
    ASSERT_EQ(active.rootName(), "map") << active.body;
    EXPECT_EQ(active.attr("state"), "A");
    EXPECT_EQ(active.attr("rev"), asked.attr("rev"));
    const Reply changed = getMaps(client(), "&since=" + before);
    const auto changes = mapsOf(changed);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_STREQ(changes.front()->Attribute("state"), "A");

    // From then on the creator decides: hold, and back to active.
    const Reply held = updateMap(client(), id, asked.attr("rev"), user(), {{"state", "H"}});
    ASSERT_EQ(held.attr("state"), "H") << held.body;
    EXPECT_EQ(updateMap(client(), id, held.attr("rev"), user(), {{"state", "A"}}).attr("state"), "A");
}

TEST_F(MapRevisions, TheActivateCommandApprovesAPendingMap)
{
    const std::string id = addMap(client(), user()).attr("id");
    const CommandResult done = runDevServerCommand({"activate", "--data", env->dataDir, id});
    EXPECT_EQ(done.exitCode, 0);
    EXPECT_EQ(done.out, "map " + id + " is active\n");
    EXPECT_EQ(stored(id).at("state"), "A");

    EXPECT_EQ(runDevServerCommand({"activate", "--data", env->dataDir, "987654"}).exitCode, 1);
    EXPECT_EQ(runDevServerCommand({"activate", "--data", env->dataDir, "x"}).exitCode, 2);
    EXPECT_EQ(runDevServerCommand({"activate", "--data", env->dataDir}).exitCode, 2);
}

TEST_F(MapRevisions, TextAttributesRoundTripExactly)
{
    const std::string name = "Zermatt \xe2\x80\x93 \"Matterhorn\" <Sk\xc3\xae> & 'Co'";
    const std::string descr = "line one\nline two\ttabbed";
    const Reply added = addMap(client(), user(), {{"name", name}, {"descr", descr}, {"web", "http://a.example/?x=1&y=2"}});
    ASSERT_EQ(added.rootName(), "map") << added.body;
    const auto map = stored(added.attr("id"));
    EXPECT_EQ(map.at("name"), name);
    EXPECT_EQ(map.at("descr"), descr);
    EXPECT_EQ(map.at("web"), "http://a.example/?x=1&y=2");
}

TEST_F(MapRevisions, UpdateWithoutRevisionOnlyRepointsTheMap)
{
    const Reply older = addMap(client(), user(), {{"name", "Old edition"}});
    const Reply newer = addMap(client(), user(), {{"name", "New edition"}});
    const std::string oldId = older.attr("id");

    const Reply repointed = updateMap(client(), oldId, std::nullopt, user(),
                                      {{"name", "Stale copy"}, {"uid", newer.attr("id")}});
    ASSERT_EQ(repointed.rootName(), "map") << repointed.body;
    EXPECT_GT(toNumber(repointed.attr("rev")), toNumber(older.attr("rev")));
    const auto map = stored(oldId);
    EXPECT_EQ(map.at("uid"), newer.attr("id"));
    EXPECT_EQ(map.at("name"), "Old edition");

    EXPECT_EQ(updateMap(client(), oldId, std::nullopt, user(), {{"name", "No uid"}}).errorCode(), 400);
}

TEST_F(MapRevisions, UpgradeInstructionIsAcceptedButNotStored)
{
    // "-ID" tells the client to re-point map ID; the server must not hand it back, or
    // every later synchronisation would repeat the instruction.
    const Reply added = addMap(client(), user(), {{"uid", "-12"}});
    ASSERT_EQ(added.rootName(), "map") << added.body;
    EXPECT_EQ(stored(added.attr("id")).count("uid"), 0u);
    const Reply updated = updateMap(client(), added.attr("id"), added.attr("rev"), user(), {{"uid", "-12"}});
    ASSERT_EQ(updated.rootName(), "map") << updated.body;
    EXPECT_EQ(stored(added.attr("id")).count("uid"), 0u);
}

TEST_F(MapRevisions, OverwritePointsChecksThePointsRevisionAndLeavesTheMapRevision)
{
    const Reply added = addMap(client(), user());
    const std::string id = added.attr("id");
    const std::string points = "<point x=\"10.000000\" y=\"20.000000\" lon=\"7.100000\" lat=\"46.000000\" "
                               "weight=\"1.000000\" use=\"1\" acc=\"0.000000\" userid=\"5\"/>"
                               "<point x=\"30.000000\" y=\"40.000000\" lon=\"7.200000\" lat=\"46.100000\"/>";

    const Reply first = overwritePoints(client(), id, "0", points);
    ASSERT_EQ(first.rootName(), "map") << first.body;
    const std::string pointsRev = first.attr("pointsrev");
    EXPECT_GT(toNumber(pointsRev), 0);
    EXPECT_EQ(first.attr("rev"), added.attr("rev"));

    EXPECT_EQ(overwritePoints(client(), id, "0", "<point x=\"1\"/>").errorCode(), 205);

    const Reply data = client().get("/?action=DOWNLOADMAPDATA&id=" + id + "&md=1&userid=" + std::to_string(user()));
    ASSERT_TRUE(data.root()) << data.body;
    EXPECT_EQ(data.attr("pointsrev"), pointsRev);
    std::vector<std::string> xs;
    for (const TiXmlElement *p = data.root()->FirstChildElement("point"); p; p = p->NextSiblingElement("point"))
        xs.push_back(p->Attribute("x"));
    EXPECT_EQ(xs, (std::vector<std::string>{"10.000000", "30.000000"}));

    // The map revision did not move, so the map update of the same publication passes.
    EXPECT_EQ(updateMap(client(), id, added.attr("rev"), user()).rootName(), "map");
}

TEST_F(MapRevisions, LockedPointsAreRefusedUntilTheLockIsLifted)
{
    const Reply added = addMap(client(), user(), {{"lp", "2"}});
    const std::string id = added.attr("id");
    EXPECT_EQ(overwritePoints(client(), id, "0", "").errorCode(), 423);
    ASSERT_EQ(updateMap(client(), id, added.attr("rev"), user(), {{"lp", "0"}}).rootName(), "map");
    EXPECT_EQ(overwritePoints(client(), id, "0", "").rootName(), "map");
}

TEST_F(MapRevisions, NewElevationDataTakesTheRevisionOfItsUpdate)
{
    const Reply added = addMap(client(), user());
    const std::string id = added.attr("id");
    const Reply withElevation = updateMap(client(), id, added.attr("rev"), user(), {{"ele", "1"}});
    ASSERT_EQ(withElevation.rootName(), "map") << withElevation.body;
    EXPECT_EQ(withElevation.attr("ele"), withElevation.attr("rev"));

    // An update without "ele" keeps it; "0" removes it.
    const Reply kept = updateMap(client(), id, withElevation.attr("rev"), user());
    EXPECT_EQ(kept.attr("ele"), withElevation.attr("rev"));
    const Reply removed = updateMap(client(), id, kept.attr("rev"), user(), {{"ele", "0"}});
    EXPECT_EQ(removed.attr("ele"), "0");
}

TEST_F(MapRevisions, UpdatesNeedARegisteredSenderAndAnExistingMap)
{
    EXPECT_EQ(addMap(client(), 2).errorCode(), 401); // 2: nobody logged in
    EXPECT_EQ(client().post("/?action=ADDMAP", "<map name=\"x\"/>").errorCode(), 401);
    EXPECT_EQ(updateMap(client(), "987654", std::string("1"), user()).errorCode(), 404);
    EXPECT_EQ(overwritePoints(client(), "987654", "0", "").errorCode(), 404);
    const Reply added = addMap(client(), user());
    EXPECT_EQ(updateMap(client(), added.attr("id"), added.attr("rev"), 2).errorCode(), 401);
}

TEST_F(MapRevisions, MalformedRequestsAreRefusedAndChangeNothing)
{
    const std::string before = getMaps(client()).attr("stime");
    const std::string map = element("map", {{"name", "x"}, {"userid", std::to_string(user())}});
    const Reply added = addMap(client(), user());

    EXPECT_EQ(client().get("/?action=ADDMAP").errorCode(), 400);                   // wrong verb
    EXPECT_EQ(client().post("/?action=GETMAPS&md=1&rowcount=0").errorCode(), 400); // wrong verb
    EXPECT_EQ(client().post("/?action=ADDMAP", "<map name=\"x\"").errorCode(), 400);
    EXPECT_EQ(client().post("/?action=ADDMAP", "").errorCode(), 400);
    EXPECT_EQ(client().post("/?action=ADDMAP", "<document/>").errorCode(), 400);
    EXPECT_EQ(addMap(client(), user(), {{"lat", "91"}}).errorCode(), 400);
    EXPECT_EQ(addMap(client(), user(), {{"lon", "nan"}}).errorCode(), 400);
    EXPECT_EQ(addMap(client(), user(), {{"state", "X"}}).errorCode(), 400);
    EXPECT_EQ(addMap(client(), user(), {{"size", "12abc"}}).errorCode(), 400);
    EXPECT_EQ(addMap(client(), user(), {{"lp", "3"}}).errorCode(), 400);
    EXPECT_EQ(client().post("/?action=NOSUCHACTION", map).errorCode(), 400);
    EXPECT_EQ(client().post("/?rev=1", map).errorCode(), 400);
    EXPECT_EQ(client().post("/?action=UPDATEMAP&rev=abc", map).errorCode(), 400);
    EXPECT_EQ(client().post("/?action=ADDMAP&action=ADDMAP", map).errorCode(), 400);
    EXPECT_EQ(client().post("/?action=OVERWRITEPOINTS", "<document id=\"" + added.attr("id") + "\"/>").errorCode(),
              400);
    EXPECT_EQ(overwritePoints(client(), added.attr("id"), "0", "<point x=\"nan\"/>").errorCode(), 400);

    // Only the map added above changed since.
    EXPECT_EQ(mapIdsOf(getMaps(client(), "&since=" + before)), std::vector<std::string>{added.attr("id")});
}

} // namespace
} // namespace devserver::testing

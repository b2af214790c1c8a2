// Map server actions and upload host operations failed on purpose through
// /test/map-fault: what the client sees, whether the work was done, and how many
// requests the fault lasts.

#include "support/MapRequests.h"
#include "support/ServerFixture.h"

#include "Md5.h"

#include <gtest/gtest.h>

#include <functional>

namespace devserver::testing {
namespace {

class ActionFaults : public UserServerTest {
protected:
    static void SetUpTestSuite() { startServer("faults@example.com", "faults-pass"); }
    void TearDown() override { client().post("/test/map-fault?action=all&reply=none"); }

    static Reply setFault(const std::string &query) { return client().post("/test/map-fault?" + query); }
    static Reply exists(const std::string &name)
    {
        return client().post("/designer/upload/exist.php?name=" + name, {}, devUploadAuth());
    }
};

// One request of an operation, and whether the server did its work.
struct Attempt {
    Reply reply;
    bool tookEffect = false;
};

struct Operation {
    const char *name;   // as the fault switch names it
    int injectedError;  // the code of its "error" reply
    std::function<Attempt()> attempt; // each call works on fresh data
};

TEST_F(ActionFaults, FaultedRequestsFailAsAskedAndOnlyCutAfterDoesTheWork)
{
    const Operation operations[] = {
        {"ADDMAP", 500,
         [] {
             const std::string before = getMaps(client()).attr("stime");
             Attempt a{addMap(client(), user())};
             a.tookEffect = getMaps(client(), "&since=" + before).attr("count") != "0";
             return a;
         }},
        {"updatemap", 500,
         [] {
             const Reply added = addMap(client(), user(), {{"name", "Before"}});
             Attempt a{updateMap(client(), added.attr("id"), added.attr("rev"), user(), {{"name", "After"}})};
             // The reply must outlive the elements taken from it.
             const Reply info = mapInfo(client(), {{"id", added.attr("id")}});
             const auto maps = mapsOf(info);
             a.tookEffect = !maps.empty() && attributesOf(*maps.front())["name"] == "After"
                            && attributesOf(*maps.front())["rev"] != added.attr("rev");
             return a;
         }},
        {"upload", 6,
         [] {
             static int serial = 0;
             const std::string name = "/faults/file" + std::to_string(++serial) + ".jpg";
             const std::string data(50000, static_cast<char>('a' + serial));
             Attempt a{client().post("/designer/upload/uploada.php?hash=" + md5Hex(data) + "&name=" + name, data,
                                     devUploadAuth())};
             a.tookEffect = exists(name).body == "<yes/>" && client().get(name).body == data;
             return a;
         }},
    };
    struct Kind {
        const char *reply;
        bool transportFails; // else an <error/> reply
        bool workDone;
    };
    const Kind kinds[] = {{"error", false, false}, {"drop", true, false}, {"cut-after", true, true}};

    for (const Operation &operation : operations)
        for (const Kind &kind : kinds) {
            SCOPED_TRACE(std::string(operation.name) + " " + kind.reply);
            ASSERT_EQ(setFault(std::string("action=") + operation.name + "&reply=" + kind.reply).status, 200);
            const Attempt faulted = operation.attempt();
            if (kind.transportFails) {
                EXPECT_EQ(faulted.reply.status, 0) << faulted.reply.body;
            } else {
                EXPECT_EQ(faulted.reply.status, 200);
                EXPECT_EQ(faulted.reply.errorCode(), operation.injectedError) << faulted.reply.body;
                EXPECT_EQ(faulted.reply.attr("message"), "fault injected");
            }
            EXPECT_EQ(faulted.tookEffect, kind.workDone);

            // The fault was for one request: the next one is served.
            const Attempt next = operation.attempt();
            EXPECT_EQ(next.reply.status, 200);
            EXPECT_EQ(next.reply.errorCode(), 0) << next.reply.body;
            EXPECT_TRUE(next.tookEffect);
        }
}

TEST_F(ActionFaults, CountsTargetsAndClearingAreHonoured)
{
    // Several names at once; "all" takes every operation, counted together.
    EXPECT_EQ(setFault("action=GetMaps&reply=error&count=0").body,
              "map server replies: error to GETMAPS (until cleared)\n");
    EXPECT_EQ(setFault("action=all&reply=drop&count=2").body, "map server replies: drop to all (2 times)\n");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(getMaps(client()).errorCode(), 500) << "request " << i;
    EXPECT_EQ(exists("/faults/none.jpg").status, 0);
    EXPECT_EQ(mapInfo(client(), {{"id", "1000"}}).status, 0);
    EXPECT_EQ(exists("/faults/none.jpg").body, "<no/>");

    EXPECT_EQ(setFault("action=getmaps&reply=none").status, 200);
    EXPECT_EQ(getMaps(client()).rootName(), "maps");

    // A test reply is never faulted, and "all" with "none" clears every fault.
    EXPECT_EQ(setFault("action=all&reply=error&count=0").status, 200);
    EXPECT_EQ(setFault("action=validate&reply=drop&count=0").status, 200);
    EXPECT_EQ(client().get("/?action=TESTREPLY&xml=%3Cok/%3E").rootName(), "ok");
    EXPECT_EQ(setFault("action=all&reply=none").status, 200);
    EXPECT_EQ(getMaps(client()).rootName(), "maps");
    EXPECT_EQ(client()
                  .post("/designer/upload/validate.php?hash=" + md5Hex("x") + "&name=/faults/none.jpg", {},
                        devUploadAuth())
                  .errorCode(),
              1);
}

TEST_F(ActionFaults, UnknownFaultsAreRefusedAndSetNothing)
{
    for (const std::string query :
         {"action=DELETEMAP&reply=error", "action=ADDMAP&reply=sometimes", "action=ADDMAP&reply=ERROR", "reply=error",
          "action=ADDMAP", "action=TESTREPLY&reply=error", "action=ADDMAP&reply=error&count=-1",
          "action=ADDMAP&reply=error&count=two"}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(setFault(query).status, 400);
    }
    EXPECT_EQ(addMap(client(), user()).rootName(), "map");
}

} // namespace
} // namespace devserver::testing

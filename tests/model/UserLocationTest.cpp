// The approximate user location against the development server's location lookup,
// with the settings store in a folder of each test and a clock the test sets.

#include "model/UserLocation.h"
#include "platform/Deployment.h"
#include "support/LoopbackDevServer.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

using namespace velm;
using velm::testing::closedLoopbackPort;
using velm::testing::LoopbackDevServer;

namespace {

// The development server's public placeholder credentials of the upload host.
const char *const kUploadUser = "quenlar-dev";
const char *const kUploadPassword = "dev-upload-1";

constexpr std::int64_t kNow = 1'800'000'000; // a fixed "current time" of the tests

void useWebSite(int port, const std::string &user = kUploadUser, const std::string &password = kUploadPassword)
{
    Deployment d;
    d.webSite = "http://127.0.0.1:" + std::to_string(port) + "/";
    d.uploadUser = user;
    d.uploadPassword = password;
    setDeployment(d);
}

class UserLocation : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_config.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_config.path());
    }

    static QSettings store() { return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Quenlar", "QuenlarU"); }
    static QString stored(const char *key) { return store().value(key).toString(); }
    static void storeAnswer(std::int64_t time, const char *lat, const char *lon)
    {
        QSettings s = store();
        s.setValue("location_time", QString::number(time));
        s.setValue("location_lat", lat);
        s.setValue("location_lon", lon);
    }

    // A run of the program whose clock reads `now`.
    static CVelmUserLocation run(std::int64_t now = kNow)
    {
        return CVelmUserLocation([now] { return now; });
    }

    QTemporaryDir m_config;
};

TEST_F(UserLocation, TheFirstRunAsksTheWebSiteAndStoresTheAnswer)
{
    LoopbackDevServer server({"--location", "45.5,-73.25"});
    ASSERT_TRUE(server.started()) << server.startError();
    useWebSite(server.port());

    const LocationPair pair = run().Get();
    EXPECT_DOUBLE_EQ(pair.longitude, -73.25);
    EXPECT_DOUBLE_EQ(pair.latitude, 45.5);
    EXPECT_EQ(stored("location_lat"), "45.500000");
    EXPECT_EQ(stored("location_lon"), "-73.250000");
    EXPECT_EQ(stored("location_time"), QString::number(kNow));
}

TEST_F(UserLocation, WithoutTheNetworkTheRunKeepsZeroAndTheNextRunAsksAgain)
{
    useWebSite(closedLoopbackPort());
    CVelmUserLocation first = run();
    const LocationPair pair = first.Get();
    EXPECT_EQ(pair.longitude, 0.0);
    EXPECT_EQ(pair.latitude, 0.0);
    EXPECT_FALSE(store().contains("location_time"));

    // Later in the same run the site is there, but the failed lookup is not repeated.
    LoopbackDevServer server({"--location", "45.5,-73.25"});
    ASSERT_TRUE(server.started()) << server.startError();
    useWebSite(server.port());
    EXPECT_EQ(first.Get().latitude, 0.0);
    EXPECT_FALSE(store().contains("location_time"));

    // The next run asks.
    EXPECT_DOUBLE_EQ(run(kNow + 1).Get().latitude, 45.5);
    EXPECT_EQ(stored("location_time"), QString::number(kNow + 1));
}

TEST_F(UserLocation, AStoredAnswerServesForAnHourFromItsTime)
{
    LoopbackDevServer server({"--location", "45.5,-73.25"});
    ASSERT_TRUE(server.started()) << server.startError();
    useWebSite(server.port());
    struct Case {
        const char *what;
        std::int64_t storedTime;
        std::int64_t now;
        bool asks;
    };
    const Case cases[] = {
        {"just answered", kNow, kNow, false},
        {"one second short of an hour", kNow - 3599, kNow, false},
        {"exactly an hour", kNow - 3600, kNow, true},
        {"long ago", 0, kNow, true},
        {"time in the future (clock set back)", kNow + 5000, kNow, false},
        {"an hour after the future time", kNow + 5000, kNow + 8600, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        storeAnswer(c.storedTime, "10.5", "-20.25");
        const LocationPair pair = run(c.now).Get();
        if (c.asks) {
            EXPECT_DOUBLE_EQ(pair.latitude, 45.5);
            EXPECT_DOUBLE_EQ(pair.longitude, -73.25);
            EXPECT_EQ(stored("location_time"), QString::number(c.now));
            EXPECT_EQ(stored("location_lat"), "45.500000");
        } else {
            EXPECT_DOUBLE_EQ(pair.latitude, 10.5);
            EXPECT_DOUBLE_EQ(pair.longitude, -20.25);
            EXPECT_EQ(stored("location_time"), QString::number(c.storedTime));
            EXPECT_EQ(stored("location_lat"), "10.5");
        }
    }
}

TEST_F(UserLocation, StoredTextsAreReadAsNumbersWithZeroForNonsense)
{
    useWebSite(closedLoopbackPort());
    QSettings s = store();
    s.setValue("location_time", QString::number(kNow) + "xyz"); // digits first count
    s.setValue("location_lat", " 12.25 degrees");
    s.setValue("location_lon", "east");
    const LocationPair pair = run().Get();
    EXPECT_DOUBLE_EQ(pair.latitude, 12.25);
    EXPECT_EQ(pair.longitude, 0.0);
}

TEST_F(UserLocation, AReplyWithLatitudeOnlyKeepsTheLongitudeAndWritesAllThree)
{
    LoopbackDevServer server({"--location", "47.25,"});
    ASSERT_TRUE(server.started()) << server.startError();
    useWebSite(server.port());
    storeAnswer(kNow - 7200, "10.5", "-20.25"); // too old to be read

    const LocationPair pair = run().Get();
    EXPECT_DOUBLE_EQ(pair.latitude, 47.25);
    EXPECT_EQ(pair.longitude, 0.0); // the run's pair before the answer
    EXPECT_EQ(stored("location_lat"), "47.250000");
    EXPECT_EQ(stored("location_lon"), "0.000000");
    EXPECT_EQ(stored("location_time"), QString::number(kNow));
}

TEST_F(UserLocation, TheSecondCallOfARunNeitherReadsTheStoreNorAsks)
{
    LoopbackDevServer server({"--location", "45.5,-73.25"});
    ASSERT_TRUE(server.started()) << server.startError();
    useWebSite(server.port());
    CVelmUserLocation location = run();
    ASSERT_DOUBLE_EQ(location.Get().latitude, 45.5);

    storeAnswer(kNow, "1.5", "2.5");
    const LocationPair again = location.Get();
    EXPECT_DOUBLE_EQ(again.latitude, 45.5);
    EXPECT_DOUBLE_EQ(again.longitude, -73.25);
    EXPECT_EQ(stored("location_lat"), "1.5");
}

TEST_F(UserLocation, RefusedOrUnreadableRepliesChangeNothing)
{
    LoopbackDevServer server({"--location", "45.5,-73.25"});
    ASSERT_TRUE(server.started()) << server.startError();
    struct Case {
        const char *what;
        std::string site;
        std::string user;
    };
    const std::string base = server.base();
    const Case cases[] = {
        {"wrong credentials (401)", base + "/", "someone-else"},
        {"no credentials at all (401)", base + "/", ""},
        {"a reply that is not XML", base + "/test/echo/", kUploadUser},
        {"not found (404)", base + "/nowhere/", kUploadUser},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Deployment d;
        d.webSite = c.site;
        d.uploadUser = c.user;
        d.uploadPassword = c.user.empty() ? "" : kUploadPassword;
        setDeployment(d);
        storeAnswer(kNow - 3600, "10.5", "-20.25");
        const LocationPair pair = run().Get();
        EXPECT_EQ(pair.latitude, 0.0);
        EXPECT_EQ(pair.longitude, 0.0);
        EXPECT_EQ(stored("location_time"), QString::number(kNow - 3600));
        EXPECT_EQ(stored("location_lat"), "10.5");
    }
    // The same site path with the right credentials answers.
    useWebSite(server.port());
    EXPECT_DOUBLE_EQ(run().Get().latitude, 45.5);
}

} // namespace

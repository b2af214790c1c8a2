// Places against the development server's places service: the search and its reply
// rules, the worker's reuse and widening of searches, the document's decision to ask,
// adding and deleting a place of the user with its log, every reply error, the place's
// web site, and velm places as a process.

#include "model/VelmDoc.h"
#include "overlays/places/DocumentPlaces.h"
#include "overlays/places/PlacesService.h"
#include "overlays/places/VelmPlacesThread.h"
#include "platform/AppPaths.h"
#include "platform/Deployment.h"
#include "platform/HttpExchange.h"
#include "platform/UserPrompt.h"
#include "support/LoopbackDevServer.h"
#include "support/VelmProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace velm;
using velm::testing::LoopbackDevServer;
using velm::testing::runDevServerTool;

namespace {

// Key of the places service that usePlacesService puts into the deployment when no other is named,
// and that writeVelmDeployment writes to the key file; the user-place tests check it never appears
// in places.log, and a different key is answered with REQUEST_DENIED.
const char *const kDevKey = "quenlar-devserver-places-key-0123456789";
// Metres per degree of latitude on the program's earth.
constexpr double kMetresPerDegree = 6371000.0 * 3.14159265358979323846 / 180;

// Moves a latitude by a distance along the meridian, so seeded places can be set metres apart;
// 10000 m gives 10000 / 111194.9 ≈ 0.0899°, and a negative distance moves south; longitude is left
// to the caller.
double north(double lat, double metres)
{
    return lat + metres / kMetresPerDegree;
}

// Replaces the process-wide deployment with one that sends every later Search, AddPlace,
// DeletePlace and LoadDetails to the loopback server over plain http; the other fields of
// Deployment stay default. Tests that pass another key call it again with the default key before
// going on.
void usePlacesService(int port, const std::string &key = kDevKey)
{
    Deployment d;
    d.placesScheme = "http";
    d.placesHost = "127.0.0.1";
    d.placesPort = port;
    d.placesKey = key;
    setDeployment(d);
}

// One line of the add-places command.
std::string seedLine(const std::string &name, double lat, double lon, const std::string &vicinity = {},
                     const std::string &types = "establishment", const std::string &website = {})
{
    // Latitude and longitude in degrees with seven decimals fit easily in 96 bytes, e.g.
    // "46.0000000\t7.0000000".
    char position[96];
    std::snprintf(position, sizeof position, "%.7f\t%.7f", lat, lon);
    // Field order of one seed line, as the details test spells it out in full: name, latitude,
    // longitude, vicinity, types, phone (left empty here), web site, country CH, rating (left
    // empty here); the newline ends the place.
    return name + "\t" + position + "\t" + vicinity + "\t" + types + "\t\t" + website + "\tCH\t\n";
}

// A server whose places service holds `seeds`, used by this run's deployment.
class PlacesServer {
public:
    // The server's setup callback runs the devserver tool's add-places command on the server's
    // data folder, feeding it the seed lines; the int parameter is unused.
    explicit PlacesServer(const std::string &seeds)
        : m_server([seeds](const QString &data, int) {
            return runDevServerTool({"add-places", "--data", data}, QByteArray::fromStdString(seeds));
        })
    {
        // Only a started server is made the deployment's; otherwise the test stops at its ASSERT
        // on started() and reports startError().
        if (m_server.started())
            usePlacesService(m_server.port());
    }
    bool started() const { return m_server.started(); }
    std::string startError() const { return m_server.startError(); }
    int port() const { return m_server.port(); }
    // Breaks every later places reply in the way named (see the devserver's faults),
    // or only the next `count` ones.
    bool setFault(const std::string &kind, int count = 0)
    {
        HttpRequest r;
        r.host = "127.0.0.1";
        r.port = m_server.port();
        r.verb = "POST";
        // E.g. setFault("http-error", 2) posts to "/test/places-fault?reply=http-error&count=2";
        // with a count of 0 the count is left out, so the fault lasts until setFault("none").
        r.target = "/test/places-fault?reply=" + kind + (count ? "&count=" + std::to_string(count) : std::string());
        r.body = " ";
        // The result says only whether the exchange itself succeeded.
        return HttpExchange::perform(r).ok;
    }

private:
    // Owns the devserver for the lifetime of the PlacesServer, so each test's server ends with the
    // test.
    LoopbackDevServer m_server;
};

// Messages of searches, from any thread.
class RecordingPrompt : public UserPrompt {
public:
    // Warnings and information go to one list, so texts() cannot tell them apart.
    void warn(const std::string &text) override { add(text); }
    void inform(const std::string &text) override { add(text); }
    // Records the question and makes no choice, so code that asks goes on as if the user gave no
    // answer.
    Answer ask(const std::string &text) override
    {
        add(text);
        return Answer::None;
    }
    // Returns a copy taken under the lock, so the test can read while the worker thread still adds
    // messages.
    std::vector<std::string> texts() const
    {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }

private:
    void add(const std::string &text)
    {
        std::lock_guard lock(m_mutex);
        m_texts.push_back(text);
    }
    // Mutable so that the const texts() can lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

// Messages of searches, with a wait for them.
class WaitingPrompt : public RecordingPrompt {
public:
    // Only warnings are counted for waitFor; inform and ask are recorded but wake no waiter. The
    // text is recorded before the count rises, so once waitFor returns the message is already in
    // texts().
    void warn(const std::string &text) override
    {
        RecordingPrompt::warn(text);
        std::lock_guard lock(m_mutex);
        ++m_count;
        m_changed.notify_all();
    }
    // Waits until `count` messages arrived (a guard of one minute against a hang).
    bool waitFor(size_t count)
    {
        std::unique_lock lock(m_mutex);
        // Returns false if the count is not reached within the minute; callers ASSERT on it so a
        // missing message fails instead of hanging.
        return m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_count >= count; });
    }

private:
    // A mutex of its own, separate from the base's, guarding only m_count.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_count = 0;
};

// Stands in for the main window: collects what the worker posts.
class Arrivals {
public:
    // The poster keeps a raw pointer to this object, so Arrivals must outlive every post; in the
    // tests it is declared before the worker and so is destroyed after it. Each request is
    // appended in arrival order and all waiters are woken.
    CVelmPlacesThread::ArrivalPoster poster()
    {
        return [this](PlaceRequestPtr request) {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(std::move(request));
            m_changed.notify_all();
        };
    }
    // Waits until `count` requests arrived (a guard of one minute against a hang).
    bool waitFor(size_t count)
    {
        std::unique_lock lock(m_mutex);
        // Returns false after one minute without the count, so a worker that posts too little
        // fails the test instead of blocking it.
        return m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_requests.size() >= count; });
    }
    // Copies the shared pointers under the lock; comparing them tells whether the worker posted
    // the very same request object again.
    std::vector<PlaceRequestPtr> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<PlaceRequestPtr> m_requests;
};

// Radius of each request in order, so a whole sequence of searches can be compared in one
// expectation.
std::vector<long> radii(const std::vector<PlaceRequestPtr> &requests)
{
    std::vector<long> list;
    for (const auto &r : requests)
        list.push_back(r->radius);
    return list;
}

// "name|vicinity" in the order bySequence gives, so comparing vectors checks both which places
// were kept and their order.
std::vector<std::string> namesOf(const PlaceRequest &request)
{
    std::vector<std::string> names;
    for (const PlacePtr &p : request.bySequence())
        names.push_back(p->name + "|" + p->vicinity);
    return names;
}

// An unopenable file reads as an empty string, so a missing log simply contains nothing.
QString readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Twelve places spread within 900 m north and east of (lat, lon).
std::string twelvePlacesAround(double lat, double lon)
{
    // Place i lies 60·i m north, up to 660 m for the last, and 0.0005·(i % 3)° east, at most
    // 0.001° or about 77 m at latitude 46.
    std::string seeds;
    for (int i = 0; i < 12; ++i)
        seeds += seedLine("Place " + std::to_string(i), north(lat, 60.0 * i), lon + 0.0005 * (i % 3),
                          "Street " + std::to_string(i));
    return seeds;
}

// ---------------------------------------------------------------- search

TEST(PlacesSearch, OfTwoPlacesWithOneNameTheOneWithAVicinityIsKept)
{
    // Three spots far apart; at each the nearer place comes first in the reply.
    const std::string seeds = seedLine("Hotel Post", 46.0, 7.0) +
                              seedLine("Hotel Post", north(46.0, 10), 7.0, "Dorfstrasse 1", "lodging") +
                              seedLine("Hotel Krone", 46.1, 7.0, "Bahnhofstrasse 2", "lodging") +
                              seedLine("Hotel Krone", north(46.1, 10), 7.0) +
                              seedLine("Chalet", 46.2, 7.0, "Oben 1") + seedLine("Chalet", north(46.2, 10), 7.0, "Oben 2");
    // Each spot is 0.1° or about 11 km from the next, far outside the 100 m searches, while its
    // two places lie 10 m apart and are both found.
    PlacesServer server(seeds);
    ASSERT_TRUE(server.started()) << server.startError();
    const struct {
        double lat;
        std::vector<std::string> kept;
    } cases[] = {
        {46.0, {"Hotel Post|Dorfstrasse 1"}},       // the one without vicinity came first: replaced
        {46.1, {"Hotel Krone|Bahnhofstrasse 2"}},   // the one without vicinity came second: dropped
        {46.2, {"Chalet|Oben 1", "Chalet|Oben 2"}}, // both with a vicinity: both stay
    };
    // A fresh prompt and request per spot, so each case's messages and places are checked alone.
    for (const auto &c : cases) {
        RecordingPrompt prompt;
        PlaceRequest request;
        // Arguments: empty cache name, radius 100 m, no name filter, then longitude before
        // latitude.
        ASSERT_TRUE(Search(request, "", 100, {}, 7.0, c.lat, prompt)) << c.lat;
        EXPECT_EQ(namesOf(request), c.kept) << c.lat;
        // iconCount is 2 at every spot, also where only one place is kept, so it counts the
        // reply's entries rather than the kept places.
        EXPECT_EQ(request.iconCount, 2) << c.lat;
        EXPECT_TRUE(prompt.texts().empty());
    }
}

TEST(PlacesSearch, KeepsTheReplyAndDownloadsEachIconOnce)
{
    PlacesServer server(seedLine("Hotel Post", 46.0, 7.0, "Dorfstrasse 1", "lodging,establishment"));
    ASSERT_TRUE(server.started()) << server.startError();
    RecordingPrompt prompt;
    PlaceRequest request;
    // Cache name "props" and name filter "hotel"; the reply is kept as "props.google.xml" in the
    // places folder.
    ASSERT_TRUE(Search(request, "props", 100, "hotel", 7.0, 46.0, prompt));
    ASSERT_EQ(request.places.size(), 1u);
    const Place &place = *request.places.begin()->second;
    EXPECT_EQ(place.source, "google");
    // Types arrive as "lodging,establishment" and are held as a sorted set.
    EXPECT_EQ(place.types, (std::set<std::string>{"establishment", "lodging"}));
    EXPECT_NEAR(place.lat, 46.0, 1e-9);
    EXPECT_EQ(request.radius, 100);

    // Only the reply under its cache name stays: the download itself went to a file
    // of this search alone.
    const QDir places(QString::fromStdString(placesFolder()));
    // Hidden files are listed too, so a temporary download file left behind would show up here.
    QStringList kept = places.entryList(QDir::Files | QDir::Hidden);
    kept.removeAll(".google.xml"); // the worker's, of other tests
    EXPECT_EQ(kept, QStringList{"props.google.xml"});
    EXPECT_TRUE(readAll(places.filePath("props.google.xml")).contains("<PlaceSearchResponse>"));
    const QString icon = QString::fromStdString(placeIconPath(place.iconUrl));
    ASSERT_TRUE(QFileInfo::exists(icon)) << place.iconUrl;
    // The icon's local name is the last segment of its URL, in the PlaceIcons folder.
    EXPECT_EQ(QFileInfo(icon).fileName(), "lodging-71.png");
    EXPECT_EQ(QFileInfo(icon).dir().dirName(), "PlaceIcons");

    // An icon already there is not fetched again.
    {
        // The icon is overwritten with text; if the second search fetched it again, the file would
        // no longer read "kept".
        QFile mark(icon);
        ASSERT_TRUE(mark.open(QIODevice::WriteOnly));
        mark.write("kept");
    }
    PlaceRequest again;
    ASSERT_TRUE(Search(again, "props", 100, "hotel", 7.0, 46.0, prompt));
    EXPECT_EQ(readAll(icon), "kept");
    EXPECT_TRUE(prompt.texts().empty());
}

TEST(PlacesSearch, IconAddressesFromTheServiceNeverLeaveTheDataFolder)
{
    const struct {
        const char *url;
        const char *file; // empty: no local file
    } cases[] = {
        {"http://h/icons/lodging-71.png", "lodging-71.png"},
        {"http://h/icons/a.png?size=2", "a.png"},
        {"http://h/icons/..", ""},
        {"http://h/icons/", ""},
        {"http://h/icons/.hidden", ""},
        {"http://h/x/%2e%2e%2fetc", ""},
        {"http://h/x/a\nb.png", ""},
        {"http://h/x/files.xml", "files.xml"},
    };
    // Each case is a URL the service might send: a plain name or one with a query string gives a
    // local file, while "..", an empty last segment, a name starting with a dot, a percent-encoded
    // name and one holding a line break give none.
    for (const auto &c : cases) {
        const std::string path = placeIconPath(c.url);
        // An empty expected name means placeIconPath must return an empty path.
        if (*c.file == 0) {
            EXPECT_EQ(path, "") << c.url;
            continue;
        }
        EXPECT_EQ(QFileInfo(QString::fromStdString(path)).fileName().toStdString(), c.file);
        // Every accepted name lands directly in the PlaceIcons folder of the app's data folder,
        // never below or above it.
        EXPECT_EQ(QFileInfo(QString::fromStdString(path)).absolutePath(), appDataFolder("Velm/PlaceIcons"));
    }
}

// ---------------------------------------------------------------- worker

TEST(PlacesWorker, SearchesWithoutResultsDoubleTheRadiusUpToTheMaximum)
{
    PlacesServer server(seedLine("Far away", 10.0, 10.0));
    ASSERT_TRUE(server.started()) << server.startError();
    RecordingPrompt prompt;
    Arrivals arrivals;
    // The worker posts each finished request to the Arrivals and sends its messages to the prompt.
    CVelmPlacesThread worker;
    worker.setTarget(arrivals.poster());
    worker.setPrompt(&prompt);
    // The map is 4 km around its centre; the user looks at a spot 10 km from it.
    worker.setMapArea(4000, 7.0, 46.0);
    // Post takes longitude, latitude, radius; here a 500 m view 10 km north of the map's centre,
    // outside the 4000 m map search, so the spot needs searches of its own.
    worker.Post(7.0, north(46.0, 10000), 500);
    // First the whole map (4000, then 8000 is beyond the maximum), then the spot.
    ASSERT_TRUE(arrivals.waitFor(5));
    ASSERT_TRUE(worker.Quit());
    // The spot's radius doubles while nothing is found: 500, 1000, 2000, 4000; the next, 8000,
    // exceeds the map's 4000 m maximum, so it stops there. Each of the five searches is also
    // posted.
    EXPECT_EQ(radii(worker.completedRequests()), (std::vector<long>{4000, 500, 1000, 2000, 4000}));
    EXPECT_EQ(radii(arrivals.requests()), (std::vector<long>{4000, 500, 1000, 2000, 4000}));
    EXPECT_EQ(worker.searchCount(), 5);
    for (const auto &r : worker.completedRequests())
        EXPECT_TRUE(r->places.empty());
    EXPECT_TRUE(prompt.texts().empty()) << prompt.texts().front();
}

TEST(PlacesWorker, AnEarlierSearchCoveringTheAreaIsReusedWithoutSearching)
{
    const double lat = 46.0, lon = 7.0;
    PlacesServer server(twelvePlacesAround(lat, lon));
    ASSERT_TRUE(server.started()) << server.startError();
    Arrivals arrivals;
    CVelmPlacesThread worker;
    worker.setTarget(arrivals.poster());
    // The map is 1000 m around (lon, lat), so the first search asks for exactly that.
    worker.setMapArea(1000, lon, lat);

    // The first search is the whole map: 1000 m, 12 places, so it is not widened; the
    // request itself (the same area) is then served from it.
    worker.Post(lon, lat, 1000);
    // Two arrivals from one search: the map search, and then the request served from it.
    ASSERT_TRUE(arrivals.waitFor(2));
    EXPECT_EQ(worker.searchCount(), 1);
    ASSERT_EQ(worker.completedRequests().size(), 1u);
    const PlaceRequestPtr first = worker.completedRequests().front();
    EXPECT_EQ(first->places.size(), 12u);
    for (const auto &entry : first->places)
        EXPECT_EQ(entry.second->radiusClass, 9); // trunc(log2(1000))

    // 50 m away: 1000 × 1.1 ≥ 1000 + 50, the earlier search serves.
    worker.Post(lon, north(lat, 50), 1000);
    ASSERT_TRUE(arrivals.waitFor(3));
    // The same request object is posted again, not a copy.
    EXPECT_EQ(arrivals.requests()[2], first);
    EXPECT_EQ(worker.searchCount(), 1);

    // 150 m away: 1100 < 1150, a new search.
    worker.Post(lon, north(lat, 150), 1000);
    ASSERT_TRUE(arrivals.waitFor(4));
    // A different request object, from the second search.
    EXPECT_NE(arrivals.requests()[3], first);
    EXPECT_EQ(worker.searchCount(), 2);
    EXPECT_TRUE(worker.Quit());
}

TEST(PlacesWorker, ASearchFullOfIconsIsReusedOnlyForExactlyItsArea)
{
    const double lat = 46.0, lon = 7.0;
    std::string seeds;
    for (int i = 0; i < 20; ++i)
        seeds += seedLine("Shop " + std::to_string(i), north(lat, 10.0 * i), lon, "Lane " + std::to_string(i));
    PlacesServer server(seeds);
    ASSERT_TRUE(server.started()) << server.startError();
    Arrivals arrivals;
    CVelmPlacesThread worker;
    worker.setTarget(arrivals.poster());
    worker.setMapArea(1000, lon, lat);
    worker.Post(lon, lat, 1000);
    ASSERT_TRUE(arrivals.waitFor(2));
    EXPECT_EQ(worker.completedRequests().front()->iconCount, 20);
    EXPECT_EQ(worker.searchCount(), 1);
    // A 500 m view 1 m away is covered in area by the 1000 m search (1000 × 1.1 ≥ 500 + 1), yet a
    // second search runs because that search is full of icons.
    worker.Post(lon, north(lat, 1), 500);
    ASSERT_TRUE(arrivals.waitFor(3));
    EXPECT_EQ(worker.searchCount(), 2);
    EXPECT_TRUE(worker.Quit());
}

// A failed search is no answer for later requests: the next view change asks the
// service again, and a run of equal failures is reported once.
TEST(PlacesWorker, AFailedSearchIsNotReusedTheNextRequestAsksAgain)
{
    const double lat = 46.0, lon = 7.0;
    PlacesServer server(twelvePlacesAround(lat, lon));
    ASSERT_TRUE(server.started()) << server.startError();
    // Only the next two replies fail: the map search and the request's own search.
    ASSERT_TRUE(server.setFault("http-error", 2));
    WaitingPrompt prompt;
    Arrivals arrivals;
    CVelmPlacesThread worker;
    worker.setTarget(arrivals.poster());
    worker.setPrompt(&prompt);
    worker.setMapArea(1000, lon, lat);
    // The whole map and then the request itself fail.
    worker.Post(lon, lat, 1000);
    // One warning for the two equal failures, which also shows that both have run.
    ASSERT_TRUE(prompt.waitFor(1));
    // The view changes: the whole map is asked for again, and serves the request.
    worker.Post(lon, north(lat, 10), 1000);
    ASSERT_TRUE(arrivals.waitFor(2));
    ASSERT_TRUE(worker.Quit());
    // Each arrival holds all twelve places, so neither failed search was posted.
    for (const PlaceRequestPtr &request : arrivals.requests())
        EXPECT_EQ(request->places.size(), 12u);
    // Only the successful map search is kept among the completed requests.
    EXPECT_EQ(radii(worker.completedRequests()), std::vector<long>{1000});
    EXPECT_EQ(worker.searchCount(), 3);
    EXPECT_EQ(prompt.texts(), std::vector<std::string>{"Cannot load places from google"});
}

// The service answers radii up to 50 km; wider maps and views search that far.
TEST(PlacesWorker, RadiiAreLimitedToWhatTheServiceAccepts)
{
    const double lat = 46.0, lon = 7.0;
    PlacesServer server(twelvePlacesAround(lat, lon));
    ASSERT_TRUE(server.started()) << server.startError();
    RecordingPrompt prompt;
    Arrivals arrivals;
    CVelmPlacesThread worker;
    worker.setTarget(arrivals.poster());
    worker.setPrompt(&prompt);
    // Both the map's 240000 m and the view's 80000 m exceed the service's limit and are searched
    // at 50000 m.
    worker.setMapArea(240000, lon, lat); // a map 340 km across
    worker.Post(lon, lat, 80000);
    ASSERT_TRUE(arrivals.waitFor(2));
    ASSERT_TRUE(worker.Quit());
    EXPECT_EQ(radii(arrivals.requests()), (std::vector<long>{50000, 50000}));
    EXPECT_EQ(arrivals.requests()[0]->places.size(), 12u);
    EXPECT_TRUE(prompt.texts().empty()) << prompt.texts().front();

    const struct {
        double metres;
        long radius;
    } cases[] = {{0, 0}, {1999.9, 1999}, {50000, 50000}, {50000.5, 50000}, {1e300, 50000}, {-5, 0}, {std::nan(""), 0}};
    for (const auto &c : cases)
        EXPECT_EQ(searchRadiusFor(c.metres), c.radius) << c.metres;
}

TEST(PlacesWorker, QuitEndsAnIdleWorkerAtOnceAndNothingIsPostedAfterwards)
{
    CVelmPlacesThread never;
    // Quit on a worker never started returns true at once.
    EXPECT_TRUE(never.Quit()); // never started
    PlacesServer server(seedLine("Hut", 46.0, 7.0, "Alp"));
    ASSERT_TRUE(server.started()) << server.startError();
    Arrivals arrivals;
    CVelmPlacesThread worker;
    worker.setTarget(arrivals.poster());
    worker.setMapArea(100, 7.0, 46.0);
    worker.Post(7.0, 46.0, 100);
    // The map search and the request served from it.
    ASSERT_TRUE(arrivals.waitFor(2));
    EXPECT_TRUE(worker.Quit());
    // A Post after Quit adds nothing: the arrivals stay at two.
    worker.Post(7.0, 46.0, 100);
    EXPECT_EQ(arrivals.requests().size(), 2u);
}

// ---------------------------------------------------------------- document

class RecordingView : public DocumentView {
public:
    // Only the update codes are kept, in order; sender and hint are ignored.
    void OnUpdate(DocumentView *, int code, const void *) override { codes.push_back(code); }
    std::vector<int> codes;
};

TEST(DocumentPlacesTest, MoreThanTenPlacesOfASufficientClassNearbyAskForNoSearch)
{
    const double lat = 46.0, lon = 7.0;
    // Twelve places within 110 m.
    std::string seeds;
    for (int i = 0; i < 12; ++i)
        seeds += seedLine("Spot " + std::to_string(i), north(lat, 9.0 * i), lon, "Way " + std::to_string(i));
    PlacesServer server(seeds);
    ASSERT_TRUE(server.started()) << server.startError();
    RecordingPrompt prompt;
    auto request = std::make_shared<PlaceRequest>();
    // A 1000 m search around the twelve spots, which lie at most 99 m north.
    ASSERT_TRUE(Search(*request, "", 1000, {}, lon, lat, prompt));
    for (auto &entry : request->places)
        entry.second->radiusClass = radiusClassOf(1000); // 9, as the worker sets it

    CVelmDoc doc;
    RecordingView view;
    doc.AddView(&view);
    // The first arrival adds twelve places and tells each view once with UpdatePlaces.
    doc.PlacesArrived(*request);
    EXPECT_EQ(view.codes, std::vector<int>{UpdatePlaces});
    EXPECT_EQ(doc.places().places().size(), 12u);
    doc.PlacesArrived(*request); // nothing new: the views are not told again
    EXPECT_EQ(view.codes, std::vector<int>{UpdatePlaces});
    // Arrived places are not counted as place requests; the summary line still says 0.
    EXPECT_NE(doc.SummaryLine().find(", 0 place requests"), std::string::npos) << doc.SummaryLine();

    DocumentPlaces &places = doc.places();
    const struct {
        double metresNorth;
        long radius;
        bool asks;
    } cases[] = {
        {0, 120, false},   // class 6 ≤ 9, all twelve within 120 m
        {0, 1000, false},  // class 9 ≤ 9
        {0, 1100, true},   // class 10 > 9: none counts
        {0, 50, true},     // only six within 50 m
        {2000, 120, true}, // none near
    };
    // RequestPlaces takes longitude, latitude, radius, a maximum radius of 0 and a GeoPoint with
    // latitude first; it returns true when it asks for a search. A place counts when the class of
    // the requested radius is no larger than its own: 120 m has class trunc(log2 120) = 6 and
    // counts all twelve, 1100 m has class 10 and counts none.
    for (const auto &c : cases)
        EXPECT_EQ(places.RequestPlaces(lon, north(lat, c.metresNorth), c.radius, 0, GeoPoint{lat, lon}), c.asks)
            << c.metresNorth << " m, " << c.radius << " m";
    // The worker got requests, but with a maximum radius of 0 it searches nothing.
    EXPECT_TRUE(places.worker().Quit());
    // With a maximum radius of 0 no search is made, so no request is counted.
    EXPECT_EQ(places.requestCount(), 0);

    // A place held already keeps the larger class of the two.
    auto coarser = std::make_shared<PlaceRequest>();
    // A copy of one held place, sent again with another class.
    auto copy = std::make_shared<Place>(*request->places.begin()->second);
    // A larger class than the held 9 replaces it.
    copy->radiusClass = 12;
    coarser->places[copy->placeId] = copy;
    doc.PlacesArrived(*coarser);
    EXPECT_EQ(doc.places().places().at(copy->placeId)->radiusClass, 12);
    // A smaller class, 3, leaves the held 12 in place.
    copy->radiusClass = 3;
    doc.PlacesArrived(*coarser);
    EXPECT_EQ(doc.places().places().at(copy->placeId)->radiusClass, 12);
    // The view is declared after the document and so destroyed first; removing it keeps the
    // document from holding a dangling view.
    doc.RemoveView(&view);
}

// ---------------------------------------------------------------- add, delete, details

TEST(PlacesOfTheUser, AddedPlaceHasClass100CanBeDeletedAndTheLogHoldsNoKey)
{
    PlacesServer server(seedLine("Hotel Post", 46.0, 7.0, "Dorfstrasse 1", "lodging"));
    ASSERT_TRUE(server.started()) << server.startError();
    // The log is removed first, so its first line is this test's add request.
    QFile::remove(QDir(appDataFolder("Velm")).filePath("places.log"));
    Place place;
    // Characters that must be escaped in XML, checked in the logged request below.
    place.name = "Ski & Boot <rent>";
    place.lat = 46.003;
    place.lon = 7.001;
    place.types = {"store"};
    std::string error;
    ASSERT_TRUE(AddPlace(place, error)) << error;
    // A place added by the user gets class 100; the add reply already counts as its details, and
    // it gets an id and a reference.
    EXPECT_EQ(place.radiusClass, 100);
    EXPECT_EQ(place.source, "google");
    EXPECT_EQ(place.detailsLoaded, 1);
    EXPECT_FALSE(place.placeId.empty());
    EXPECT_FALSE(place.reference.empty());

    // The service gives it back without a vicinity: a place that may be deleted.
    RecordingPrompt prompt;
    PlaceRequest found;
    ASSERT_TRUE(Search(found, "", 50, {}, 7.001, 46.003, prompt));
    ASSERT_EQ(found.places.count(place.placeId), 1u);
    const Place &back = *found.places.at(place.placeId);
    EXPECT_EQ(back.name, place.name);
    EXPECT_TRUE(back.mayBeDeleted());

    // Deleting uses the place's reference; a 50 m search at the same spot then finds nothing.
    ASSERT_TRUE(DeletePlace(place, error)) << error;
    PlaceRequest gone;
    ASSERT_TRUE(Search(gone, "", 50, {}, 7.001, 46.003, prompt));
    EXPECT_TRUE(gone.places.empty());

    // A place of the service itself cannot be deleted.
    PlaceRequest hotel;
    ASSERT_TRUE(Search(hotel, "", 50, {}, 7.0, 46.0, prompt));
    ASSERT_EQ(hotel.places.size(), 1u);
    EXPECT_FALSE(hotel.places.begin()->second->mayBeDeleted());
    // Deleting a place seeded by the service is refused with the service's status as the error.
    EXPECT_FALSE(DeletePlace(*hotel.places.begin()->second, error));
    EXPECT_EQ(error, "Bad status - REQUEST_DENIED");

    const QString log = readAll(QDir(appDataFolder("Velm")).filePath("places.log"));
    EXPECT_FALSE(log.contains(QString::fromLatin1(kDevKey)));
    const QStringList lines = log.split('\n');
    // The log holds the add, delete and refused delete, each with its URL line and XML lines.
    ASSERT_GE(lines.size(), 10);
    // The key in the logged URL is masked, as withoutKey does.
    EXPECT_EQ(lines[0], "maps/api/place/add/xml?sensor=false&key=(hidden)");
    EXPECT_TRUE(log.contains("<name>Ski &amp; Boot &lt;rent&gt;</name>")) << log.toStdString();
    EXPECT_TRUE(log.contains("<accuracy>17</accuracy>"));
    // The latitude of the add request is written with six decimals.
    EXPECT_TRUE(log.contains("<lat>46.003000</lat>"));
    EXPECT_TRUE(log.contains("<type>store</type>"));
    // The delete request is logged as its URL line followed by its XML body, which carries the
    // reference from the add.
    EXPECT_TRUE(log.contains("maps/api/place/delete/xml?sensor=false&key=(hidden)\n<PlaceDeleteRequest><reference>" +
                             QString::fromStdString(place.reference) + "</reference></PlaceDeleteRequest>\n"));
    EXPECT_TRUE(log.contains("<status>REQUEST_DENIED</status>"));
}

TEST(PlacesOfTheUser, DetailsAndTheWebSiteComeFromThePlacePage)
{
    // A seed line with every field filled: phone, web site, country and rating.
    PlacesServer server("Hotel Post\t46.0\t7.0\tDorfstrasse 1\tlodging\t027 966 00 00\t"
                        "http://www.hotelpost.example/\tCH\t4.5\n");
    ASSERT_TRUE(server.started()) << server.startError();
    RecordingPrompt prompt;
    PlaceRequest request;
    ASSERT_TRUE(Search(request, "", 50, {}, 7.0, 46.0, prompt));
    ASSERT_EQ(request.places.size(), 1u);
    Place &place = *request.places.begin()->second;
    // The search reply carries no phone; that comes only with the details.
    EXPECT_TRUE(place.phone.empty());
    std::string error;
    ASSERT_TRUE(LoadDetails(place, error)) << error;
    EXPECT_EQ(place.detailsLoaded, 1);
    EXPECT_EQ(place.phone, "027 966 00 00");
    EXPECT_EQ(place.country, "CH");
    EXPECT_EQ(place.rating, "4.5");
    EXPECT_FALSE(place.url.empty());
    // The address is the vicinity and the country joined by ", ".
    EXPECT_EQ(place.address, "Dorfstrasse 1, CH");

    QTemporaryDir dir;
    // The place page is written to a file in a temporary folder removed at the end of the test.
    FindWebSite(place, dir.filePath("place.html").toStdString());
    EXPECT_EQ(place.website, "http://www.hotelpost.example/");
}

// ---------------------------------------------------------------- failures

TEST(PlacesFailures, EveryBrokenSearchReplyHasItsMessage)
{
    PlacesServer server(seedLine("Hotel Post", 46.0, 7.0, "Dorfstrasse 1", "lodging"));
    ASSERT_TRUE(server.started()) << server.startError();
    const struct {
        const char *fault;
        const char *message;
    } cases[] = {
        {"http-error", "Cannot load places from google"},
        {"invalid-xml", "Cannot load Google places - file corrupted"},
        {"no-root", "Cannot load places - XML corrupted - no root node"},
        {"no-status", "Cannot load places - XML corrupted - no status node"},
        {"no-name", "Cannot load places - XML corrupted - name node is missing"},
        {"no-id", "Cannot load places - XML corrupted - id node is missing"},
        {"no-reference", "Cannot load places - XML corrupted - reference node is missing"},
        {"no-geometry", "Cannot load places - XML corrupted - geometry node is missing"},
        {"no-location", "Cannot load places - XML corrupted - location node is missing"},
        {"no-latitude", "Cannot load places - XML corrupted - latitude node is missing"},
        {"bad-icon", "Cannot load icon"},
    };
    // Each fault replaces the one before and lasts until the next setFault, so every case meets
    // its own fault; each failing search gives exactly one message.
    for (const auto &c : cases) {
        ASSERT_TRUE(server.setFault(c.fault));
        RecordingPrompt prompt;
        PlaceRequest request;
        EXPECT_FALSE(Search(request, "", 100, {}, 7.0, 46.0, prompt)) << c.fault;
        EXPECT_EQ(prompt.texts(), std::vector<std::string>{c.message}) << c.fault;
    }
    // Clears the fault so the key and file cases below fail only for their own reasons.
    ASSERT_TRUE(server.setFault("none"));

    // The service refusing the key.
    usePlacesService(server.port(), "not-the-key");
    RecordingPrompt prompt;
    PlaceRequest request;
    EXPECT_FALSE(Search(request, "", 100, {}, 7.0, 46.0, prompt));
    EXPECT_EQ(prompt.texts(), std::vector<std::string>{"Bad status - REQUEST_DENIED"});
    usePlacesService(server.port());

    // A reply that cannot be kept under its cache name.
    ASSERT_TRUE(QDir(QString::fromStdString(placesFolder())).mkpath("blocked.google.xml"));
    RecordingPrompt copyPrompt;
    PlaceRequest copied;
    EXPECT_FALSE(Search(copied, "blocked", 100, {}, 7.0, 46.0, copyPrompt));
    EXPECT_EQ(copyPrompt.texts(),
              std::vector<std::string>{"Cannot copy file to " + placesFolder() + "/blocked.google.xml"});
    // The places parsed before the copy failed are still in the request.
    EXPECT_EQ(copied.places.size(), 1u); // the places read so far stay

    // Nothing listening at all.
    usePlacesService(velm::testing::closedLoopbackPort());
    RecordingPrompt downPrompt;
    PlaceRequest down;
    EXPECT_FALSE(Search(down, "", 100, {}, 7.0, 46.0, downPrompt));
    EXPECT_EQ(downPrompt.texts(), std::vector<std::string>{"Cannot load places from google"});
}

TEST(PlacesFailures, IconsTooLongOrNoPictureAreNotKept)
{
    PlacesServer server(seedLine("Hotel Post", 46.0, 7.0, "Dorfstrasse 1", "lodging"));
    ASSERT_TRUE(server.started()) << server.startError();
    QDir icons(appDataFolder("Velm/PlaceIcons"));
    // One byte over the 1 MiB of an icon, though its header is a PNG's; an HTML page
    // labelled as the picture.
    for (const char *fault : {"huge-icon", "page-icon"}) {
        SCOPED_TRACE(fault);
        // Once its icon exists it is not fetched again, so it is removed for each fault to be met.
        icons.remove("lodging-71.png"); // an icon that is there is not fetched again
        ASSERT_TRUE(server.setFault(fault));
        RecordingPrompt prompt;
        PlaceRequest request;
        EXPECT_FALSE(Search(request, "", 100, {}, 7.0, 46.0, prompt));
        EXPECT_EQ(prompt.texts(), std::vector<std::string>{"Cannot load icon"});
        // No file starting with the icon's name remains, hidden or partial ones included.
        EXPECT_EQ(icons.entryList({"lodging-71*"}, QDir::Files | QDir::Hidden), QStringList{});
    }

    // The next search with a sound icon keeps it.
    ASSERT_TRUE(server.setFault("none"));
    RecordingPrompt prompt;
    PlaceRequest request;
    EXPECT_TRUE(Search(request, "", 100, {}, 7.0, 46.0, prompt));
    // The kept icon loads as a picture.
    EXPECT_FALSE(QImage(icons.filePath("lodging-71.png")).isNull());
}

TEST(PlacesFailures, EveryBrokenAddDeleteAndDetailsReplyHasItsErrorText)
{
    PlacesServer server(seedLine("Hotel Post", 46.0, 7.0, "Dorfstrasse 1", "lodging"));
    ASSERT_TRUE(server.started()) << server.startError();
    RecordingPrompt prompt;
    PlaceRequest request;
    ASSERT_TRUE(Search(request, "", 100, {}, 7.0, 46.0, prompt));
    ASSERT_EQ(request.places.size(), 1u);
    // A copy of the seeded place, used for every delete and details call below.
    const Place found = *request.places.begin()->second;

    const struct {
        const char *fault;
        const char *add;
        const char *remove;
        const char *details;
    } cases[] = {
        {"http-error", "HTTP Error 500", "HTTP Error 500", "HTTP Error 500"},
        {"invalid-xml", "Bad server response, invalid XML", "Bad server response, invalid XML",
         "Bad server response, invalid XML"},
        {"no-root", "No PlaceAddResponse element", "No PlaceDeleteResponse element", "No PlaceDetailsResponse element"},
        {"no-status", "No status element", "No status element", "No status element"},
        {"no-name", "", "Bad status - REQUEST_DENIED", "Cannot load places - XML corrupted - name node is missing"},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(server.setFault(c.fault));
        Place added;
        added.name = "Kiosk";
        added.lat = 46.01;
        added.lon = 7.0;
        std::string error;
        // AddPlace must succeed exactly when no add error is expected.
        EXPECT_EQ(AddPlace(added, error), *c.add == 0) << c.fault;
        EXPECT_EQ(error, c.add) << c.fault;
        error.clear();
        EXPECT_FALSE(DeletePlace(found, error)) << c.fault;
        EXPECT_EQ(error, c.remove) << c.fault;
        // A fresh copy per case, so a failed read can be checked against the unchanged original.
        Place details = found;
        error.clear();
        EXPECT_FALSE(LoadDetails(details, error)) << c.fault;
        EXPECT_EQ(error, c.details) << c.fault;
        EXPECT_EQ(details.detailsLoaded, 0) << c.fault;
        EXPECT_EQ(details.name, found.name) << c.fault; // a failed read changes nothing
    }
    ASSERT_TRUE(server.setFault("none"));

    // With a wrong key even an add is refused.
    usePlacesService(server.port(), "not-the-key");
    Place refused;
    refused.name = "Kiosk";
    std::string error;
    EXPECT_FALSE(AddPlace(refused, error));
    EXPECT_EQ(error, "Bad status - REQUEST_DENIED");
    // The refusal is logged too, without the wrong key.
    const QString log = readAll(QDir(appDataFolder("Velm")).filePath("places.log"));
    EXPECT_FALSE(log.contains("not-the-key"));
    EXPECT_TRUE(log.contains("<status>REQUEST_DENIED</status>"));
    // The default key is restored for whatever runs after.
    usePlacesService(server.port());
}

TEST(PlacesLog, KeysAreMaskedWhereverTheyAppear)
{
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"a?key=SECRET", "a?key=(hidden)"},
        {"a?key=SECRET&name=x", "a?key=(hidden)&name=x"},
        {"key=ONE\nkey=TWO", "key=(hidden)\nkey=(hidden)"},
        {"no keys here", "no keys here"},
        {"key=", "key=(hidden)"},
    };
    // Each value after "key=" up to "&" or the end of a line is replaced, an empty one too, in
    // every place it appears.
    for (const auto &c : cases)
        EXPECT_EQ(withoutKey(c.in), c.out) << c.in;
}

// ---------------------------------------------------------------- velm places

// The deployment file of velm runs in `dir`, naming the places service on `port`.
bool writeVelmDeployment(const QTemporaryDir &dir, int port)
{
    // An ini file naming the loopback host and port, with the key read from a file beside it.
    QFile file(dir.filePath("deployment.ini"));
    QFile key(dir.filePath("places.key"));
    // Fails if either file cannot be opened or written; the short-circuit skips the key file once
    // the ini file fails.
    return file.open(QIODevice::WriteOnly) &&
           file.write(QStringLiteral("[places]\nhost=127.0.0.1\nport=%1\nkey_file=places.key\n").arg(port).toUtf8()) > 0 &&
           key.open(QIODevice::WriteOnly) && key.write(QByteArray(kDevKey) + "\n") > 0;
}

TEST(VelmPlacesCommand, ListsThePlacesAroundTheMapCentre)
{
    // The sample map supplies a centre, read from its calibration.
    const std::string sample = std::string(VELM_SAMPLE_DIR) + "/sample.velm";
    CVelmDoc doc;
    std::string error;
    ASSERT_TRUE(doc.LoadCalibrationFile(sample, error)) << error;
    const double lat = doc.info().latitude, lon = doc.info().longitude;
    // Kiosk 20 m north without vicinity, Hotel Post 100 m, Far 900 m; a 500 m search lists only
    // the first two, Kiosk first.
    PlacesServer server(seedLine("Hotel Post", north(lat, 100), lon, "Dorfstrasse 1", "lodging") +
                        seedLine("Kiosk", north(lat, 20), lon) + seedLine("Far", north(lat, 900), lon, "Up"));
    ASSERT_TRUE(server.started()) << server.startError();

    QTemporaryDir dir;
    ASSERT_TRUE(writeVelmDeployment(dir, server.port()));
    // The deployment file is the folder's; configuration and data stay in it too.
    const auto run = [&](const QStringList &args) {
        const velm::testing::VelmRun r = velm::testing::runVelmIn(dir.path(), args);
        return std::make_tuple(r.status, r.out, r.err);
    };

    auto [status, out, err] = run({"places", "--radius", "500", QString::fromStdString(sample)});
    ASSERT_EQ(status, 0) << err.toStdString();
    const QStringList lines = out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << out.toStdString();
    // Five tab-separated fields: id, name, latitude, longitude, vicinity.
    const QStringList kiosk = lines[0].split('\t');
    ASSERT_EQ(kiosk.size(), 5);
    EXPECT_FALSE(kiosk[0].isEmpty());
    EXPECT_EQ(kiosk[1], "Kiosk");
    // Coordinates are printed with six decimals, so a tolerance just over 1e-6 is enough.
    EXPECT_NEAR(kiosk[2].toDouble(), north(lat, 20), 1.1e-6);
    EXPECT_NEAR(kiosk[3].toDouble(), lon, 1.1e-6);
    EXPECT_EQ(kiosk[2].section('.', 1).size(), 6);
    EXPECT_EQ(kiosk[4], "");
    const QStringList hotel = lines[1].split('\t');
    ASSERT_EQ(hotel.size(), 5);
    EXPECT_EQ(hotel[1], "Hotel Post");
    EXPECT_EQ(hotel[4], "Dorfstrasse 1");

    // Without --radius the whole map is searched.
    std::tie(status, out, err) = run({"places", QString::fromStdString(sample)});
    EXPECT_EQ(status, 0) << err.toStdString();
    // All three places, Far included, are within the whole map.
    EXPECT_EQ(out.count('\n'), 3) << out.toStdString();

    std::tie(status, out, err) = run({"places", "--radius", "wide", QString::fromStdString(sample)});
    // A radius that is not a number ends with status 2.
    EXPECT_EQ(status, 2);
    std::tie(status, out, err) = run({"places", "--radius", "100", "--name", "nothing-like-it", QString::fromStdString(sample)});
    // A name that matches nothing is no error: status 0 and no output.
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(out.isEmpty());

    ASSERT_TRUE(server.setFault("no-status"));
    std::tie(status, out, err) = run({"places", "--radius", "500", QString::fromStdString(sample)});
    // A broken reply ends with status 1 and the search's message on the error stream.
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(err.contains("Cannot load places - XML corrupted - no status node")) << err.toStdString();
}

// Searches of several velm runs at once, sharing one data folder as the desktop
// program and velm do: each lists the places of its own search.
TEST(VelmPlacesCommand, RunsAtOnceEachGetTheirOwnReply)
{
    const std::string sample = std::string(VELM_SAMPLE_DIR) + "/sample.velm";
    CVelmDoc doc;
    std::string error;
    ASSERT_TRUE(doc.LoadCalibrationFile(sample, error)) << error;
    constexpr int kRuns = 12;
    // "Spot A" to "Spot L": no name holds the letter of another.
    const auto spot = [](int i) { return QString("Spot %1").arg(QChar('A' + i)); };
    std::string seeds;
    for (int i = 0; i < kRuns; ++i)
        seeds += seedLine(spot(i).toStdString(), north(doc.info().latitude, 50.0 * i), doc.info().longitude, "Here");
    PlacesServer server(seeds);
    ASSERT_TRUE(server.started()) << server.startError();
    QTemporaryDir dir;
    ASSERT_TRUE(writeVelmDeployment(dir, server.port()));

    std::vector<std::unique_ptr<QProcess>> runs;
    for (int i = 0; i < kRuns; ++i) {
        auto &p = runs.emplace_back(std::make_unique<QProcess>());
        // All runs share the one deployment file and the same configuration and data folders in
        // the temporary folder.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VELM_DEPLOYMENT", dir.filePath("deployment.ini"));
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        env.insert("XDG_DATA_HOME", dir.filePath("data"));
        p->setProcessEnvironment(env);
        // Each run starts without waiting for the others, so the searches overlap.
        p->start(VELM_EXE, {"places", "--radius", "2000", "--name", spot(i), QString::fromStdString(sample)});
    }
    for (int i = 0; i < kRuns; ++i) {
        QProcess &p = *runs[size_t(i)];
        // Two minutes per run.
        ASSERT_TRUE(p.waitForFinished(120000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 1) << i;
        // The second field is the place's name.
        EXPECT_EQ(lines[0].section('\t', 1, 1), spot(i));
    }
    // All runs keep their reply under the one cache name "velm", and no other file is left in the
    // places folder.
    EXPECT_EQ(QDir(dir.filePath("data/Velm/Places")).entryList(QDir::Files), QStringList{"velm.google.xml"});
}

} // namespace

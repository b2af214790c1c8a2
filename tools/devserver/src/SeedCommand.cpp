#include "Commands.h"

#include "DataFolder.h"
#include "DataStore.h"
#include "MapStore.h"
#include "Md5.h"
#include "ServerClock.h"

#include <cstdio>
#include <random>

namespace devserver {

namespace {

// Rough boxes of the continents the client knows, so that seeded maps spread over its
// continent filters.
struct Area {
    double lat0, lat1, lon0, lon1;
};
constexpr Area kAreas[] = {
    {43, 48, 5, 16},        // the Alps
    {36, 50, -123, -70},    // North America
    {-45, -5, -75, -40},    // South America
    {-40, -15, 140, 153},   // Australia
    {20, 45, 75, 140},      // Asia
};

const char *const kCategoryWords[] = {"other", "ski", "campus", "park", "city"};

std::string pointsFor(std::mt19937_64 &random, const MapRecord &map)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::string xml;
    char buffer[256];
    for (int i = 0; i < 4; ++i) {
        std::snprintf(buffer, sizeof buffer,
                      "<point x=\"%f\" y=\"%f\" lon=\"%f\" lat=\"%f\" weight=\"1.000000\" use=\"1\" "
                      "acc=\"0.000000\" userid=\"%lld\" />",
                      unit(random) * map.width, unit(random) * map.height, map.lon + unit(random) * 0.02,
                      map.lat + unit(random) * 0.02, static_cast<long long>(map.creatorId));
        xml += buffer;
    }
    return xml;
}

} // namespace

int runSeed(const std::string &dataDir, const SeedOptions &options)
{
    DataFolder folder(dataDir);
    DataStore store;
    std::string error;
    if (!folder.prepare(error) || !store.open(folder.database().string(), error)) {
        std::fprintf(stderr, "quenlar-devserver: %s\n", error.c_str());
        return 1;
    }
    try {
        std::lock_guard lock(store.mutex);
        MapStore maps(store.db);
        ServerClock clock(maps.highestStamp());
        std::mt19937_64 random(20240601); // fixed: the same catalogue on every run
        std::uniform_int_distribution<int> area(0, std::size(kAreas) - 1);
        std::uniform_int_distribution<int> category(0, 4);
        std::uniform_int_distribution<int> dimension(800, 8000);
        std::uniform_real_distribution<double> unit(0.0, 1.0);

        Transaction transaction(store.db);
        std::int64_t id = maps.nextId();
        for (std::int64_t n = 0; n < options.maps; ++n, ++id) {
            MapRecord map;
            map.id = id;
            map.category = category(random);
            map.name = "Seed map " + std::to_string(id);
            map.descr = "Generated " + std::string(kCategoryWords[map.category]) + " map number "
                + std::to_string(n + 1) + " for catalogue tests";
            map.keywords = std::string("seed,bench,") + kCategoryWords[map.category];
            map.rating = std::to_string(n % 6);
            map.url = options.baseUrl + "map" + std::to_string(id) + ".jpg";
            map.thumbUrl = options.baseUrl + "map" + std::to_string(id) + ".thumb.jpg";
            map.hashCode = md5Hex("seed-map-" + std::to_string(id));
            map.web = "https://example.org/maps/" + std::to_string(id);
            const Area &a = kAreas[area(random)];
            map.lat = a.lat0 + unit(random) * (a.lat1 - a.lat0);
            map.lon = a.lon0 + unit(random) * (a.lon1 - a.lon0);
            map.width = dimension(random);
            map.height = dimension(random);
            map.size = map.width * map.height / 4;
            map.tileEdge = 256;
            map.pointsLock = 1;
            map.state = 'A';
            map.creatorId = options.creatorId;
            map.userId = options.creatorId;
            // One stamp per map: the clock runs ahead of the wall clock by one
            // millisecond per map seeded faster than that, no more.
            map.rev = clock.next();
            map.pointsRev = map.rev;
            map.changed = map.rev;
            maps.insert(map);
            maps.setPoints(map.id, pointsFor(random, map));
        }
        transaction.commit();
    } catch (const SqlError &e) {
        std::fprintf(stderr, "quenlar-devserver: %s\n", e.what());
        return 1;
    }
    std::printf("seeded %lld maps\n", static_cast<long long>(options.maps));
    return 0;
}

} // namespace devserver

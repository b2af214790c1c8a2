/*
 * Activates one stored map from the command line. It prepares the data folder and opens the
 * database, then reads the highest stamp among stored maps. It starts the server clock from that
 * stamp and asks the map service to activate the map. Returns 0 on success and 1 on any failure,
 * printing the reason to stderr.
 */
#include "Commands.h"

#include "DataFolder.h"
#include "DataStore.h"
#include "MapService.h"
#include "MapStore.h"
#include "ServerClock.h"

#include <cstdio>

namespace devserver {

int runActivate(const std::string &dataDir, std::int64_t mapId)
{
    DataFolder folder(dataDir);
    DataStore store;
    std::string error;
    if (!folder.prepare(error) || !store.open(folder.database().string(), error)) {
        std::fprintf(stderr, "quenlar-devserver: %s\n", error.c_str());
        return 1;
    }
    std::int64_t floor = 0;
    try {
        // The stamp is read under the store's mutex. An SQL error here ends the command with exit
        // code 1.
        std::lock_guard lock(store.mutex);
        floor = MapStore(store.db).highestStamp();
    } catch (const SqlError &e) {
        std::fprintf(stderr, "quenlar-devserver: %s\n", e.what());
        return 1;
    }
    ServerClock clock(floor);
    MapService maps(store, clock);
    const MapOutcome outcome = maps.activateMap(mapId, std::nullopt);
    if (!outcome.ok()) {
        std::fprintf(stderr, "quenlar-devserver: %s\n", outcome.message.c_str());
        return 1;
    }
    // A successful outcome can still leave the map in another state. That case is reported but
    // still exits 0.
    if (outcome.map.state == 'A')
        std::printf("map %lld is active\n", static_cast<long long>(mapId));
    else
        std::printf("map %lld is in state %c and was left as it is\n", static_cast<long long>(mapId),
                    outcome.map.state);
    return 0;
}

} // namespace devserver

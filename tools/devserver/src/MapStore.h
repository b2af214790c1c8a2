#pragma once
// The SQL of the maps table. No rules and no locking here: MapService holds the
// DataStore lock around every call and decides what may change.

#include "MapRecord.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace devserver {

class Database;

class MapStore {
public:
    explicit MapStore(Database &db);

    std::optional<MapRecord> find(std::int64_t id);
    // Maps whose picture has this hash, lowest ID first, deleted maps left out.
    std::vector<MapRecord> findByHash(const std::string &hashCode);
    // Maps changed after `since`, in the order of their change; at most `limit`
    // maps when `limit` is positive.
    std::vector<MapRecord> changedSince(std::int64_t since, std::int64_t limit);

    // Stores a new map under `map.id` (which the caller takes from nextId).
    void insert(const MapRecord &map);
    // Rewrites every stored field of an existing map.
    void update(const MapRecord &map);

    // The next free map ID; IDs start at 1000.
    std::int64_t nextId();
    // The highest stamp in use, so the clock can start above it.
    std::int64_t highestStamp();

    // Tie points are kept as the XML text of their "point" elements.
    std::optional<std::string> points(std::int64_t id);
    void setPoints(std::int64_t id, const std::string &pointsXml);

private:
    Database &db_;
};

} // namespace devserver

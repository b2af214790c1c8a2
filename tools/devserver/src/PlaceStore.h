#pragma once
// The places of the places service, in the "places" table of the devserver's database.
// Places come from the add-places command (the service's own places, with a vicinity
// or without) or from the service's add request (places of users: no vicinity, and the
// only ones the delete request may remove).

#include "Sqlite.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace devserver {

struct PlaceRecord {
    std::int64_t id = 0;
    std::string placeId;
    std::string reference;
    std::string name;
    double lat = 0;
    double lon = 0;
    std::string vicinity;
    std::string types; // blank-separated, first one names the icon
    std::string phone;
    std::string website;
    std::string country; // two-letter code
    std::string rating;
    bool addedByUser = false;

    std::vector<std::string> typeList() const;
};

// Statements on the shared connection; the caller holds the data store's lock.
class PlaceStore {
public:
    explicit PlaceStore(Database &db);

    // Stores a new place; its id, place id and reference are made here.
    PlaceRecord insert(PlaceRecord place);
    std::vector<PlaceRecord> all();
    std::optional<PlaceRecord> byReference(const std::string &reference);
    std::optional<PlaceRecord> byId(std::int64_t id);
    void remove(std::int64_t id);

private:
    Database &db_;
};

// The ground distance in metres on the equirectangular approximation the client uses.
double placeDistanceMetres(double lat1, double lon1, double lat2, double lon2);

} // namespace devserver

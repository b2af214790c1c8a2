/*
 * Maps rows of the places table to PlaceRecord and back through prepared statements on the shared
 * connection. insert writes the row with a placeholder place id, then reads the new row id and
 * rewrites place_id from it. The readers all select the same column list, which readRow decodes by
 * position. The flat-earth distance used to filter searches lives here as well.
 */
#include "PlaceStore.h"

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>

namespace devserver {

namespace {

// This order is the order in which readRow reads by index, so a column added here must go in at
// the same position there.
const char *const kColumns =
    "id, place_id, reference, name, lat, lon, vicinity, types, phone, website, country, rating, added";

PlaceRecord readRow(const Statement &s)
{
    PlaceRecord p;
    p.id = s.columnInt(0);
    p.placeId = s.columnText(1);
    p.reference = s.columnText(2);
    p.name = s.columnText(3);
    p.lat = s.columnDouble(4);
    p.lon = s.columnDouble(5);
    p.vicinity = s.columnText(6);
    p.types = s.columnText(7);
    p.phone = s.columnText(8);
    p.website = s.columnText(9);
    p.country = s.columnText(10);
    p.rating = s.columnText(11);
    p.addedByUser = s.columnInt(12) != 0;
    return p;
}

// Each draw of the per-thread generator gives 16 hex digits. For 62 digits, four draws make 64 and
// the last two are cut off.
std::string randomHex(size_t digits)
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::string out;
    while (out.size() < digits) {
        char buffer[17];
        std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(random()));
        out += buffer;
    }
    out.resize(digits);
    return out;
}

} // namespace

std::vector<std::string> PlaceRecord::typeList() const
{
    std::vector<std::string> list;
    std::istringstream in(types);
    // Splits on any run of whitespace: "cafe  food" gives {"cafe", "food"}, and empty text gives
    // an empty list.
    for (std::string t; in >> t;)
        list.push_back(t);
    return list;
}

PlaceStore::PlaceStore(Database &db)
    : db_(db)
{
}

PlaceRecord PlaceStore::insert(PlaceRecord place)
{
    place.reference = "QR" + randomHex(62);
    Statement s(db_, "INSERT INTO places (place_id, reference, name, lat, lon, vicinity, types, phone, website, "
                     "country, rating, added) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)");
    // The place id is made from the row id below; a unique placeholder until then.
    s.bind(1, "pending-" + place.reference).bind(2, place.reference).bind(3, place.name).bind(4, place.lat);
    s.bind(5, place.lon).bind(6, place.vicinity).bind(7, place.types).bind(8, place.phone).bind(9, place.website);
    s.bind(10, place.country).bind(11, place.rating).bind(12, std::int64_t(place.addedByUser ? 1 : 0));
    s.run();
    // Read right after run on the same connection, which the caller holds locked, so this is the
    // id of the row just written.
    place.id = sqlite3_last_insert_rowid(db_.handle());
    // Row id 7 gives "QP7x" followed by 12 random hex digits, and the id prefix keeps place ids
    // distinct.
    place.placeId = "QP" + std::to_string(place.id) + "x" + randomHex(12);
    Statement u(db_, "UPDATE places SET place_id = ? WHERE id = ?");
    u.bind(1, place.placeId).bind(2, place.id);
    u.run();
    return place;
}

std::vector<PlaceRecord> PlaceStore::all()
{
    Statement s(db_, (std::string("SELECT ") + kColumns + " FROM places ORDER BY id").c_str());
    std::vector<PlaceRecord> list;
    while (s.step())
        list.push_back(readRow(s));
    return list;
}

std::optional<PlaceRecord> PlaceStore::byReference(const std::string &reference)
{
    Statement s(db_, (std::string("SELECT ") + kColumns + " FROM places WHERE reference = ?").c_str());
    s.bind(1, reference);
    if (!s.step())
        return std::nullopt;
    return readRow(s);
}

std::optional<PlaceRecord> PlaceStore::byId(std::int64_t id)
{
    Statement s(db_, (std::string("SELECT ") + kColumns + " FROM places WHERE id = ?").c_str());
    s.bind(1, id);
    if (!s.step())
        return std::nullopt;
    return readRow(s);
}

void PlaceStore::remove(std::int64_t id)
{
    Statement s(db_, "DELETE FROM places WHERE id = ?");
    s.bind(1, id);
    s.run();
}

double placeDistanceMetres(double lat1, double lon1, double lat2, double lon2)
{
    constexpr double kRad = 3.14159265358979323846 / 180;
    // The longitude difference is scaled by the cosine of the mean latitude. On the equator, one
    // degree of longitude gives 6371000 × 0.0174533 ≈ 111195 m.
    const double mean = (lat1 + lat2) / 2 * kRad;
    const double dPhi = (lat2 - lat1) * kRad;
    const double dLambda = (lon2 - lon1) * kRad * std::cos(mean);
    return 6371000.0 * std::sqrt(dPhi * dPhi + dLambda * dLambda);
}

} // namespace devserver

/*
 * Decides whether the picture view's request needs a new search by counting the places already
 * held near the point, and folds the places of finished searches into the document's map, keyed by
 * place id. Places are shared pointers, so a merged place is the same object the search holds.
 */
#include "overlays/places/DocumentPlaces.h"

#include "model/GeoTypes.h"

#include <algorithm>

namespace velm {

namespace {

// With more places than this around, no further search is needed.
constexpr int kEnoughPlaces = 10;

} // namespace

bool DocumentPlaces::RequestPlaces(double lon, double lat, long radius, long maxRadius, const GeoPoint &mapCentre)
{
    const int radiusClass = radiusClassOf(double(radius));
    const GeoPoint at{lat, lon};
    int near = 0;
    for (const auto &entry : m_places) {
        const Place &place = *entry.second;
        // A place counts only when its search's radius class is at least the request's. For a 1000
        // m request (class 9), a place found by a 600 m search (class 9) counts, but one found by
        // a 300 m search (class 8) does not.
        if (place.radiusClass >= radiusClass && GeoDistanceMetres(GeoPoint{place.lat, place.lon}, at) <= double(radius))
            ++near;
    }
    if (near > kEnoughPlaces)
        return false;
    m_worker.setMapArea(maxRadius, mapCentre.lon, mapCentre.lat);
    m_worker.Post(lon, lat, radius);
    return true;
}

bool DocumentPlaces::Merge(const PlaceRequest &request)
{
    bool gained = false;
    for (const auto &entry : request.places) {
        const PlacePtr &place = entry.second;
        auto it = m_places.find(place->placeId);
        if (it != m_places.end()) {
            // A place already held keeps its own object, so what was loaded into it stays; only
            // its radius class can rise.
            it->second->radiusClass = std::max(it->second->radiusClass, place->radiusClass);
            continue;
        }
        m_places.emplace(place->placeId, place);
        gained = true;
    }
    return gained;
}

void DocumentPlaces::Add(const PlacePtr &place)
{
    // Unlike Merge, a held place with the same id is replaced outright.
    m_places[place->placeId] = place;
}

void DocumentPlaces::Remove(const std::string &placeId)
{
    m_worker.RemovePlace(placeId);
    m_places.erase(placeId);
}

} // namespace velm

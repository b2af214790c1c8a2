#pragma once
// The places of one document and its places worker: which searches the picture view's
// requests need, how finished searches join the document's places, and places added or
// deleted by the user.

#include "model/GeoTypes.h"
#include "overlays/places/Place.h"
#include "overlays/places/VelmPlacesThread.h"

namespace velm {

class DocumentPlaces {
public:
    const PlaceMap &places() const { return m_places; }
    bool empty() const { return m_places.empty(); }
    CVelmPlacesThread &worker() { return m_worker; }
    const CVelmPlacesThread &worker() const { return m_worker; }
    // The number of searches made so far.
    long requestCount() const { return m_worker.searchCount(); }

    // Places around (lon, lat) within `radius` metres: when the document already holds
    // more than ten places found by searches at least that fine there, nothing is asked;
    // otherwise the worker gets the map's maximum radius and centre and the request,
    // and true is returned.
    bool RequestPlaces(double lon, double lat, long radius, long maxRadius, const GeoPoint &mapCentre);

    // Takes the places of a finished or reused search; a place already held keeps the
    // larger of the two radius classes. True when the document gained places.
    bool Merge(const PlaceRequest &request);
    // A place the user added.
    void Add(const PlacePtr &place);
    // Takes the place (by id) out of the worker's searches and the document.
    void Remove(const std::string &placeId);

    // Expires when the document's places go: work posted to the main window checks it
    // before touching the document.
    std::weak_ptr<void> lifetime() const { return m_lifetime; }

private:
    std::shared_ptr<void> m_lifetime = std::make_shared<char>(0);
    PlaceMap m_places;
    // Last member: the worker ends before the places it may still hand over go away.
    CVelmPlacesThread m_worker;
};

} // namespace velm

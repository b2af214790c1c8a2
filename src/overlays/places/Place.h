#pragma once
// A point of interest from the places service, and one search with what it found.
// Places are shared (by reference count) between the document and the searches that
// found them; the key of a place in every collection is its `placeId`.

#include <QRect>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class TiXmlElement;

namespace velm {

struct Place {
    std::string name;
    std::string placeId;
    std::string reference; // names the place in the details and delete requests
    std::string address;
    // Four further texts that no operation fills.
    std::string extra1, extra2, extra3, extra4;
    std::string country; // two-letter code of the country address component
    std::string phone;
    std::string vicinity; // empty for places added by users
    std::string iconUrl;
    std::set<std::string> types;
    std::string category; // as typed or chosen in the add dialog
    std::string url;      // the place's page at the service
    std::string rating;
    std::string website;  // the place's own web site, found from its page
    double lon = 0;
    double lat = 0;
    double pictureX = 0; // picture position of a place added on the picture
    double pictureY = 0;
    std::string source;
    int detailsLoaded = 0;
    int sequence = 0;    // position in the reply that produced it
    int userAdded = 0;   // made with "New place here"
    QRect hitRect;       // where the picture view drew it (user-interface thread only)
    int radiusClass = 0; // trunc(log2(radius)) of the search that found it; 100 when added by the user

    // Places added by users come back without a vicinity; only those may be deleted.
    bool mayBeDeleted() const { return vicinity.empty(); }
};

using PlacePtr = std::shared_ptr<Place>;
using PlaceMap = std::map<std::string, PlacePtr>;

// The class of a search radius: trunc(log2(radius)); 0 for radii below 2 m.
int radiusClassOf(double radiusMetres);

// One search and its result.
struct PlaceRequest {
    PlaceMap places;
    double lon = 0;
    double lat = 0;
    long radius = 0;
    int iconCount = 0; // places that have an icon address
    int maxPlaces = 0; // 0: no limit

    // The places ordered by their position in the reply.
    std::vector<PlacePtr> bySequence() const;
};
using PlaceRequestPtr = std::shared_ptr<PlaceRequest>;

// The categories offered when a user adds a place, and the one chosen by default.
const std::vector<std::string> &placeCategories();
inline constexpr const char *kDefaultPlaceCategory = "establishment";

// Reads one "result" element of a reply into `place` (fields present in the element
// are overwritten). False with the message of the first missing required element.
bool readPlace(const TiXmlElement &result, Place &place, std::string &error);

} // namespace velm

#pragma once
// Places the user adds to the service at a position of the map ("New place here") and
// deletes again: when adding is refused, the new place record, and keeping the
// document's places in step with the service.

#include "model/GeoTypes.h"
#include "overlays/places/Place.h"

#include <string>

namespace velm {

class CVelmDoc;

inline constexpr const char *kPlacesNeedServerMap =
    "Can add places only to public map, update server first ('File - Update server' from menu)";

// Why no place can be added to the document's map now (the calibration check's text,
// or the map having no server ID); empty when a place may be added.
std::string placeAddRefusal(const CVelmDoc &doc);

// A new place of the user at a picture position and its geographic position, with the
// default category.
PlacePtr newUserPlace(const PicturePoint &picture, const GeoPoint &geo);

// Publishes the place through the service and, on success, adds it to the document's
// places (the views hear of it with code 12).
bool addUserPlace(CVelmDoc &doc, const PlacePtr &place, std::string &error);

// Removes a place of the user from the service and, on success, from the document.
bool deleteUserPlace(CVelmDoc &doc, const PlacePtr &place, std::string &error);

} // namespace velm

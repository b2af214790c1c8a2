/*
 * Decides whether the user may add a place, builds the new place record, and adds or removes user
 * places through the service before changing the document, whose views are then told to redraw
 * their places.
 */
#include "overlays/places/UserPlaces.h"

#include "model/VelmDoc.h"
#include "overlays/places/DocumentPlaces.h"
#include "overlays/places/PlacesService.h"

namespace velm {

std::string placeAddRefusal(const CVelmDoc &doc)
{
    std::string message;
    // The calibration message takes precedence, so the server ID is checked only once the map
    // passes calibration.
    doc.ValidateCalibration(message);
    if (!message.empty())
        return message;
    if (doc.info().id.isEmpty())
        return kPlacesNeedServerMap;
    return {};
}

PlacePtr newUserPlace(const PicturePoint &picture, const GeoPoint &geo)
{
    auto place = std::make_shared<Place>();
    place->pictureX = picture.x;
    place->pictureY = picture.y;
    place->lat = geo.lat;
    place->lon = geo.lon;
    place->userAdded = 1;
    place->category = kDefaultPlaceCategory;
    place->types = {kDefaultPlaceCategory};
    return place;
}

bool addUserPlace(CVelmDoc &doc, const PlacePtr &place, std::string &error)
{
    // The document changes only after the service accepted; on failure `error` carries the reason
    // and the document is untouched.
    if (!AddPlace(*place, error))
        return false;
    doc.places().Add(place);
    doc.UpdateAllViews(nullptr, UpdatePlaces);
    return true;
}

bool deleteUserPlace(CVelmDoc &doc, const PlacePtr &place, std::string &error)
{
    if (!DeletePlace(*place, error))
        return false;
    doc.RemovePlace(place->placeId);
    doc.UpdateAllViews(nullptr, UpdatePlaces);
    return true;
}

} // namespace velm

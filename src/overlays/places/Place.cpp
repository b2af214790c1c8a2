/*
 * Turns one "result" element of a places reply into a Place, and gives the radius class and
 * category list that searching and adding rely on. readPlace checks its required children in order
 * and stops at the first one missing, so the fields set before that point are already overwritten.
 */
#include "overlays/places/Place.h"

#include <tinyxml.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace velm {

namespace {

// An absent child and a child without text both give an empty string, so callers that must tell
// them apart test FirstChildElement themselves.
std::string childText(const TiXmlElement &parent, const char *name)
{
    const TiXmlElement *e = parent.FirstChildElement(name);
    if (!e || !e->GetText())
        return {};
    return e->GetText();
}

// Missing or non-numeric text and infinite or NaN results all give 0. strtod reads a leading
// number and ignores the rest, so "46.5abc" gives 46.5.
double childNumber(const TiXmlElement &parent, const char *name)
{
    const std::string text = childText(parent, name);
    if (text.empty())
        return 0;
    const double value = std::strtod(text.c_str(), nullptr);
    return std::isfinite(value) ? value : 0;
}

// Sets `field` from the child `name` when the element has that child.
void optionalText(const TiXmlElement &parent, const char *name, std::string &field)
{
    // An absent child leaves the field as it was, so reading details over an existing place keeps
    // what the reply omits. A present but empty child clears the field.
    if (parent.FirstChildElement(name))
        field = childText(parent, name);
}

} // namespace

int radiusClassOf(double radiusMetres)
{
    // Written negated so that NaN, which fails every comparison, also gives 0.
    if (!(radiusMetres >= 1))
        return 0;
    // Example: 1000 m gives log2 ≈ 9.97, truncated to 9; 1024 m gives 10.
    return int(std::trunc(std::log2(radiusMetres)));
}

std::vector<PlacePtr> PlaceRequest::bySequence() const
{
    std::vector<PlacePtr> list;
    list.reserve(places.size());
    for (const auto &entry : places)
        list.push_back(entry.second);
    // Places with equal sequences keep their map order, which is by place id.
    std::stable_sort(list.begin(), list.end(),
                     [](const PlacePtr &a, const PlacePtr &b) { return a->sequence < b->sequence; });
    return list;
}

const std::vector<std::string> &placeCategories()
{
    static const std::vector<std::string> categories = {
        "amusement_park", "aquarium",   "atm",        "bar",          "cafe",          "campground", "casino",
        "church",         "establishment", "food",    "gas_station",  "library",       "lodging",    "movie_theater",
        "museum",         "park",       "parking",    "police",       "post_office",   "restaurant", "school",
        "stadium",        "train_station", "university", "zoo"};
    return categories;
}

bool readPlace(const TiXmlElement &result, Place &place, std::string &error)
{
    const char *const kPrefix = "Cannot load places - XML corrupted - ";
    if (!result.FirstChildElement("name")) {
        error = std::string(kPrefix) + "name node is missing";
        return false;
    }
    place.name = childText(result, "name");
    if (!result.FirstChildElement("place_id")) {
        error = std::string(kPrefix) + "id node is missing";
        return false;
    }
    place.placeId = childText(result, "place_id");
    if (!result.FirstChildElement("reference")) {
        error = std::string(kPrefix) + "reference node is missing";
        return false;
    }
    place.reference = childText(result, "reference");
    optionalText(result, "icon", place.iconUrl);
    const TiXmlElement *geometry = result.FirstChildElement("geometry");
    if (!geometry) {
        error = std::string(kPrefix) + "geometry node is missing";
        return false;
    }
    const TiXmlElement *location = geometry->FirstChildElement("location");
    if (!location) {
        error = std::string(kPrefix) + "location node is missing";
        return false;
    }
    if (!location->FirstChildElement("lat")) {
        error = std::string(kPrefix) + "latitude node is missing";
        return false;
    }
    place.lat = childNumber(*location, "lat");
    // Only "lat" is required; a missing "lng" leaves lon at 0.
    place.lon = childNumber(*location, "lng");
    // Types are added to the set already there, so reading over a place keeps its earlier types as
    // well.
    for (const TiXmlElement *t = result.FirstChildElement("type"); t; t = t->NextSiblingElement("type"))
        if (t->GetText())
            place.types.insert(t->GetText());
    optionalText(result, "formatted_address", place.address);
    optionalText(result, "vicinity", place.vicinity);
    optionalText(result, "rating", place.rating);
    optionalText(result, "url", place.url);
    optionalText(result, "formatted_phone_number", place.phone);
    for (const TiXmlElement *c = result.FirstChildElement("address_component"); c;
         c = c->NextSiblingElement("address_component")) {
        for (const TiXmlElement *t = c->FirstChildElement("type"); t; t = t->NextSiblingElement("type")) {
            // The break leaves only this component; when several components are typed "country",
            // the last one sets the code.
            if (t->GetText() && std::string(t->GetText()) == "country") {
                place.country = childText(*c, "short_name");
                break;
            }
        }
    }
    return true;
}

} // namespace velm

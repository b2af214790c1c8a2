#pragma once
// The four operations of the places web service (search, details, add, delete), the
// place's own web site found from its page, and the files they keep under the per-user
// data folder: search replies in "Velm/Places", icons in "Velm/PlaceIcons", the log of add and
// delete requests in "Velm/places.log". Host, scheme, port and key come from the
// deployment; the key never reaches a log.

#include "overlays/places/Place.h"

#include <string>

namespace velm {

class UserPrompt;

// "Velm/Places" under the per-user data folder (created when missing); empty when it
// cannot be had.
std::string placesFolder();
// The local file of a place's icon: the file name part of its address in "Velm/PlaceIcons"; empty
// when the address has no usable file name (no name, or one that is not a plain file
// name) or the folder cannot be had.
std::string placeIconPath(const std::string &iconUrl);
// The service's address "scheme://host[:port]" of the deployment.
std::string placesServiceBase();
// `text` with the value of every "key=" replaced by a mark, for logs.
std::string withoutKey(const std::string &text);

// The service's largest search radius, in metres.
inline constexpr long kLargestSearchRadius = 50000;
// A search radius the service accepts for an area of `metres` around a place: the
// whole metres of it, at most kLargestSearchRadius (0 when it is negative or not a
// number). The desktop program's searches and velm's go through it.
long searchRadiusFor(double metres);

// One search of the service around (lat, lon): fills `request` (its places, centre and
// radius). `name`, when not empty, narrows the search. The reply is downloaded into a
// file of this search alone (searches of other threads and processes run at the same
// time), then kept in the places folder as `cacheName` + ".google.xml"; missing icons
// are downloaded. Failures are shown through `prompt` and leave the places read so far.
bool Search(PlaceRequest &request, const std::string &cacheName, long radius, const std::string &name, double lon,
            double lat, UserPrompt &prompt);

// Completes a place from the service's details (page address, phone, rating, ...).
bool LoadDetails(Place &place, std::string &error);
// Publishes a place of the user; on success it has its service id and reference.
bool AddPlace(Place &place, std::string &error);
// Removes a place of the user from the service.
bool DeletePlace(const Place &place, std::string &error);
// Downloads the place's page, takes the place's own web site from the service's
// "local_url?q=" link in it, and keeps the page as `fileName`.
void FindWebSite(Place &place, const std::string &fileName);

} // namespace velm

#pragma once
// The places web service, answering in the service's XML shapes:
//
//   GET  /maps/api/place/search/xml?location=LAT,LON&radius=R&sensor=false&key=K[&name=N]
//        <PlaceSearchResponse>: the places within R metres (1 to 50000), nearest first,
//        at most 20, whose names hold every word of N (ignoring case); status "OK", or
//        "ZERO_RESULTS" when none
//   GET  /maps/api/place/details/xml?sensor=false&reference=REF&key=K
//        <PlaceDetailsResponse> with the place's address, phone, country, rating and page
//   POST /maps/api/place/add/xml?sensor=false&key=K   body <PlaceAddRequest>
//        <PlaceAddResponse> with the new place's place_id, reference and id; the place
//        has no vicinity (a place of a user)
//   POST /maps/api/place/delete/xml?sensor=false&key=K   body <PlaceDeleteRequest>
//        <PlaceDeleteResponse>; only places added through the service may be deleted
//        ("REQUEST_DENIED" for the others, "NOT_FOUND" for an unknown reference)
//   GET  /place-icons/TYPE-71.png   a place icon (24 x 24 PNG)
//   GET  /maps/place?cid=ID         the place's page; a place with a web site links to
//        it through "/local_url?q=SITE&amp;dq=NAME"
//   GET  /local_url?q=SITE          302 to SITE
//
// A wrong or missing key gives the status "REQUEST_DENIED", a malformed request
// "INVALID_REQUEST", each with an "error_message". For the client's tests,
// POST /test/places-fault?reply=KIND makes every later places reply faulty (see
// PlacesFault) until it is set back to "none"; with &count=N only the next N replies
// of the search, details, add and delete requests are.

#include "FaultSwitch.h"

#include <string>

namespace httplib {
class Server;
}

namespace devserver {

struct DataStore;

// How the places replies break on purpose:
//   none, http-error (status 500), invalid-xml (cut-off XML), no-root (another root
//   element), no-status (no "status" child), no-name, no-id, no-reference, no-geometry,
//   no-location, no-latitude (that element left out of every result), bad-icon (icon
//   addresses that answer 404), huge-icon (icon addresses that answer the icon padded
//   to 1 MiB + 1 bytes), page-icon (icon addresses that answer an HTML page labelled
//   image/png).
bool isPlacesFault(const std::string &kind);

struct PlacesService {
    DataStore &store;
    std::string key;
    FaultSwitch faults;

    PlacesService(DataStore &s, std::string k)
        : store(s)
        , key(std::move(k))
    {
    }
};

void registerPlacesRoutes(httplib::Server &server, PlacesService &service);

} // namespace devserver

/*
 * Imitates a places web service for the client: search, details, add and delete requests answered
 * in XML, plus the icons and place pages their results link to and a redirect for place websites.
 * Each service request first takes the current fault from the service's switch and builds a Reply,
 * which applies that fault while the body is written and again when it is sent. Places are read
 * and written through PlaceStore while the data store's mutex is held. A test route sets the fault
 * and accepts only the kinds listed in kFaults.
 */
#include "PlacesRoutes.h"

#include "DataStore.h"
#include "NumberText.h"
#include "PlaceStore.h"
#include "PngImage.h"
#include "QueryString.h"
#include "XmlWriter.h"
#include "platform/XmlLimits.h"

#include <httplib.h>
#include <tinyxml.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <sstream>

namespace devserver {

namespace {

// Search replies carry at most this many results, and the cut keeps the nearest ones.
constexpr size_t kMaxResults = 20;
constexpr std::int64_t kMaxRadius = 50000;

// The fault kinds the test route accepts. "none" matches no fault branch, so replies stay normal,
// and each "no-X" kind drops the element that Reply::omits is asked about for X.
constexpr std::array<const char *, 14> kFaults = {"none",        "http-error",  "invalid-xml", "no-root",
                                                  "no-status",   "no-name",     "no-id",       "no-reference",
                                                  "no-geometry", "no-location", "no-latitude", "bad-icon",
                                                  "huge-icon",   "page-icon"};
// The length of the icons of the "huge-icon" fault: one byte over the client's 1 MiB.
constexpr std::int64_t kHugeIconBytes = (std::int64_t(1) << 20) + 1;
// The longest padded icon the icon route makes.
constexpr std::int64_t kLargestPaddedIcon = std::int64_t(64) << 20;

// The pieces of one reply, written as the service writes them: one element per line.
class Reply {
public:
    Reply(std::string root, std::string fault)
        : root_(std::move(root))
        , fault_(std::move(fault))
    {
    }
    const std::string &fault() const { return fault_; }
    // The "no-name" fault makes omits("name") true, and likewise for each element that writeResult
    // or add leaves out on request.
    bool omits(const char *what) const { return fault_ == std::string("no-") + what; }

    void text(const char *name, const std::string &value, int depth = 1)
    {
        // The value is escaped, and each depth level indents by one space.
        body_ += std::string(size_t(depth), ' ') + "<" + name + ">";
        appendEscaped(body_, value);
        body_ += std::string("</") + name + ">\n";
    }
    void open(const char *name, int depth = 1) { body_ += std::string(size_t(depth), ' ') + "<" + name + ">\n"; }
    void close(const char *name, int depth = 1) { body_ += std::string(size_t(depth), ' ') + "</" + name + ">\n"; }
    void status(const std::string &value, const std::string &message = {})
    {
        // Under the "no-status" fault the status element is left out, but an error message still
        // goes out.
        if (!omits("status"))
            text("status", value);
        if (!message.empty())
            text("error_message", message);
    }

    void send(httplib::Response &res) const
    {
        // The faults that change the whole reply act here, after the body is built. They give a
        // 500 with plain text, a root element renamed to Response, or the document cut to half its
        // length so it no longer closes.
        if (fault_ == "http-error") {
            res.status = 500;
            res.set_content("internal error\n", "text/plain");
            return;
        }
        const std::string root = fault_ == "no-root" ? std::string("Response") : root_;
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + ">\n" + body_ + "</" + root + ">\n";
        if (fault_ == "invalid-xml")
            xml.resize(xml.size() / 2);
        res.set_content(xml, "application/xml; charset=UTF-8");
    }

private:
    std::string root_;
    std::string fault_;
    std::string body_;
};

std::string hostBase(const httplib::Request &req)
{
    // Links point back at whichever host and port the client used to reach this server.
    return "http://" + req.get_header_value("Host");
}

// The icon link is named after the first type, or "geocode" when there is none, so types "cafe
// food" give /place-icons/cafe-71.png. The icon faults point the link at a missing icon, at a copy
// padded to kHugeIconBytes, or at the HTML page the icon route sends for ?page=1.
std::string iconUrl(const httplib::Request &req, const PlaceRecord &place, const std::string &fault)
{
    if (fault == "bad-icon")
        return hostBase(req) + "/place-icons/gone.png";
    const std::vector<std::string> types = place.typeList();
    const std::string type = types.empty() ? std::string("geocode") : types.front();
    const std::string icon = hostBase(req) + "/place-icons/" + type + "-71.png";
    if (fault == "huge-icon")
        return icon + "?pad=" + std::to_string(kHugeIconBytes);
    if (fault == "page-icon")
        return icon + "?page=1";
    return icon;
}

std::string formatCoordinate(double value)
{
    char buffer[64];
    // Always seven decimals, so 46.5 becomes "46.5000000".
    std::snprintf(buffer, sizeof buffer, "%.7f", value);
    return buffer;
}

// One "result" element; `details` adds what only the details reply carries.
void writeResult(Reply &reply, const httplib::Request &req, const PlaceRecord &place, bool details)
{
    reply.open("result");
    if (!reply.omits("name"))
        reply.text("name", place.name, 2);
    if (!place.vicinity.empty())
        reply.text("vicinity", place.vicinity, 2);
    for (const std::string &type : place.typeList())
        reply.text("type", type, 2);
    if (details) {
        if (!place.phone.empty())
            reply.text("formatted_phone_number", place.phone, 2);
        // The address joins vicinity and country: "Main St" and "CH" give "Main St, CH", a country
        // alone gives "CH", and neither gives no formatted_address element.
        std::string address = place.vicinity;
        if (!place.country.empty())
            address += (address.empty() ? "" : ", ") + place.country;
        if (!address.empty())
            reply.text("formatted_address", address, 2);
        if (!place.country.empty()) {
            reply.open("address_component", 2);
            reply.text("long_name", place.country, 3);
            reply.text("short_name", place.country, 3);
            reply.text("type", "country", 3);
            reply.text("type", "political", 3);
            reply.close("address_component", 2);
        }
    }
    if (!reply.omits("geometry")) {
        reply.open("geometry", 2);
        if (!reply.omits("location")) {
            reply.open("location", 3);
            // The "no-latitude" fault leaves lng inside location without lat.
            if (!reply.omits("latitude"))
                reply.text("lat", formatCoordinate(place.lat), 4);
            reply.text("lng", formatCoordinate(place.lon), 4);
            reply.close("location", 3);
        }
        reply.close("geometry", 2);
    }
    if (!place.rating.empty())
        reply.text("rating", place.rating, 2);
    if (details)
        reply.text("url", hostBase(req) + "/maps/place?cid=" + std::to_string(place.id), 2);
    reply.text("icon", iconUrl(req, place, reply.fault()), 2);
    if (!reply.omits("reference"))
        reply.text("reference", place.reference, 2);
    reply.text("id", place.placeId, 2);
    if (!reply.omits("id"))
        reply.text("place_id", place.placeId, 2);
    reply.close("result");
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Every blank-separated word of the query must occur somewhere in the name, compared
// case-insensitively byte by byte, so "alp hot" matches "Hotel Alpina". A query with no words
// matches every name.
bool nameMatches(const std::string &name, const std::string &query)
{
    const std::string hay = lower(name);
    std::istringstream in(query);
    for (std::string word; in >> word;)
        if (hay.find(lower(word)) == std::string::npos)
            return false;
    return true;
}

// The key check every request starts with; false when the reply has been written.
bool keyAccepted(PlacesService &service, const QueryParams &params, Reply &reply)
{
    // A missing key and a wrong key are both denied. The caller still sends the reply, so the
    // fault taken for the request applies to the denial too.
    const std::string *key = params.find("key");
    if (key && *key == service.key)
        return true;
    reply.status("REQUEST_DENIED", "The provided API key is invalid.");
    return false;
}

void search(PlacesService &service, const httplib::Request &req, httplib::Response &res)
{
    // The fault is taken before any check, so a refused request also receives it.
    Reply reply("PlaceSearchResponse", service.faults.take());
    const QueryParams params = QueryParams::fromTarget(req.target);
    if (!keyAccepted(service, params, reply))
        return reply.send(res);
    const std::string *location = params.find("location");
    const std::string *radiusText = params.find("radius");
    std::optional<double> lat, lon;
    if (location) {
        // location has the form "lat,lon". Text without a comma leaves both values empty, and the
        // check below then refuses the request.
        const size_t comma = location->find(',');
        if (comma != std::string::npos) {
            lat = parseFiniteDouble(location->substr(0, comma));
            lon = parseFiniteDouble(location->substr(comma + 1));
        }
    }
    const auto radius = radiusText ? parseInt64(*radiusText) : std::nullopt;
    if (!lat || !lon || *lat < -90 || *lat > 90 || *lon < -180 || *lon > 180 || !radius || *radius < 1 ||
        *radius > kMaxRadius) {
        reply.status("INVALID_REQUEST", "location and a radius from 1 to 50000 are required");
        return reply.send(res);
    }
    const std::string *name = params.find("name");
    std::vector<std::pair<double, PlaceRecord>> found;
    {
        std::lock_guard lock(service.store.mutex);
        // PlaceStore offers only the full list, so every place is loaded and measured here while
        // the lock is held.
        for (PlaceRecord &place : PlaceStore(service.store.db).all()) {
            const double distance = placeDistanceMetres(*lat, *lon, place.lat, place.lon);
            if (distance <= double(*radius) && (!name || nameMatches(place.name, *name)))
                found.emplace_back(distance, std::move(place));
        }
    }
    // all() returns places in id order and the sort is stable, so places at equal distance keep
    // that order. The cut to 20 comes after the sort, so the nearest places are the ones kept.
    std::stable_sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    if (found.size() > kMaxResults)
        found.resize(kMaxResults);
    // No match is still a reply with a status, ZERO_RESULTS, and no result elements.
    reply.status(found.empty() ? "ZERO_RESULTS" : "OK");
    for (const auto &entry : found)
        writeResult(reply, req, entry.second, false);
    reply.send(res);
}

void details(PlacesService &service, const httplib::Request &req, httplib::Response &res)
{
    Reply reply("PlaceDetailsResponse", service.faults.take());
    const QueryParams params = QueryParams::fromTarget(req.target);
    if (!keyAccepted(service, params, reply))
        return reply.send(res);
    const std::string *reference = params.find("reference");
    // A reference that is present but empty is refused the same way as a missing one.
    if (!reference || reference->empty()) {
        reply.status("INVALID_REQUEST", "a reference is required");
        return reply.send(res);
    }
    std::optional<PlaceRecord> place;
    {
        std::lock_guard lock(service.store.mutex);
        place = PlaceStore(service.store.db).byReference(*reference);
    }
    if (!place) {
        // NOT_FOUND goes out without an error message.
        reply.status("NOT_FOUND");
        return reply.send(res);
    }
    reply.status("OK");
    writeResult(reply, req, *place, true);
    reply.send(res);
}

std::string childText(const TiXmlElement &parent, const char *name)
{
    const TiXmlElement *e = parent.FirstChildElement(name);
    // A missing child and a child without text both give empty text.
    return e && e->GetText() ? e->GetText() : "";
}

void add(PlacesService &service, const httplib::Request &req, httplib::Response &res)
{
    Reply reply("PlaceAddResponse", service.faults.take());
    const QueryParams params = QueryParams::fromTarget(req.target);
    if (!keyAccepted(service, params, reply))
        return reply.send(res);
    TiXmlDocument xml;
    // Text that does not parse, or a root element with another name, leaves root null, and the
    // request is refused below.
    const TiXmlElement *root =
        velm::ParseXmlText(xml, req.body) ? xml.FirstChildElement("PlaceAddRequest") : nullptr;
    const TiXmlElement *location = root ? root->FirstChildElement("location") : nullptr;
    PlaceRecord place;
    std::optional<double> lat, lon;
    if (location) {
        lat = parseFiniteDouble(childText(*location, "lat"));
        lon = parseFiniteDouble(childText(*location, "lng"));
    }
    if (root) {
        place.name = childText(*root, "name");
        place.types = childText(*root, "type");
    }
    // Types may hold only lowercase letters and underscores, the characters the icon route's
    // pattern accepts. A blank is refused too, so an added place has at most one type, while an
    // empty type passes and gets the "geocode" icon.
    const bool typeOk = std::all_of(place.types.begin(), place.types.end(),
                                    [](unsigned char c) { return std::islower(c) || c == '_'; });
    // The accuracy only has to parse as a whole number and is not stored. The name must be 1 to
    // 255 bytes long.
    if (!root || !lat || !lon || *lat < -90 || *lat > 90 || *lon < -180 || *lon > 180 || place.name.empty() ||
        place.name.size() > 255 || !typeOk || !parseInt64(childText(*root, "accuracy"))) {
        reply.status("INVALID_REQUEST", "a location, an accuracy and a name are required");
        return reply.send(res);
    }
    place.lat = *lat;
    place.lon = *lon;
    // This flag is what later lets the delete request remove the place.
    place.addedByUser = true;
    {
        std::lock_guard lock(service.store.mutex);
        // insert returns the record with the id, place id and reference it made, and the reply
        // reports those.
        place = PlaceStore(service.store.db).insert(place);
    }
    reply.status("OK");
    reply.text("place_id", place.placeId);
    if (!reply.omits("reference"))
        reply.text("reference", place.reference);
    if (!reply.omits("id"))
        reply.text("id", place.placeId);
    reply.send(res);
}

void remove(PlacesService &service, const httplib::Request &req, httplib::Response &res)
{
    Reply reply("PlaceDeleteResponse", service.faults.take());
    const QueryParams params = QueryParams::fromTarget(req.target);
    if (!keyAccepted(service, params, reply))
        return reply.send(res);
    TiXmlDocument xml;
    const TiXmlElement *root =
        velm::ParseXmlText(xml, req.body) ? xml.FirstChildElement("PlaceDeleteRequest") : nullptr;
    const std::string reference = root ? childText(*root, "reference") : std::string();
    if (reference.empty()) {
        reply.status("INVALID_REQUEST", "a reference is required");
        return reply.send(res);
    }
    // The lock is held from lookup to delete, so no other request can change the row between the
    // check and the removal.
    std::lock_guard lock(service.store.mutex);
    PlaceStore store(service.store.db);
    const std::optional<PlaceRecord> place = store.byReference(reference);
    if (!place) {
        reply.status("NOT_FOUND");
    } else if (!place->addedByUser) {
        reply.status("REQUEST_DENIED", "Only places added through the service can be deleted.");
    } else {
        store.remove(place->id);
        reply.status("OK");
    }
    reply.send(res);
}

// A small round icon in a colour of the type, with the type's first letter.
std::string renderIcon(const std::string &type)
{
    constexpr Rgb kBackground{0, 0, 0};
    // An FNV-1a hash of the type's bytes picks the colour, so a given type always gets the same
    // colour. Each channel lands between 0x40 and 0xCF.
    unsigned hash = 2166136261u;
    for (unsigned char c : type)
        hash = (hash ^ c) * 16777619u;
    const Rgb fill{std::uint8_t(0x40 + hash % 0x90), std::uint8_t(0x40 + (hash >> 8) % 0x90),
                   std::uint8_t(0x40 + (hash >> 16) % 0x90)};
    RgbImage icon(24, 24, kBackground);
    // Black is marked as the transparent colour, so the pixels outside the circle keep the
    // background.
    icon.setTransparentColour(kBackground);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            const double dx = x - 11.5, dy = y - 11.5;
            // A centre and radius of 11.5 make the disc touch all four edges of the 24-pixel
            // square.
            if (dx * dx + dy * dy <= 11.5 * 11.5)
                icon.setPixel(x, y, fill);
        }
    const std::string letter(1, char(std::toupper(static_cast<unsigned char>(type.empty() ? 'P' : type[0]))));
    // The letter is drawn at scale 2 and centred by subtracting half its width from the middle
    // column.
    icon.drawText(12 - RgbImage::textWidth(letter, 2) / 2 + 1, 5, letter, 2, Rgb{255, 255, 255});
    return icon.encodePng();
}

std::string placePage(const httplib::Request &req, const PlaceRecord &place)
{
    std::string name;
    appendEscaped(name, place.name);
    std::string page = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + name +
                       "</title>\n</head>\n<body>\n<h1>" + name + "</h1>\n";
    if (!place.vicinity.empty()) {
        std::string vicinity;
        appendEscaped(vicinity, place.vicinity);
        page += "<div class=\"address\">" + vicinity + "</div>\n";
    }
    if (!place.phone.empty())
        page += "<div class=\"phone\">" + place.phone + "</div>\n";
    if (!place.website.empty()) {
        std::string query;
        // Every byte that is not a letter or digit becomes '+', so "Hotel Post" gives
        // "Hotel+Post".
        for (unsigned char c : place.name)
            query += std::isalnum(c) ? char(c) : '+';
        page += "<div class=\"site\"><a href=\"" + hostBase(req) + "/local_url?q=" + place.website + "&amp;dq=" + query +
                "&amp;s=ANGT\">" + place.website + "</a></div>\n";
    }
    page += "</body>\n</html>\n";
    return page;
}

} // namespace

// Passed to the fault route so that only the kinds listed in kFaults can be set.
bool isPlacesFault(const std::string &kind)
{
    return std::find(kFaults.begin(), kFaults.end(), kind) != kFaults.end();
}

void registerPlacesRoutes(httplib::Server &server, PlacesService &service)
{
    server.Get("/maps/api/place/search/xml",
               [&service](const httplib::Request &req, httplib::Response &res) { search(service, req, res); });
    server.Get("/maps/api/place/details/xml",
               [&service](const httplib::Request &req, httplib::Response &res) { details(service, req, res); });
    server.Post("/maps/api/place/add/xml",
                [&service](const httplib::Request &req, httplib::Response &res) { add(service, req, res); });
    server.Post("/maps/api/place/delete/xml",
                [&service](const httplib::Request &req, httplib::Response &res) { remove(service, req, res); });

    // ?pad=N sends the icon followed by zero bytes up to N bytes in all (a picture
    // whose header reads well, but far too long); ?page=1 sends an HTML page labelled
    // as the picture, as a proxy or an overloaded server does.
    server.Get(R"(/place-icons/([a-z_]+)-71\.png)", [](const httplib::Request &req, httplib::Response &res) {
        const QueryParams params = QueryParams::fromTarget(req.target);
        // This check comes before any rendering, so ?page=1 takes precedence over ?pad.
        if (params.find("page")) {
            res.set_content("<html><body><h1>Service unavailable</h1></body></html>\n", "image/png");
            return;
        }
        std::string icon = renderIcon(req.matches[1].str());
        if (const std::string *pad = params.find("pad")) {
            const auto length = parseInt64(*pad);
            // Lengths up to 64 MiB are accepted, and a length that is not longer than the icon
            // leaves the icon unchanged. So ?pad=1048577 gives the icon followed by zero bytes up
            // to 1048577 bytes in all.
            if (!length || *length > kLargestPaddedIcon) {
                res.status = 400;
                res.set_content("bad pad\n", "text/plain");
                return;
            }
            if (*length > std::int64_t(icon.size()))
                icon.resize(size_t(*length), '\0');
        }
        res.set_content(icon, "image/png");
    });

    server.Get("/maps/place", [&service](const httplib::Request &req, httplib::Response &res) {
        const QueryParams params = QueryParams::fromTarget(req.target);
        const std::string *cid = params.find("cid");
        // A missing or non-numeric cid gives the same 404 as an unknown id.
        const auto id = cid ? parseInt64(*cid) : std::nullopt;
        std::optional<PlaceRecord> place;
        if (id) {
            std::lock_guard lock(service.store.mutex);
            place = PlaceStore(service.store.db).byId(*id);
        }
        if (!place) {
            res.status = 404;
            res.set_content("no such place\n", "text/plain");
            return;
        }
        res.set_content(placePage(req, *place), "text/html; charset=utf-8");
    });

    server.Get("/local_url", [](const httplib::Request &req, httplib::Response &res) {
        const QueryParams params = QueryParams::fromTarget(req.target);
        const std::string *q = params.find("q");
        // Only absolute http and https addresses are redirected, and anything else gets 400.
        if (!q || !(q->starts_with("http://") || q->starts_with("https://"))) {
            res.status = 400;
            res.set_content("bad address\n", "text/plain");
            return;
        }
        res.set_redirect(*q, 302);
    });

    // Sets up /test/places-fault on the same switch that every service request takes its fault
    // from.
    registerFaultRoute(server, "/test/places-fault", "places", service.faults, isPlacesFault);
}

} // namespace devserver

/*
 * Moves map records between the client's "map" XML elements and MapRecord. applyClientAttributes
 * reads each client-owned attribute that is present and checks the numbers, coordinates, lock
 * level and state letter. It also fills ClientAttributes with the "ele" and "userid" requests for
 * the caller to act on. writeMapElement writes a record back out, and elementMapId picks the ID an
 * element names.
 */
#include "MapRecord.h"

#include "NumberText.h"
#include "XmlWriter.h"

#include <tinyxml.h>

namespace devserver {

namespace {

const char *attributeText(const TiXmlElement &element, const char *name)
{
    return element.Attribute(name);
}

void takeText(const TiXmlElement &element, const char *name, std::string &field)
{
    // An absent attribute leaves the field as it was; a present empty one sets it to empty text.
    if (const char *value = attributeText(element, name))
        field = value;
}

// Reads a 32-bit attribute into `field` when present. Returns false when it is
// present but not a number.
bool takeInt32(const TiXmlElement &element, const char *name, std::int64_t &field)
{
    const char *value = attributeText(element, name);
    if (!value)
        return true;
    // The field is 64-bit, but only values that parseInt32 accepts are taken.
    const auto parsed = parseInt32(value);
    if (!parsed)
        return false;
    field = *parsed;
    return true;
}

bool takeCoordinate(const TiXmlElement &element, const char *name, double limit, double &field)
{
    const char *value = attributeText(element, name);
    if (!value)
        return true;
    const auto parsed = parseFiniteDouble(value);
    // The limit is inclusive: lat 90 and lon -180 are accepted, while lat 90.5 is refused.
    if (!parsed || *parsed < -limit || *parsed > limit)
        return false;
    field = *parsed;
    return true;
}

std::string badAttribute(const char *name)
{
    return std::string("bad value for attribute \"") + name + "\"";
}

} // namespace

std::string applyClientAttributes(const TiXmlElement &element, MapRecord &map, ClientAttributes &out)
{
    takeText(element, "name", map.name);
    takeText(element, "descr", map.descr);
    takeText(element, "keywords", map.keywords);
    takeText(element, "url", map.url);
    takeText(element, "thumburl", map.thumbUrl);
    takeText(element, "hashcode", map.hashCode);
    takeText(element, "web", map.web);
    takeText(element, "mph", map.phone);
    takeText(element, "tw", map.twitter);
    takeText(element, "ski", map.skiReport);
    // The client sends "origurl" only when it knows one; an empty value changes nothing.
    if (const char *orig = attributeText(element, "origurl"); orig && *orig)
        map.origUrl = orig;

    if (const char *uid = attributeText(element, "uid"); uid && *uid) {
        // A uid without a leading "-" must be all digits and is stored. A uid of "-" followed by
        // digits is accepted but dropped, so upgradeId keeps its old value.
        if (uid[0] != '-') {
            if (!isDigits(uid))
                return badAttribute("uid");
            map.upgradeId = uid;
        } else if (!isDigits(uid + 1)) {
            return badAttribute("uid");
        }
    }

    // Member pointers let one loop parse every integer attribute. The loop stops at the first bad
    // one, so fields earlier in the table may already be written.
    static const struct {
        const char *name;
        std::int64_t MapRecord::*field;
    } kIntegers[] = {
        {"size", &MapRecord::size},       {"tzip", &MapRecord::tilesSize},
        {"sizex", &MapRecord::width},     {"sizey", &MapRecord::height},
        {"o", &MapRecord::orientation},   {"mt", &MapRecord::category},
        {"lp", &MapRecord::pointsLock},   {"src", &MapRecord::tileSource},
        {"tile", &MapRecord::tileEdge},   {"grid", &MapRecord::grid},
    };
    for (const auto &entry : kIntegers)
        if (!takeInt32(element, entry.name, map.*entry.field))
            return badAttribute(entry.name);
    // The lock level is checked only after parsing, against 0 to kPointsLocked (2). For example,
    // lp="3" is read, stored and then refused.
    if (map.pointsLock < 0 || map.pointsLock > kPointsLocked)
        return badAttribute("lp");

    if (!takeCoordinate(element, "lat", 90.0, map.lat))
        return badAttribute("lat");
    if (!takeCoordinate(element, "lon", 180.0, map.lon))
        return badAttribute("lon");

    if (const char *state = attributeText(element, "state")) {
        const std::string_view letter(state);
        // Only a one-letter value matches, so "AP" or "a" is refused.
        if (letter != "A" && letter != "P" && letter != "D" && letter != "H")
            return badAttribute("state");
        map.state = letter.front();
    }

    // "ele" = "1" announces newly published elevation data: it takes the revision of
    // this update. "0" removes it. Other values are stored as they come.
    if (const char *ele = attributeText(element, "ele")) {
        const auto value = parseInt64(ele);
        if (!value || *value < 0)
            return badAttribute("ele");
        // Example: ele="1" gives NewData, ele="5" gives SetValue with 5, and ele="-1" is refused.
        // elevationValue holds the number in both accepted cases.
        out.elevation = *value == 1 ? ElevationRequest::NewData : ElevationRequest::SetValue;
        out.elevationValue = *value;
    }

    if (const char *user = attributeText(element, "userid")) {
        // Unlike the other numbers, userid may be any 64-bit value, negative included.
        const auto value = parseInt64(user);
        if (!value)
            return badAttribute("userid");
        out.hasUserId = true;
        out.userId = *value;
    }
    return {};
}

void writeMapElement(XmlWriter &xml, const MapRecord &map)
{
    xml.open("map")
        .attribute("name", map.name)
        .attribute("id", map.id)
        .attribute("descr", map.descr)
        .attribute("userid", map.userId)
        .attribute("mcid", map.creatorId)
        .attribute("keywords", map.keywords)
        .attribute("price", map.price)
        .attribute("hashcode", map.hashCode);
    // uid and origurl are left out when empty; every other attribute is written even when empty.
    if (!map.upgradeId.empty())
        xml.attribute("uid", map.upgradeId);
    xml.attribute("url", map.url);
    if (!map.origUrl.empty())
        xml.attribute("origurl", map.origUrl);
    xml.attribute("thumburl", map.thumbUrl)
        .attribute("rating", map.rating)
        .attribute("web", map.web)
        .attribute("mph", map.phone)
        .attribute("tw", map.twitter)
        .attribute("ski", map.skiReport)
        .attribute("pointsrev", map.pointsRev)
        // The points revision the server holds is also the one a client has after
        // receiving the points.
        .attribute("pts", map.pointsRev)
        .attribute("rev", map.rev)
        .attribute("ele", map.elevationRev)
        .attribute("size", map.size)
        .attribute("tzip", map.tilesSize)
        .attribute("sizex", map.width)
        .attribute("sizey", map.height)
        .attribute("o", map.orientation)
        .attributeFixed("lat", map.lat)
        .attributeFixed("lon", map.lon)
        .attribute("mt", map.category)
        .attribute("lp", map.pointsLock)
        .attribute("src", map.tileSource)
        .attribute("tile", map.tileEdge)
        .attribute("grid", map.grid)
        .attribute("state", std::string_view(&map.state, 1))
        .closeEmpty();
}

std::string elementMapId(const TiXmlElement &element)
{
    // An empty "id" counts as absent: id="" with mapid="7" gives "7".
    if (const char *id = element.Attribute("id"); id && *id)
        return id;
    if (const char *id = element.Attribute("mapid"); id && *id)
        return id;
    return {};
}

} // namespace devserver

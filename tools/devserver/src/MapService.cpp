#include "MapService.h"

#include "DataStore.h"
#include "ErrorCodes.h"
#include "MapStore.h"
#include "NumberText.h"
#include "PasswordHash.h"
#include "PointsXml.h"
#include "ServerClock.h"
#include "UserStore.h"

#include <tinyxml.h>

namespace devserver {

namespace {

template <typename T>
T failure(int code, std::string message)
{
    T outcome;
    outcome.code = code;
    outcome.message = std::move(message);
    return outcome;
}

template <typename T>
T databaseFailure(const SqlError &e)
{
    return failure<T>(ErrorCode::ServerFailure, std::string("database error: ") + e.what());
}

// The sender of a map update must be a registered user: the client sends its logged-in
// user's ID, and 2 (nobody) or an unknown ID means it skipped the login.
template <typename T>
std::optional<T> checkUser(UserStore &users, const ClientAttributes &attributes)
{
    if (!attributes.hasUserId)
        return failure<T>(ErrorCode::UnknownUser, "userid missing, log in first");
    if (!users.exists(attributes.userId))
        return failure<T>(ErrorCode::UnknownUser,
                          "unknown user " + std::to_string(attributes.userId) + ", log in first");
    return std::nullopt;
}

// Only the creator of a map may change it.
template <typename T>
std::optional<T> checkOwner(const MapRecord &map, std::int64_t sender)
{
    if (sender != map.creatorId)
        return failure<T>(ErrorCode::NotOwner, "map " + std::to_string(map.id) + " belongs to another user");
    return std::nullopt;
}

// The first registered user other than the creator named by a point's "userid".
std::optional<std::int64_t> foreignPointUser(UserStore &users, const TiXmlElement &documentElement,
                                             std::int64_t creatorId)
{
    for (const TiXmlElement *point = documentElement.FirstChildElement("point"); point;
         point = point->NextSiblingElement("point")) {
        const char *text = point->Attribute("userid");
        const auto id = text ? parseInt64(text) : std::nullopt;
        if (id && *id != creatorId && users.exists(*id))
            return id;
    }
    return std::nullopt;
}

void applyElevation(MapRecord &map, const ClientAttributes &attributes)
{
    if (attributes.elevation == ElevationRequest::NewData)
        map.elevationRev = map.rev;
    else if (attributes.elevation == ElevationRequest::SetValue)
        map.elevationRev = attributes.elevationValue;
}

std::optional<std::int64_t> mapIdOf(const TiXmlElement &element)
{
    const std::string id = elementMapId(element);
    if (!isDigits(id))
        return std::nullopt;
    return parseInt64(id);
}

} // namespace

MapService::MapService(DataStore &store, ServerClock &clock)
    : store_(store)
    , clock_(clock)
{
}

MapOutcome MapService::addMap(const TiXmlElement &mapElement)
{
    std::lock_guard lock(store_.mutex);
    try {
        MapOutcome outcome;
        MapRecord &map = outcome.map;
        ClientAttributes attributes;
        if (std::string error = applyClientAttributes(mapElement, map, attributes); !error.empty())
            return failure<MapOutcome>(ErrorCode::BadRequest, error);
        UserStore users(store_.db);
        if (auto refused = checkUser<MapOutcome>(users, attributes))
            return *refused;

        MapStore maps(store_.db);
        map.id = maps.nextId();
        map.rev = clock_.next();
        map.changed = map.rev;
        map.pointsRev = 0;
        map.state = 'P'; // a new map waits for approval, whatever the client asked
        map.creatorId = attributes.userId;
        map.userId = attributes.userId;
        applyElevation(map, attributes);
        maps.insert(map);
        return outcome;
    } catch (const SqlError &e) {
        return databaseFailure<MapOutcome>(e);
    }
}

MapOutcome MapService::updateMap(const TiXmlElement &mapElement, std::optional<std::int64_t> revision)
{
    const auto id = mapIdOf(mapElement);
    if (!id)
        return failure<MapOutcome>(ErrorCode::BadRequest, "map element without a numeric \"id\"");

    std::lock_guard lock(store_.mutex);
    try {
        MapStore maps(store_.db);
        const auto stored = maps.find(*id);
        if (!stored)
            return failure<MapOutcome>(ErrorCode::MapNotFound, "map " + std::to_string(*id) + " not found");

        MapOutcome outcome;
        MapRecord &map = outcome.map;
        map = *stored;
        ClientAttributes attributes;
        if (revision) {
            if (std::string error = applyClientAttributes(mapElement, map, attributes); !error.empty())
                return failure<MapOutcome>(ErrorCode::BadRequest, error);
        } else {
            // Without a revision the update only re-points this map to the map that
            // replaces it; the rest of the element may be an old copy and is ignored.
            const char *uid = mapElement.Attribute("uid");
            if (!uid || !isDigits(uid))
                return failure<MapOutcome>(ErrorCode::BadRequest,
                                           "UPDATEMAP without \"rev\" needs a numeric \"uid\"");
            map.upgradeId = uid;
            if (const char *user = mapElement.Attribute("userid")) {
                const auto value = parseInt64(user);
                if (!value)
                    return failure<MapOutcome>(ErrorCode::BadRequest, "bad value for attribute \"userid\"");
                attributes.hasUserId = true;
                attributes.userId = *value;
            }
        }
        UserStore users(store_.db);
        if (auto refused = checkUser<MapOutcome>(users, attributes))
            return *refused;
        if (auto refused = checkOwner<MapOutcome>(*stored, attributes.userId))
            return *refused;
        if (revision && *revision != stored->rev)
            return failure<MapOutcome>(ErrorCode::StaleRevision,
                                       "map " + std::to_string(*id) + " was changed by another user");

        // Approval is the server's: the client's own state cannot make a new map Active.
        if (stored->state == 'P' && map.state == 'A')
            map.state = 'P';
        map.rev = clock_.next();
        map.changed = map.rev;
        map.userId = attributes.userId;
        applyElevation(map, attributes);
        maps.update(map);
        return outcome;
    } catch (const SqlError &e) {
        return databaseFailure<MapOutcome>(e);
    }
}

MapOutcome MapService::overwritePoints(const TiXmlElement &documentElement, std::int64_t pointsRevision)
{
    const auto id = mapIdOf(documentElement);
    if (!id)
        return failure<MapOutcome>(ErrorCode::BadRequest, "document element without a numeric \"id\"");
    std::string pointsXml;
    if (std::string error = collectPoints(documentElement, pointsXml); !error.empty())
        return failure<MapOutcome>(ErrorCode::BadRequest, error);

    std::lock_guard lock(store_.mutex);
    try {
        MapStore maps(store_.db);
        const auto stored = maps.find(*id);
        if (!stored)
            return failure<MapOutcome>(ErrorCode::MapNotFound, "map " + std::to_string(*id) + " not found");
        UserStore users(store_.db);
        if (auto foreign = foreignPointUser(users, documentElement, stored->creatorId))
            return failure<MapOutcome>(ErrorCode::NotOwner, "map " + std::to_string(*id) +
                                                                " belongs to another user, points of user " +
                                                                std::to_string(*foreign) + " refused");
        if (stored->pointsLock == kPointsLocked)
            return failure<MapOutcome>(ErrorCode::PointsLocked, "map points are locked");
        if (pointsRevision != stored->pointsRev)
            return failure<MapOutcome>(ErrorCode::StaleRevision,
                                       "points of map " + std::to_string(*id) + " were changed by another user");

        MapOutcome outcome;
        outcome.map = *stored;
        // Points have their own revision: the map revision stays, so a map update
        // that follows in the same publication is not refused.
        outcome.map.pointsRev = clock_.next();
        outcome.map.changed = outcome.map.pointsRev;
        Transaction transaction(store_.db);
        maps.update(outcome.map);
        maps.setPoints(*id, pointsXml);
        transaction.commit();
        return outcome;
    } catch (const SqlError &e) {
        return databaseFailure<MapOutcome>(e);
    }
}

MapOutcome MapService::activateMap(std::int64_t mapId, std::optional<std::int64_t> byUser)
{
    std::lock_guard lock(store_.mutex);
    try {
        MapStore maps(store_.db);
        const auto stored = maps.find(mapId);
        if (!stored)
            return failure<MapOutcome>(ErrorCode::MapNotFound, "map " + std::to_string(mapId) + " not found");
        if (byUser)
            if (auto refused = checkOwner<MapOutcome>(*stored, *byUser))
                return *refused;
        MapOutcome outcome;
        outcome.map = *stored;
        if (stored->state != 'P')
            return outcome;
        // A new catalogue stamp, so that clients asking for changes see the map
        // appear; the map's own revision stays, no client's copy becomes stale.
        outcome.map.state = 'A';
        outcome.map.changed = clock_.next();
        maps.update(outcome.map);
        return outcome;
    } catch (const SqlError &e) {
        return databaseFailure<MapOutcome>(e);
    }
}

MapListOutcome MapService::mapInfo(const TiXmlElement &documentElement)
{
    const TiXmlElement *query = documentElement.FirstChildElement("map");
    if (!query)
        return failure<MapListOutcome>(ErrorCode::BadRequest, "document element without a \"map\" child");
    const std::string idText = elementMapId(*query);
    const char *hash = query->Attribute("hashcode");
    // A map never published whose picture hash is empty: nothing can match.
    if (idText.empty() && hash && !*hash)
        return MapListOutcome{};
    if (idText.empty() && !hash)
        return failure<MapListOutcome>(ErrorCode::BadRequest, "map element needs \"id\" or \"hashcode\"");
    if (!idText.empty() && !isDigits(idText))
        return failure<MapListOutcome>(ErrorCode::BadRequest, "map element without a numeric \"id\"");

    std::lock_guard lock(store_.mutex);
    try {
        MapStore maps(store_.db);
        MapListOutcome outcome;
        if (!idText.empty()) {
            const auto id = parseInt64(idText);
            if (id) {
                if (auto map = maps.find(*id); map && map->state != 'D')
                    outcome.maps.push_back(std::move(*map));
            }
        } else {
            outcome.maps = maps.findByHash(hash);
        }
        return outcome;
    } catch (const SqlError &e) {
        return databaseFailure<MapListOutcome>(e);
    }
}

CatalogueOutcome MapService::catalogue(std::optional<std::int64_t> since, std::int64_t rowCount)
{
    std::lock_guard lock(store_.mutex);
    try {
        MapStore maps(store_.db);
        CatalogueOutcome outcome;
        // One more than asked for tells whether the reply is cut short.
        outcome.maps = maps.changedSince(since.value_or(0), rowCount > 0 ? rowCount + 1 : 0);
        if (rowCount > 0 && static_cast<std::int64_t>(outcome.maps.size()) > rowCount) {
            outcome.maps.pop_back();
            outcome.stamp = outcome.maps.back().changed;
        } else {
            outcome.stamp = clock_.current();
        }
        return outcome;
    } catch (const SqlError &e) {
        return databaseFailure<CatalogueOutcome>(e);
    }
}

PointsOutcome MapService::mapData(std::int64_t mapId, std::int64_t userId)
{
    std::lock_guard lock(store_.mutex);
    try {
        UserStore users(store_.db);
        ClientAttributes sender;
        sender.hasUserId = true;
        sender.userId = userId;
        if (auto refused = checkUser<PointsOutcome>(users, sender))
            return *refused;
        MapStore maps(store_.db);
        const auto map = maps.find(mapId);
        if (!map)
            return failure<PointsOutcome>(ErrorCode::MapNotFound, "map " + std::to_string(mapId) + " not found");
        PointsOutcome outcome;
        outcome.map = *map;
        outcome.pointsXml = maps.points(mapId).value_or(std::string());
        return outcome;
    } catch (const SqlError &e) {
        return databaseFailure<PointsOutcome>(e);
    }
}

LoginOutcome MapService::login(const std::string &email, const std::string &password)
{
    std::optional<StoredUser> user;
    {
        std::lock_guard lock(store_.mutex);
        try {
            user = UserStore(store_.db).findByEmail(email);
        } catch (const SqlError &e) {
            return databaseFailure<LoginOutcome>(e);
        }
    }
    // The key derivation runs outside the lock: it is slow on purpose.
    if (!user) {
        burnPasswordWork(password);
        return failure<LoginOutcome>(ErrorCode::WrongCredentials, {});
    }
    if (!verifyPassword(password, user->passwordHash))
        return failure<LoginOutcome>(ErrorCode::WrongCredentials, {});
    LoginOutcome outcome;
    outcome.userId = user->id;
    return outcome;
}

} // namespace devserver

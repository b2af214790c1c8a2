#pragma once
// The map server requests the tests send, in the shape the client sends them.

#include "support/TestClient.h"

#include <optional>
#include <string>
#include <vector>

namespace devserver::testing {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// ADDMAP with a plausible map whose sender is `userId`; `extra` adds or overrides.
Reply addMap(TestClient &client, long long userId, const Attributes &extra = {});
// UPDATEMAP of map `id`, with "rev" when given.
Reply updateMap(TestClient &client, const std::string &id, std::optional<std::string> rev, long long userId,
                const Attributes &extra = {});
// OVERWRITEPOINTS with the given "point" elements.
Reply overwritePoints(TestClient &client, const std::string &id, const std::string &pointsRev,
                      const std::string &pointsXml);
// DOWNLOADMAPSINFO with a "map" element carrying `query`.
Reply mapInfo(TestClient &client, const Attributes &query);
// GETMAPS; `extraQuery` is appended as it is (for example "&since=123").
Reply getMaps(TestClient &client, const std::string &extraQuery = {});

// The "map" children of a reply's root, in order.
std::vector<const TiXmlElement *> mapsOf(const Reply &reply);
// The "id" of each "map" child.
std::vector<std::string> mapIdsOf(const Reply &reply);

long long toNumber(const std::string &text);

} // namespace devserver::testing

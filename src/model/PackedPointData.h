#pragma once
// Packed point data: a map's tie points kept outside the document in an encrypted
// archive ("N.emap") with one deflated entry ("N.emap.data") holding the points as
// XML under a root "document".

#include <string>

namespace velm {

class MapInfo;
class TiePointSet;

// The password of a map's packed point data: its local ID, else its server ID,
// else its picture hash, followed by `suffix` (deployment configuration), as UTF-8.
std::string packingPassword(const MapInfo &info, const std::string &suffix);

// Reads the points of `emapPath` and appends them to `points`. On failure returns
// false with the message to show in `message` and leaves `points` unchanged.
bool readPackedPointData(const std::string &emapPath, const std::string &password, TiePointSet &points,
                         int loggedInUserId, std::string &message);

// Writes `points` (with their "local" attribute) to `emapPath`, replacing any earlier
// file only when the whole archive was written. On failure returns false with the
// message to show in `message`.
bool writePackedPointData(const std::string &emapPath, const std::string &password,
                          const TiePointSet &points, int loggedInUserId, std::string &message);

} // namespace velm

#pragma once
// The ski runs and aerial lifts around a map, as read from an OpenStreetMap reply:
// named ways through nodes, every node with its position on the picture.

#include "model/GeoTypes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class QIODevice;

namespace velm {

class CVelmDoc;
class CalibrationModel;
class GeoLookupGrid;
struct PisteWay;

struct PisteNode {
    double lat = 0;
    double lon = 0;
    PicturePoint picture;
    // The ways that pass through this node.
    std::vector<PisteWay *> ways;
};

// What a way is: `kind` of a `PisteWay`.
enum PisteKind : std::int32_t { PisteKindNone = -1, PisteKindLift = 0, PisteKindPiste = 1 };

struct PisteWay {
    std::vector<PisteNode *> nodes; // the way's path in order
    // OpenStreetMap ids of nodes and ways have outgrown 32 bits; they are kept whole
    // so that two nodes never share an entry.
    std::int64_t id = 0;
    std::string name; // UTF-8; never empty for a kept way
    std::int32_t kind = PisteKindNone;
    // -1 none, 0 novice or easy, 1 intermediate, 2 anything harder.
    std::int32_t difficulty = -1;
};

class PisteData {
public:
    PisteData() = default;
    PisteData(PisteData &&) noexcept = default;
    PisteData &operator=(PisteData &&) noexcept = default;
    PisteData(const PisteData &) = delete;
    PisteData &operator=(const PisteData &) = delete;

    std::vector<std::unique_ptr<PisteWay>> ways;
    std::unordered_map<std::int64_t, std::unique_ptr<PisteNode>> nodesById;
    // Nodes made between two far-apart nodes of a way so that a curved calibration
    // bends the drawn line too.
    std::vector<std::unique_ptr<PisteNode>> addedNodes;

    bool empty() const { return ways.empty(); }
    void clear();

    // Every node of every way gets its picture position by the document's calibration
    // (inside the picture or not).
    void UpdatePicturePositions(const CVelmDoc &doc);
    // The same, only when the calibration changed since the positions were computed.
    void RefreshPicturePositions(const CVelmDoc &doc);
    // The calibration changed: the positions are recomputed before they are used next.
    void markPositionsStale() { m_positionsCurrent = false; }

private:
    bool m_positionsCurrent = false;
    // What the positions were computed with: a new calibration model or lookup grid
    // means they are out of date.
    std::shared_ptr<const CalibrationModel> m_positionsModel;
    const GeoLookupGrid *m_positionsGrid = nullptr;
};

// Lines are drawn left to right: a way of more than one node whose first node lies
// right of its last one is drawn from its last node.
bool PisteDrawnReversed(const PisteWay &way);

// The most nodes one way, and all ways of a file together, are drawn with (the file's
// nodes and those densifying made). The longest runs and lifts take a few thousand
// nodes at one every ten metres and a whole ski area well under a million; a file
// beyond either limit is refused, not read in part.
inline constexpr std::size_t kMaxPisteWayNodes = 100000;
inline constexpr std::size_t kMaxPisteNodes = 1000000;

// Reads an OpenStreetMap XML file (an Overpass reply) into `data`, which is emptied
// first. False when the file cannot be read, is not well-formed XML, its root is not
// "osm", or a way or the file would be drawn with more nodes than the limits above;
// `data` is then left empty and `error`, when given, says why.
bool ReadPisteFile(const std::string &path, PisteData &data, std::string *error = nullptr);
// The same for a reply in memory or any other device.
bool ReadPisteData(QIODevice &device, PisteData &data, std::string *error = nullptr);

} // namespace velm

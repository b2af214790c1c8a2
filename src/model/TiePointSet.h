#pragma once

#include "model/GeoTypes.h"
#include "model/TiePoint.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TiXmlElement;

namespace velm {

class DelaunayMesh;

// The ordered, owning set of a document's tie points. Set order is the order of
// storage, display and computation, and decides ties.
//
// Every change that can affect the calibration goes through a member that bumps
// `generation()`, so that cached calibration data knows when to rebuild. Selection
// changes do not bump it.
// The most tie points a map can have: far above any real map (publishing takes 512),
// and what keeps the leave-one-out residuals, quadratic in the points, to about a
// second when a map is opened.
inline constexpr size_t kMostTiePoints = 10000;

// Whether a tie point's position can be calibrated with: finite, latitude within
// -90 ... 90, longitude within -360 ... 360 (areas drawn across the date line reach
// past 180), picture position within a billion pixels.
bool IsUsablePosition(double x, double y, double lat, double lon);

// "The map has N points, more than the 10000 a map can have"
std::string TooManyPointsText(size_t count);

class TiePointSet {
public:
    TiePointSet();
    ~TiePointSet();
    TiePointSet(const TiePointSet &other);
    TiePointSet &operator=(const TiePointSet &other);
    TiePointSet(TiePointSet &&) noexcept;
    TiePointSet &operator=(TiePointSet &&) noexcept;

    size_t size() const { return m_points.size(); }
    bool empty() const { return m_points.empty(); }
    const TiePoint &operator[](size_t i) const { return *m_points[i]; }
    const TiePoint &at(size_t i) const { return *m_points.at(i); }

    // Mutable access for an edit of the point; counts as a change of the set.
    TiePoint &edit(size_t i);
    void setSelected(size_t i, bool selected) { m_points.at(i)->selected = selected ? 1 : 0; }
    // Selects point `i` alone (none when `i` is out of range); true when that changed
    // the selection.
    bool selectOnly(size_t i);
    // The residual is derived data: setting it is no change of the set.
    void setError(size_t i, double error) { m_points.at(i)->error = error; }

    // Appends the point; its index becomes the number of points before the append.
    TiePoint &add(const TiePoint &point);
    // Deletes each listed point found in the set (by identity), then renumbers.
    // Pointers not in the set are ignored.
    void remove(const std::vector<const TiePoint *> &points);
    void removeAt(size_t i);
    void clear();

    // True when `point` is one of the set's points (by identity).
    bool contains(const TiePoint *point) const;

    std::vector<const TiePoint *> selectedPoints() const;
    // +1 all selected enabled, -1 all selected disabled, 0 mixed or none selected.
    int SelectionState() const;

    size_t enabledCount() const;
    GeoBounds enabledBounds() const;
    // Mean latitude and longitude of the enabled points; (0, 0) when none is.
    GeoPoint EnabledCentroid() const;

    double averageError = 0;

    // Appends one "point" element per point, in set order, to `parent`.
    // `loggedInUserId` goes into "userid" for every changed point.
    void writeXml(TiXmlElement &parent, bool writeLocal, int loggedInUserId) const;
    // Appends one point per "point" child of `parent`, in document order.
    // Reads the "point" children of `parent` in place of the set's points. A list of
    // more than kMostTiePoints points, or a point whose position is not a number or
    // lies out of range, is refused: false, the set left as it was, and the reason in
    // `error`.
    bool readXml(const TiXmlElement &parent, int loggedInUserId, std::string &error);

    // Changes whenever points are added, removed or edited.
    std::uint64_t generation() const { return m_generation; }
    // Records a change made through `edit` references kept by the caller, and drops
    // the cached mesh.
    void touch();

    // The Delaunay triangulation of the enabled points, built on first request and
    // kept until the set changes or `dropMesh` is called.
    const DelaunayMesh &mesh() const;
    void dropMesh();

private:
    static std::uint64_t nextGeneration();
    void renumber();

    std::vector<std::unique_ptr<TiePoint>> m_points;
    std::uint64_t m_generation = nextGeneration();
    mutable std::unique_ptr<DelaunayMesh> m_mesh;
};

} // namespace velm

/*
 * Keeps a document's tie points in set order, each in its own heap allocation. References and
 * pointers to one point therefore stay valid when other points are appended or removed. Adding,
 * removing and editing points end in touch(), which draws a new process-wide generation number and
 * drops the Delaunay mesh; the mesh is rebuilt lazily on the next request. Copies also get a fresh
 * generation. Points are written to and read from XML "point" elements, and a read is checked in
 * full before any point joins the set.
 */
#include "model/TiePointSet.h"

#include "model/DelaunayMesh.h"
#include "platform/NumberText.h"

#include <tinyxml.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <string>
#include <unordered_set>

namespace velm {

namespace {

void setFixed(TiXmlElement &e, const char *name, double value)
{
    e.SetAttribute(name, formatFixed(value, 6).c_str());
}

void readDouble(const TiXmlElement &e, const char *name, double &field)
{
    // An absent attribute, or one that does not start with a number, leaves `field` as it was, so
    // the defaults and any earlier spelling survive.
    if (const char *text = e.Attribute(name))
        if (auto v = parseDoublePrefix(text))
            field = *v;
}

void readInt(const TiXmlElement &e, const char *name, int &field)
{
    if (const char *text = e.Attribute(name))
        if (auto v = parseIntPrefix(text))
            field = *v;
}

} // namespace

// Generations are unique across all sets, so a cache that remembers one can never
// mistake a different set (or a copy assigned over the original) for the one it saw.
std::uint64_t TiePointSet::nextGeneration()
{
    // The counter is atomic, so sets on different threads never draw the same number. It
    // pre-increments from 0, so the first generation is 1.
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

TiePointSet::TiePointSet() = default;
TiePointSet::~TiePointSet() = default;
// A set moved into takes the source's generation and mesh as they are.
TiePointSet::TiePointSet(TiePointSet &&) noexcept = default;
TiePointSet &TiePointSet::operator=(TiePointSet &&) noexcept = default;

// A deep copy: each point is cloned. The mesh is not copied; the copy builds its own on demand.
TiePointSet::TiePointSet(const TiePointSet &other)
    : averageError(other.averageError), m_generation(nextGeneration())
{
    m_points.reserve(other.m_points.size());
    for (const auto &p : other.m_points)
        m_points.push_back(std::make_unique<TiePoint>(*p));
}

TiePointSet &TiePointSet::operator=(const TiePointSet &other)
{
    if (this != &other) {
        // Cloning into a temporary first means that if an allocation throws, this set keeps its
        // old points.
        TiePointSet copy(other);
        m_points = std::move(copy.m_points);
        averageError = other.averageError;
        // The old mesh was built from the replaced points, so it has to go.
        m_mesh.reset();
        m_generation = nextGeneration();
    }
    return *this;
}

TiePoint &TiePointSet::edit(size_t i)
{
    // at() throws for a bad index before touch() runs, so a failed call leaves the generation
    // unchanged.
    TiePoint &p = *m_points.at(i);
    // The change is recorded when the reference is handed out. A caller that keeps the reference
    // and edits later must call touch() again.
    touch();
    return p;
}

void TiePointSet::touch()
{
    m_generation = nextGeneration();
    m_mesh.reset();
}

const DelaunayMesh &TiePointSet::mesh() const
{
    // The mesh is built under const through the mutable member. After touch() or dropMesh(), the
    // next call builds it again from the current points.
    if (!m_mesh)
        m_mesh = std::make_unique<DelaunayMesh>(*this);
    return *m_mesh;
}

void TiePointSet::dropMesh()
{
    m_mesh.reset();
}

TiePoint &TiePointSet::add(const TiePoint &point)
{
    auto owned = std::make_unique<TiePoint>(point);
    // The index of the given point is ignored and set to its new position; the third point added
    // gets 2.
    owned->index = static_cast<int>(m_points.size());
    m_points.push_back(std::move(owned));
    touch();
    return *m_points.back();
}

void TiePointSet::remove(const std::vector<const TiePoint *> &points)
{
    // Lookups go through a set of pointers, so listing the same point twice does no harm.
    const std::unordered_set<const TiePoint *> doomed(points.begin(), points.end());
    const auto before = m_points.size();
    std::erase_if(m_points, [&](const std::unique_ptr<TiePoint> &p) { return doomed.count(p.get()) != 0; });
    // When nothing matched, the indices and the generation stay as they were.
    if (m_points.size() != before) {
        renumber();
        touch();
    }
}

void TiePointSet::removeAt(size_t i)
{
    // Precondition: `i` must be less than size().
    m_points.erase(m_points.begin() + static_cast<std::ptrdiff_t>(i));
    // Keeps each index equal to its position. Removing point 1 of 4 turns indices 2 and 3 into 1
    // and 2.
    renumber();
    touch();
}

void TiePointSet::clear()
{
    m_points.clear();
    // The average residual is reset along with the points.
    averageError = 0;
    touch();
}

void TiePointSet::renumber()
{
    for (size_t i = 0; i < m_points.size(); ++i)
        m_points[i]->index = static_cast<int>(i);
}

bool TiePointSet::contains(const TiePoint *point) const
{
    return std::any_of(m_points.begin(), m_points.end(), [point](const auto &p) { return p.get() == point; });
}

std::vector<const TiePoint *> TiePointSet::selectedPoints() const
{
    std::vector<const TiePoint *> result;
    for (const auto &p : m_points)
        if (p->selected)
            result.push_back(p.get());
    return result;
}

// Only selected points count. Two selected enabled points give 1, one enabled and one disabled
// give 0, and no selection gives 0.
int TiePointSet::SelectionState() const
{
    bool anyEnabled = false;
    bool anyDisabled = false;
    for (const auto &p : m_points) {
        if (!p->selected)
            continue;
        if (p->use)
            anyEnabled = true;
        else
            anyDisabled = true;
    }
    if (anyEnabled && !anyDisabled)
        return 1;
    if (anyDisabled && !anyEnabled)
        return -1;
    return 0;
}

size_t TiePointSet::enabledCount() const
{
    return static_cast<size_t>(std::count_if(m_points.begin(), m_points.end(),
                                             [](const auto &p) { return p->use != 0; }));
}

GeoBounds TiePointSet::enabledBounds() const
{
    GeoBounds bounds;
    // With no enabled point, the bounds keep `empty` set.
    for (const auto &p : m_points)
        if (p->use)
            bounds.extend(p->geo());
    return bounds;
}

GeoPoint TiePointSet::EnabledCentroid() const
{
    double lat = 0;
    double lon = 0;
    size_t n = 0;
    for (const auto &p : m_points) {
        if (!p->use)
            continue;
        lat += p->lat;
        lon += p->lon;
        ++n;
    }
    if (n == 0)
        return {0, 0};
    return {lat / static_cast<double>(n), lon / static_cast<double>(n)};
}

void TiePointSet::writeXml(TiXmlElement &parent, bool writeLocal, int loggedInUserId) const
{
    for (const auto &owned : m_points) {
        const TiePoint &p = *owned;
        TiXmlElement e("point");
        setFixed(e, "x", p.x);
        setFixed(e, "y", p.y);
        setFixed(e, "lon", p.lon);
        setFixed(e, "lat", p.lat);
        setFixed(e, "weight", p.weight);
        e.SetAttribute("use", p.use);
        setFixed(e, "acc", p.acc);
        // An unchanged point keeps the owner it was loaded with. A changed or newly created point
        // is credited to the logged-in user; for example, a point loaded with userid 7 and then
        // moved is written with `loggedInUserId`.
        e.SetAttribute("userid", p.isUnchanged() ? p.userid : loggedInUserId);
        // "local" is written only when asked for and nonzero. readXml reads a missing "local" as
        // 0.
        if (writeLocal && p.local != 0)
            e.SetAttribute("local", p.local);
        parent.InsertEndChild(e);
    }
}

bool IsUsablePosition(double x, double y, double lat, double lon)
{
    constexpr double kFarthestPixel = 1e9;
    // NaN and infinity fail isfinite. The limits are inclusive: latitude 90 passes, 90.1 does not.
    return std::isfinite(x) && std::isfinite(y) && std::abs(x) <= kFarthestPixel && std::abs(y) <= kFarthestPixel &&
           std::isfinite(lat) && std::isfinite(lon) && std::abs(lat) <= 90 && std::abs(lon) <= 360;
}

std::string TooManyPointsText(size_t count)
{
    return "The map has " + std::to_string(count) + " points, more than the " + std::to_string(kMostTiePoints) +
           " a map can have";
}

bool TiePointSet::readXml(const TiXmlElement &parent, int loggedInUserId, std::string &error)
{
    size_t count = 0;
    // Counting first refuses an oversized list before any point is parsed.
    for (const TiXmlElement *e = parent.FirstChildElement("point"); e; e = e->NextSiblingElement("point"))
        ++count;
    if (count > kMostTiePoints) {
        error = TooManyPointsText(count);
        return false;
    }
    // Points are gathered in a separate set, so a bad point late in the list leaves this set
    // untouched.
    TiePointSet read;
    size_t number = 0;
    for (const TiXmlElement *e = parent.FirstChildElement("point"); e;
         e = e->NextSiblingElement("point")) {
        ++number;
        TiePoint p;
        // A point without "userid" belongs to the logged-in user, and one without "local" reads as
        // not local.
        p.userid = loggedInUserId;
        p.local = 0;
        // Later names win: the lower-case ones are the current spelling.
        readDouble(*e, "X", p.x);
        readDouble(*e, "x", p.x);
        readDouble(*e, "Y", p.y);
        readDouble(*e, "y", p.y);
        readDouble(*e, "Lng", p.lon);
        readDouble(*e, "Lon", p.lon);
        readDouble(*e, "lon", p.lon);
        readDouble(*e, "Lat", p.lat);
        readDouble(*e, "lat", p.lat);
        readDouble(*e, "Weight", p.weight);
        readDouble(*e, "weight", p.weight);
        readInt(*e, "Use", p.use);
        readInt(*e, "use", p.use);
        readDouble(*e, "Acc", p.acc);
        readDouble(*e, "acc", p.acc);
        readInt(*e, "Userid", p.userid);
        readInt(*e, "userid", p.userid);
        readInt(*e, "local", p.local);
        if (!IsUsablePosition(p.x, p.y, p.lat, p.lon)) {
            // `number` is the point's 1-based position among the "point" elements.
            error = "Point " + std::to_string(number) + " has a position that is not a number or out of range";
            return false;
        }
        // The snapshot is taken after every attribute is read, so isUnchanged compares against the
        // file's values.
        p.asLoaded = {p.x, p.y, p.lat, p.lon, p.weight, p.use, p.acc, p.userid, p.local};
        read.add(p);
    }
    // The points are appended after any points already in the set, and add numbers them from
    // there.
    for (size_t i = 0; i < read.size(); ++i)
        add(read[i]);
    return true;
}

bool TiePointSet::selectOnly(size_t i)
{
    bool changed = false;
    for (size_t k = 0; k < m_points.size(); ++k) {
        // When `i` is out of range, no point wants selection, so every point is deselected.
        const int want = k == i ? 1 : 0;
        if (m_points[k]->selected != want) {
            m_points[k]->selected = want;
            changed = true;
        }
    }
    return changed;
}

} // namespace velm

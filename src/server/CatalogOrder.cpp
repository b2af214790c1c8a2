/*
 * Orders and filters catalogue maps for display. sortCatalog runs a stable sort with catalogLess,
 * which puts the current user's maps first and then leaves the decision to compareByMode for the
 * chosen key. CatalogFilter::parse splits a filter text into required and negated words, and
 * accepts checks each of them through MapInfo::matchesFilter. catalogSortModeFromName turns a
 * command-line name into a sort-mode number.
 */
#include "server/CatalogOrder.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace velm {

// Treats the latitude difference and the scaled longitude difference as the flat legs of a right
// triangle. Example: one degree of latitude at the same longitude gives 6371000 × 0.0174533 ≈
// 111195 m.
double catalogDistance(double lat1, double lon1, double lat2, double lon2)
{
    constexpr double kRadians = M_PI / 180.0;
    const double dLat = (lat2 - lat1) * kRadians;
    const double dLon = (lon2 - lon1) * kRadians;
    const double meanLat = (lat1 + lat2) / 2 * kRadians;
    const double east = dLon * std::cos(meanLat);
    return 6371000.0 * std::sqrt(dLat * dLat + east * east);
}

namespace {

// Negative, zero or positive as `a` comes before, with or after `b` in ascending order.
int compareByMode(const MapInfo &a, const MapInfo &b, const CatalogOrder &order)
{
    // cmp uses only <, so the same lambda serves integer sizes and double distances.
    auto cmp = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    switch (order.mode) {
    case CatalogSortImageSize:
        return cmp(a.pictureSize, b.pictureSize);
    case CatalogSortTilesSize:
        return cmp(a.tilesSize, b.tilesSize);
    case CatalogSortDimensions:
        // Width and height are widened to qint64 before multiplying, so a product such as 50000 ×
        // 50000 = 2500000000 does not overflow int.
        return cmp(qint64(a.width) * a.height, qint64(b.width) * b.height);
    case CatalogSortDistance:
        return cmp(catalogDistance(order.userLatitude, order.userLongitude, a.latitude, a.longitude),
                   catalogDistance(order.userLatitude, order.userLongitude, b.latitude, b.longitude));
    case CatalogSortName:
    // Any mode number outside the enum falls back to sorting by name.
    default:
        return a.name.compare(b.name, Qt::CaseInsensitive);
    }
}

} // namespace

bool catalogLess(const MapInfo &a, const MapInfo &b, const CatalogOrder &order)
{
    const bool mineA = a.creatorId == order.currentUserId;
    const bool mineB = b.creatorId == order.currentUserId;
    if (mineA != mineB)
        return mineA;
    const int c = compareByMode(a, b, order);
    // Only the key comparison is reversed; in descending order the user's own maps still come
    // first.
    return order.descending ? c > 0 : c < 0;
}

void sortCatalog(std::vector<MapInfo> &maps, const CatalogOrder &order)
{
    std::stable_sort(maps.begin(), maps.end(),
                     [&order](const MapInfo &a, const MapInfo &b) { return catalogLess(a, b, order); });
}

CatalogFilter CatalogFilter::parse(const QString &text)
{
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    CatalogFilter filter;
    for (const QString &part : text.split(separators, Qt::SkipEmptyParts)) {
        const QString word = part.toLower();
        if (word.startsWith(QLatin1Char('~'))) {
            // A lone "~" has nothing to negate and is dropped.
            if (word.size() > 1)
                filter.negated << word.mid(1);
        } else {
            filter.words << word;
        }
    }
    return filter;
}

bool CatalogFilter::accepts(const MapInfo &map) const
{
    for (const QString &w : words)
        if (!map.matchesFilter(w))
            return false;
    for (const QString &w : negated)
        if (map.matchesFilter(w))
            return false;
    return true;
}

std::vector<MapInfo> filterCatalog(const std::vector<MapInfo> &maps, const CatalogFilter &filter)
{
    std::vector<MapInfo> shown;
    for (const MapInfo &m : maps)
        if (filter.accepts(m))
            shown.push_back(m);
    return shown;
}

std::optional<int> catalogSortModeFromName(const QString &name)
{
    // Each name's position in the array is its CatalogSortMode value, so the order must match the
    // enum.
    static const char *const kNames[] = {"name", "image-size", "tiles-size", "dimensions", "distance"};
    for (int i = 0; i < 5; ++i)
        if (name == QLatin1String(kNames[i]))
            return i;
    return std::nullopt;
}

} // namespace velm

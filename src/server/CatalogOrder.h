#pragma once
// How a list of catalogue maps is ordered and filtered: the user's own maps first,
// then by the chosen sort key (reversed when descending); a filter of words where a
// word beginning with "~" must not match.

#include "server/MapInfo.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace velm {

enum CatalogSortMode : int {
    CatalogSortName = 0,
    CatalogSortImageSize = 1,
    CatalogSortTilesSize = 2,
    CatalogSortDimensions = 3,
    CatalogSortDistance = 4,
};

struct CatalogOrder {
    int mode = CatalogSortName;
    bool descending = false;
    QString currentUserId;       // maps whose creator this is come first
    double userLatitude = 0;     // the position of the distance sort, in degrees
    double userLongitude = 0;
};

// Ground distance in metres between two positions given in degrees, on a sphere of
// radius 6371000 m with the east-west difference scaled by the cosine of the mean
// latitude.
double catalogDistance(double lat1, double lon1, double lat2, double lon2);

// Whether `a` comes before `b`: own maps first, then the sort key in the direction.
bool catalogLess(const MapInfo &a, const MapInfo &b, const CatalogOrder &order);

// Sorts `maps` in place (stable, so equal maps keep their catalogue order).
void sortCatalog(std::vector<MapInfo> &maps, const CatalogOrder &order);

// The words of a filter text: split at commas and blanks, lower case.
struct CatalogFilter {
    QStringList words;   // must all match
    QStringList negated; // must not match (written with a leading "~")

    static CatalogFilter parse(const QString &text);
    bool isEmpty() const { return words.isEmpty() && negated.isEmpty(); }
    bool accepts(const MapInfo &map) const;
};

// The maps that pass `filter`, in their order.
std::vector<MapInfo> filterCatalog(const std::vector<MapInfo> &maps, const CatalogFilter &filter);

// Parses a sort name as the command line spells it ("name", "image-size",
// "tiles-size", "dimensions", "distance").
std::optional<int> catalogSortModeFromName(const QString &name);

} // namespace velm

#pragma once

#include "model/GeoTypes.h"

namespace velm {

// The persistent fields of a tie point, as written to and read from a document.
struct TiePointFields {
    double x = 0;
    double y = 0;
    double lat = 0;
    double lon = 0;
    double weight = 1.0;
    int use = 1;
    double acc = 0;
    int userid = 0;
    int local = 1;
};

// One calibration point: a picture position paired with a geographic position.
struct TiePoint {
    double x = 0;
    double y = 0;
    double lat = 0;
    double lon = 0;
    double weight = 1.0;
    int use = 1;
    double acc = 0;
    int userid = 0;
    int local = 1;
    int index = 0;
    double error = 0;
    int selected = 0;
    // The persistent fields as read from the document file; a point created in this
    // program keeps the defaults and therefore always counts as changed.
    TiePointFields asLoaded;

    GeoPoint geo() const { return {lat, lon}; }
    PicturePoint picture() const { return {x, y}; }
    bool enabled() const { return use != 0; }

    // Position and enabled state as loaded; weight, accuracy and owner do not count.
    bool isUnchanged() const
    {
        return x == asLoaded.x && y == asLoaded.y && lat == asLoaded.lat &&
               lon == asLoaded.lon && use == asLoaded.use;
    }
};

} // namespace velm

#pragma once
// The pictures of places on the picture view: the three place marks (a place of the
// service, a place added by a user, a place of another source), each place's own icon
// as downloaded from the service, and the program's small mark for places without one.

#include "overlays/places/Place.h"

#include <QImage>
#include <QString>

#include <map>

namespace velm {

class PlaceIcons {
public:
    static constexpr int kMarkSize = 24;  // at 96 DPI
    static constexpr int kSmallSize = 16; // the place's own icon in its balloon

    void setScale(double scale, double ratio);
    // The mark of a place: 349 for the service's places, 351 for those of users,
    // 348 for other sources.
    const QImage &mark(const Place &place);
    // The place's own icon picture, or the program's mark when it has none.
    const QImage &ownIcon(const Place &place);

private:
    QImage drawMark(int kind) const;
    QImage small(const QImage &source) const;

    double m_scale = 1.0;
    double m_ratio = 1.0;
    std::map<int, QImage> m_marks;
    std::map<QString, QImage> m_own; // by icon file
    QImage m_fallback;
};

} // namespace velm

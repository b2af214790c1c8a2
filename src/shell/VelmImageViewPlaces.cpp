// The picture view's places: their marks at the zooms their searches suit, the hovered
// place's balloon with its link, the search for places around the visible part after
// every paint, clicking a place for its details, and adding and deleting places of the
// user.

#include "shell/VelmImageView.h"

#include "overlays/places/DocumentPlaces.h"
#include "overlays/places/PlacesService.h"
#include "overlays/places/UserPlaces.h"
#include "platform/DisplaySettings.h"
#include "shell/Balloon.h"
#include "shell/TaskProgressDialog.h"
#include "shell/PlaceActions.h"
#include "shell/WebAddress.h"

#include <QApplication>
#include <QPainter>
#include <QUrl>

#include <cmath>

namespace velm {

namespace {

// The area around the view's centre for which places are asked, at 96 DPI.
constexpr int kFrameWidth = 320;
constexpr int kFrameHeight = 480;
// Half the side of a place's clickable square, at 96 DPI.
constexpr int kPlaceHitHalf = 6;

// The address a place's title links to: its own web site, else its page at the service.
QString webAddress(const Place &place)
{
    return QString::fromStdString(place.website.empty() ? place.url : place.website);
}

QString balloonDetail(const Place &place)
{
    QString text = QString::fromStdString(place.address);
    if (!place.phone.empty())
        text += (text.isEmpty() ? "" : ", ") + QString::fromStdString(place.phone);
    if (!place.rating.empty())
        text += "\nRating: " + QString::fromStdString(place.rating);
    return text;
}

} // namespace

UserPrompt &CVelmImageView::prompt()
{
    if (m_prompt)
        return *m_prompt;
    if (!m_ownPrompt)
        m_ownPrompt = std::make_unique<MessageBoxPrompt>(this);
    return *m_ownPrompt;
}

double CVelmImageView::placeMetresAtZoom() const
{
    const double scale = effectiveScale();
    return scale > 0 ? m_doc.metresPerPixel() * 160 / scale : 0;
}

bool CVelmImageView::showsPlaceAtThisZoom(const Place &place) const
{
    // A place found by a wide search is shown only when zoomed out enough for it.
    const double m = placeMetresAtZoom();
    const double d = std::trunc(m) > 99 ? m : 100;
    return place.radiusClass >= int(std::trunc(std::log2(d)));
}

void CVelmImageView::paintPlacesFrame(QPainter &p)
{
    const double s = dpiScale();
    const QSizeF size(kFrameWidth * s, kFrameHeight * s);
    const QPointF centre = QRectF(QPointF(0, 0), QSizeF(clientSize())).center();
    p.save();
    QPen pen(Qt::black, 1, Qt::DotLine);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size));
    p.restore();
}

void CVelmImageView::paintPlaces(QPainter &p, const QRect &area)
{
    const double s = dpiScale();
    m_placeIcons.setScale(s, devicePixelRatioF());
    const int half = int(std::lround(kPlaceHitHalf * s));
    const double markHalf = PlaceIcons::kMarkSize * s / 2;
    const QRect reach = area.adjusted(-int(markHalf) - 1, -int(markHalf) - 1, int(markHalf) + 1, int(markHalf) + 1);
    for (const auto &entry : m_doc.places().places()) {
        Place &place = *entry.second;
        bool inside = false;
        const PicturePoint at = m_doc.GeoToPictureInside(GeoPoint{place.lat, place.lon}, &inside);
        const bool hovered = entry.second == m_hoveredPlace;
        if (!inside || (!hovered && !showsPlaceAtThisZoom(place))) {
            place.hitRect = QRect();
            continue;
        }
        const QPoint client = clientFromStored(at);
        place.hitRect = QRect(client + scrollPosition() - QPoint(half, half), QSize(2 * half + 1, 2 * half + 1));
        if (hovered || !reach.contains(client))
            continue;
        p.drawImage(QPointF(client.x() - markHalf, client.y() - markHalf), m_placeIcons.mark(place));
    }
}

void CVelmImageView::paintHoveredPlace(QPainter &p)
{
    m_balloonTitle = QRect();
    if (!m_hoveredPlace)
        return;
    // A place that left the document (deleted elsewhere) is no longer shown.
    const PlaceMap &places = m_doc.places().places();
    if (auto it = places.find(m_hoveredPlace->placeId); it == places.end() || it->second != m_hoveredPlace) {
        m_hoveredPlace.reset();
        return;
    }
    if (m_hoveredPlace->hitRect.isNull())
        return;
    const Place &place = *m_hoveredPlace;
    const double markHalf = PlaceIcons::kMarkSize * dpiScale() / 2;
    const QPoint client = m_hoveredPlace->hitRect.center() - scrollPosition();
    p.drawImage(QPointF(client.x() - markHalf, client.y() - markHalf), m_placeIcons.mark(place));
    BalloonContent balloon;
    balloon.title = QString::fromStdString(place.name);
    balloon.detail = balloonDetail(place);
    balloon.icon = m_placeIcons.ownIcon(place);
    // Blue when the title links to the place's page.
    balloon.titleColour = webAddress(place).isEmpty() ? palette().color(QPalette::ToolTipText) : QColor(Qt::blue);
    const QRect title = paintBalloon(p, balloon, QPoint(client.x(), int(client.y() - markHalf)), clientSize(),
                                     dpiScale(), palette());
    m_balloonTitle = title.translated(scrollPosition());
}

void CVelmImageView::requestPlaces()
{
    if (!displaySettings().showPlaces || geometry().isEmpty() || effectiveScale() <= 0)
        return;
    // Places are asked for around the centre of the frame drawn in the view.
    const QPoint centre = QRect(QPoint(0, 0), clientSize()).center();
    const GeoPoint geo = m_doc.PictureToGeo(storedFromClient(centre));
    const double m = placeMetresAtZoom();
    const double d = std::trunc(m) > 49 ? m : 50;
    m_doc.RequestPlaces(geo.lon, geo.lat, long(d));
}

PlacePtr CVelmImageView::hitTestPlace(QPoint client) const
{
    if (!displaySettings().showPlaces)
        return nullptr;
    const QPoint scrolled = client + scrollPosition();
    for (const auto &entry : m_doc.places().places())
        if (entry.second->hitRect.contains(scrolled))
            return entry.second;
    return nullptr;
}

bool CVelmImageView::hitTestPlaceLink(QPoint client) const
{
    return displaySettings().showPlaces && m_hoveredPlace && !webAddress(*m_hoveredPlace).isEmpty() &&
           m_balloonTitle.contains(client + scrollPosition());
}

void CVelmImageView::clickPlaces(QPoint client)
{
    if (hitTestPlaceLink(client)) {
        openWebAddress(QUrl(webAddress(*m_hoveredPlace)));
        return;
    }
    const PlacePtr hit = hitTestPlace(client);
    if (hit && hit != m_hoveredPlace) {
        m_hoveredPlace = hit;
        if (!hit->detailsLoaded) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            std::string error;
            const bool loaded = LoadDetails(*hit, error);
            QApplication::restoreOverrideCursor();
            if (!loaded)
                prompt().warn(error);
        }
    } else if (!hit) {
        const QPoint moved = client + scrollPosition() - m_pressScrolled;
        if (moved.x() * moved.x() + moved.y() * moved.y() < 144)
            m_hoveredPlace.reset();
    }
    viewport()->update();
}

void CVelmImageView::NewPlaceAt(QPoint client)
{
    const PicturePoint stored = storedFromClient(client);
    const PlaceEditor editor = m_placeEditor ? m_placeEditor : [this](Place &place) { return editPlaceInDialog(place, this); };
    newPlaceHere(m_doc, stored, m_doc.PictureToGeo(stored), prompt(), editor);
    viewport()->update();
}

void CVelmImageView::DeletePlaceOfUser(const PlacePtr &place)
{
    std::string error;
    if (!deleteUserPlace(m_doc, place, error)) {
        prompt().warn(error);
        return;
    }
    if (m_hoveredPlace == place)
        m_hoveredPlace.reset();
    viewport()->update();
}

} // namespace velm

// The picture view's places: their marks at the zooms their searches suit, the hovered
// place's balloon with its link, the search for places around the visible part after
// every paint, clicking a place for its details, and adding and deleting places of the
// user.

#include "shell/VelmImageView.h"

#include "overlays/places/DocumentPlaces.h"
#include "overlays/places/PlacesService.h"
#include "overlays/places/UserPlaces.h"
#include "platform/DisplaySettings.h"
#include "shell/TaskProgressDialog.h"
#include "shell/PlaceActions.h"

#include <QApplication>
#include <QDesktopServices>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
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
    paintBalloon(p, place, QPoint(client.x(), int(client.y() - markHalf)));
}

void CVelmImageView::paintBalloon(QPainter &p, const Place &place, QPoint tip)
{
    const double s = dpiScale();
    const int pad = int(std::lround(6 * s));
    const int iconSide = int(std::lround(PlaceIcons::kSmallSize * s));
    const int pointer = int(std::lround(10 * s));
    const int maxWidth = std::max(int(80 * s), clientSize().width() / 3);

    QFont titleFont("Arial");
    titleFont.setBold(true);
    const QFont detailFont("Arial");
    const QFontMetrics titleMetrics(titleFont), detailMetrics(detailFont);
    const QString title = QString::fromStdString(place.name);
    const QString detail = balloonDetail(place);
    const int titleWidth = maxWidth - 2 * pad - iconSide - pad / 2;
    const QRect titleBox = titleMetrics.boundingRect(QRect(0, 0, titleWidth, 10000), Qt::TextWordWrap, title);
    const QRect detailBox = detail.isEmpty()
        ? QRect()
        : detailMetrics.boundingRect(QRect(0, 0, maxWidth - 2 * pad, 10000), Qt::TextWordWrap, detail);
    const int width = std::min(maxWidth, std::max(titleBox.width() + iconSide + pad / 2, detailBox.width()) + 2 * pad);
    const int titleHeight = std::max(titleBox.height(), iconSide);
    const int height = 2 * pad + titleHeight + (detail.isEmpty() ? 0 : pad / 2 + detailBox.height());

    // Above the mark, shifted away from the centre of the view, kept inside it.
    int left = tip.x() - width / 2;
    left += tip.x() < clientSize().width() / 2 ? -width / 8 : width / 8;
    left = std::clamp(left, 0, std::max(0, clientSize().width() - width));
    const QRect box(left, tip.y() - pointer - height, width, height);

    QPainterPath outline;
    outline.addRoundedRect(QRectF(box), 6 * s, 6 * s);
    const double baseX = std::clamp(double(tip.x()), box.left() + 8 * s, box.right() - 16 * s);
    QPainterPath arrow;
    arrow.moveTo(baseX, box.bottom() - 1);
    arrow.lineTo(baseX + 8 * s, box.bottom() - 1);
    arrow.lineTo(tip.x(), tip.y());
    arrow.closeSubpath();
    outline = outline.united(arrow);
    p.save();
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(palette().color(QPalette::ToolTipBase));
    p.drawPath(outline);

    const QRect iconRect(box.left() + pad, box.top() + pad, iconSide, iconSide);
    p.drawImage(iconRect, m_placeIcons.ownIcon(place));
    const QRect titleRect(iconRect.right() + 1 + pad / 2, box.top() + pad, titleWidth, titleHeight);
    p.setFont(titleFont);
    p.setPen(webAddress(place).isEmpty() ? palette().color(QPalette::ToolTipText) : QColor(Qt::blue));
    p.drawText(titleRect, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter, title);
    m_balloonTitle = titleRect.translated(scrollPosition());
    if (!detail.isEmpty()) {
        p.setFont(detailFont);
        p.setPen(palette().color(QPalette::ToolTipText));
        p.drawText(QRect(box.left() + pad, titleRect.bottom() + 1 + pad / 2, box.width() - 2 * pad, detailBox.height()),
                   Qt::TextWordWrap | Qt::AlignLeft, detail);
    }
    p.restore();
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
        const QUrl url(webAddress(*m_hoveredPlace));
        if (url.scheme() == "http" || url.scheme() == "https")
            QDesktopServices::openUrl(url);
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

/*
 * Paints the document's picture turned upright and fitted inside the pane with a 4-pixel margin,
 * then marks each tie point on it, or shows a centred hint when there is no picture. The fitted
 * and turned pixels are kept in m_scaled and made again only when its size no longer equals the
 * target rectangle times the device pixel ratio. documentChanged and resizeEvent empty m_scaled to
 * force that. firstPainted is emitted once, after the first paint of either kind.
 */
#include "shell/PicturePane.h"

#include "model/VelmDoc.h"
#include "model/VelmPicture.h"

#include <QPainter>
#include <QPaintEvent>

namespace velm {

PicturePane::PicturePane(const CVelmDoc &doc, QWidget *parent)
    : QWidget(parent), m_doc(doc)
{
    // Auto-fill with a white window colour keeps the margins around the picture, and the ground of
    // the hint, white whatever the style's colour is.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    setMinimumSize(200, 150);
}

void PicturePane::documentChanged()
{
    m_scaled = QImage();
    update();
}

void PicturePane::resizeEvent(QResizeEvent *)
{
    // Qt repaints a resized widget by itself, so only the cache is emptied here; the next
    // paintEvent rescales.
    m_scaled = QImage();
}

QRect PicturePane::pictureRect() const
{
    const VelmPicture *picture = m_doc.picture();
    if (!picture)
        return {};
    const QSize upright = picture->uprightSize();
    // Example: a 2000×1000 upright picture in a 408×308 pane fits 400×200 inside 400×300 and is
    // placed at (4, 54).
    const QSize fitted = upright.scaled(size() - QSize(8, 8), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

void PicturePane::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const VelmPicture *picture = m_doc.picture();
    if (picture && !picture->isNull()) {
        const QRect target = pictureRect();
        if (m_scaled.size() != target.size() * devicePixelRatioF()) {
            // Scale the stored pixels first, then turn the small result upright.
            const int o = picture->orientation();
            // Orientations 5 to 8 swap the axes: for a 400×300 target the stored pixels are scaled
            // to 300×400, so that turning them gives 400×300.
            const QSize stored = (o >= 5 && o <= 8) ? target.size().transposed() : target.size();
            m_scaled = turnUpright(picture->image().scaled(stored * devicePixelRatioF(), Qt::IgnoreAspectRatio,
                                                           Qt::SmoothTransformation),
                                   o);
            m_scaled.setDevicePixelRatio(devicePixelRatioF());
        }
        painter.drawImage(target.topLeft(), m_scaled);

        // Tie points: enabled red, disabled grey, with their numbers.
        const QSize storedSize(picture->width(), picture->height());
        const QSize upright = picture->uprightSize();
        // sx and sy map upright picture pixels to pane pixels; each point is held in the stored
        // picture's axes, so it is turned upright first.
        const double sx = double(target.width()) / upright.width();
        const double sy = double(target.height()) / upright.height();
        painter.setRenderHint(QPainter::Antialiasing);
        QFont font = painter.font();
        font.setBold(true);
        painter.setFont(font);
        const TiePointSet &points = m_doc.points();
        for (size_t i = 0; i < points.size(); ++i) {
            const TiePoint &p = points[i];
            const QPoint up = uprightFromStored(QPoint(int(p.x), int(p.y)), picture->orientation(), storedSize);
            const QPointF at(target.left() + up.x() * sx, target.top() + up.y() * sy);
            const QColor colour = p.use ? QColor(220, 30, 30) : QColor(128, 128, 128);
            // The 3-pixel white outline sets the dot apart from the picture; the number is drawn
            // up and right of the 6-pixel radius and counts from 1.
            painter.setPen(QPen(Qt::white, 3));
            painter.setBrush(colour);
            painter.drawEllipse(at, 6, 6);
            painter.setPen(QPen(colour.darker(150)));
            painter.drawText(at + QPointF(9, -6), QString::number(p.index + 1));
        }
    } else {
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(rect(), Qt::AlignCenter, tr("Open a map or a picture (Ctrl+O)"));
    }
    // m_painted makes firstPainted a one-time signal for the pane's life.
    if (!m_painted) {
        m_painted = true;
        emit firstPainted();
    }
}

} // namespace velm

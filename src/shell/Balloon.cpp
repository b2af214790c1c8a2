/*
 * Paints a balloon above a point in a window. Its sizes come from the scale factor and from the
 * word-wrapped text metrics, and its box is placed and then clamped inside the window. The
 * outline, icon, title and detail are then drawn, with the palette's tooltip colours for the box
 * and the detail. The caller gets the title's rectangle back.
 */
#include "shell/Balloon.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace velm {

QRect paintBalloon(QPainter &p, const BalloonContent &content, QPoint tip, QSize client, double s,
                   const QPalette &palette)
{
    // Sizes are 96-DPI pixels times the scale; at s = 1.5 the padding is 9, the icon 24 and the
    // pointer 15.
    const int pad = int(std::lround(6 * s));
    const int iconSide = content.icon.isNull() ? 0 : int(std::lround(16 * s));
    const int iconGap = content.icon.isNull() ? 0 : pad / 2;
    const int pointer = int(std::lround(10 * s));
    // At most a third of the window wide.
    const int maxWidth = std::max(int(80 * s), client.width() / 3);

    QFont titleFont("Arial");
    titleFont.setBold(true);
    const QFont detailFont("Arial");
    const QFontMetrics titleMetrics(titleFont), detailMetrics(detailFont);
    const int titleWidth = maxWidth - 2 * pad - iconSide - iconGap;
    const QRect titleBox = titleMetrics.boundingRect(QRect(0, 0, titleWidth, 10000), Qt::TextWordWrap, content.title);
    const QRect detailBox = content.detail.isEmpty()
        ? QRect()
        : detailMetrics.boundingRect(QRect(0, 0, maxWidth - 2 * pad, 10000), Qt::TextWordWrap, content.detail);
    const int width =
        std::min(maxWidth, std::max(titleBox.width() + iconSide + iconGap, detailBox.width()) + 2 * pad);
    const int titleHeight = std::max(titleBox.height(), iconSide);
    const int height = 2 * pad + titleHeight + (content.detail.isEmpty() ? 0 : pad / 2 + detailBox.height());

    // Above the mark, shifted by an eighth of its width away from the centre of the
    // window, then moved back inside it.
    int left = tip.x() - width / 2;
    left += tip.x() < client.width() / 2 ? -width / 8 : width / 8;
    // Example: a window 900 wide, a balloon 200 wide and the tip at x 100 give a left of 0,
    // shifted to -25 and then clamped to 0. The max keeps the clamp range valid when the balloon
    // is wider than the window.
    left = std::clamp(left, 0, std::max(0, client.width() - width));
    const QRect box(left, tip.y() - pointer - height, width, height);

    QPainterPath outline;
    outline.addRoundedRect(QRectF(box), 6 * s, 6 * s);
    // The arrow's base starts at the tip's x, held 8s in from the left edge and 16s from the
    // right; the outer max keeps the range valid in a narrow box.
    const double baseX = std::clamp(double(tip.x()), box.left() + 8 * s, std::max(box.left() + 8 * s, box.right() - 16 * s));
    QPainterPath arrow;
    arrow.moveTo(baseX, box.bottom() - 1);
    arrow.lineTo(baseX + 8 * s, box.bottom() - 1);
    arrow.lineTo(tip.x(), tip.y());
    arrow.closeSubpath();
    // One united path draws a single outline with no line between the box and the pointer.
    outline = outline.united(arrow);
    p.save();
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(palette.color(QPalette::ToolTipBase));
    p.drawPath(outline);

    if (!content.icon.isNull())
        p.drawImage(QRect(box.left() + pad, box.top() + pad, iconSide, iconSide), content.icon);
    const QRect titleRect(box.left() + pad + iconSide + iconGap, box.top() + pad, titleWidth, titleHeight);
    p.setFont(titleFont);
    p.setPen(content.titleColour);
    p.drawText(titleRect, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter, content.title);
    if (!content.detail.isEmpty()) {
        p.setFont(detailFont);
        p.setPen(palette.color(QPalette::ToolTipText));
        p.drawText(QRect(box.left() + pad, titleRect.bottom() + 1 + pad / 2, box.width() - 2 * pad, detailBox.height()),
                   Qt::TextWordWrap | Qt::AlignLeft, content.detail);
    }
    p.restore();
    return titleRect;
}

} // namespace velm

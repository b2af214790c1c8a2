// The picture view's pistes and lifts: each way as a line through its nodes' picture
// positions, pistes in the colour of their difficulty, lifts dashed red, and the
// way's name written along its line.

#include "shell/VelmImageView.h"

#include "overlays/piste/PisteData.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace velm {

namespace {

const QColor kEasy(0x00, 0xA0, 0x00, 0x99);
const QColor kIntermediate(0x00, 0x00, 0xFF, 0x99);
const QColor kDifficult(0x00, 0x00, 0x00, 0xAA);
const QColor kLift(0xFF, 0x00, 0x00, 0xAA);
const QColor kNameHalo(0xFF, 0xFF, 0xFF, 0xC8);

QColor pisteColour(int difficulty)
{
    switch (difficulty) {
    case 0: return kEasy;
    case 1: return kIntermediate;
    case 2: return kDifficult;
    default: return QColor(); // no line
    }
}

// A polyline measured along its length.
class MeasuredLine {
public:
    explicit MeasuredLine(const QPolygonF &line) : m_line(line), m_start(size_t(line.size()), 0.0)
    {
        for (qsizetype i = 1; i < line.size(); ++i)
            m_start[size_t(i)] = m_start[size_t(i - 1)] + std::hypot(line[i].x() - line[i - 1].x(), line[i].y() - line[i - 1].y());
    }
    double length() const { return m_start.empty() ? 0 : m_start.back(); }
    // The point `distance` along the line (distances asked for must not decrease).
    QPointF at(double distance)
    {
        while (m_segment + 1 < m_line.size() && m_start[size_t(m_segment)] < distance)
            ++m_segment;
        const QPointF a = m_line[m_segment - 1], b = m_line[m_segment];
        const double piece = m_start[size_t(m_segment)] - m_start[size_t(m_segment - 1)];
        const double t = piece > 0 ? std::clamp((distance - m_start[size_t(m_segment - 1)]) / piece, 0.0, 1.0) : 0;
        return a + (b - a) * t;
    }

private:
    const QPolygonF &m_line;
    std::vector<double> m_start; // length of the line before each point
    qsizetype m_segment = 1;
};

// The names' font, its metrics and the outline of each letter standing `lift` pixels
// above the line, made once: names are written on every repaint, and mouse moves
// repaint the view. One set for the program, never destroyed, so that no font outlives
// the application's font cache at exit.
class NameGlyphs {
public:
    static NameGlyphs &shared()
    {
        static NameGlyphs *const glyphs = new NameGlyphs;
        return *glyphs;
    }

    const QFont &nameFont() const { return m_nameFont; }

    // Follows the font as `p` holds it for its device (its resolution can differ from
    // the screen's) and the lift; the outlines are made again when either changed.
    void prepare(const QPainter &p, double lift)
    {
        const int dpi = p.device() ? p.device()->logicalDpiY() : 0;
        if (m_ready && m_font == p.font() && m_dpi == dpi && m_lift == lift)
            return;
        m_font = p.font();
        m_dpi = dpi;
        m_lift = lift;
        m_metrics = QFontMetricsF(m_font);
        m_outlines.clear();
        m_ready = true;
    }

    const QFontMetricsF &metrics() const { return m_metrics; }

    const QPainterPath &outline(QChar c)
    {
        auto found = m_outlines.find(c);
        if (found == m_outlines.end()) {
            QPainterPath glyph;
            glyph.addText(0, -m_lift, m_font, QString(c));
            found = m_outlines.insert(c, glyph);
        }
        return *found;
    }

private:
    NameGlyphs() : m_nameFont("Arial") { m_nameFont.setPointSizeF(12); }

    QFont m_nameFont;
    bool m_ready = false;
    QFont m_font;
    int m_dpi = 0;
    double m_lift = 0;
    QFontMetricsF m_metrics{QFont()};
    QHash<QChar, QPainterPath> m_outlines;
};

// Writes `text` along the polyline, centred on it, one character after the other,
// each turned to the direction of the line under it (taken across the character's
// width, so that the many short pieces of a densified way do not shake the letters).
// The text stands on the line, `lift` pixels above it; a name longer than its line is
// not written.
void drawTextAlong(QPainter &p, const QPolygonF &line, const QString &text, const QColor &colour, double lift)
{
    if (line.size() < 2 || text.isEmpty())
        return;
    NameGlyphs &glyphCache = NameGlyphs::shared();
    glyphCache.prepare(p, lift);
    const QFontMetricsF &metrics = glyphCache.metrics();
    const double width = metrics.horizontalAdvance(text);
    MeasuredLine measured(line);
    if (measured.length() < width)
        return;
    QPainterPath glyphs;
    double at = (measured.length() - width) / 2;
    for (const QChar c : text) {
        const double advance = metrics.horizontalAdvance(c);
        const QPointF from = measured.at(at);
        const QPointF to = measured.at(at + advance);
        at += advance;
        if (c.isSpace())
            continue;
        const QPainterPath &glyph = glyphCache.outline(c);
        QTransform turn;
        turn.translate(from.x(), from.y());
        turn.rotate(std::atan2(to.y() - from.y(), to.x() - from.x()) * 180 / M_PI);
        glyphs.addPath(turn.map(glyph));
    }
    p.save();
    p.setPen(QPen(kNameHalo, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(glyphs);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(glyphs);
    p.restore();
}

} // namespace

void CVelmImageView::paintPistes(QPainter &p, const QRect &area)
{
    PisteData &pistes = m_doc.pistes();
    if (pistes.empty())
        return;
    // The positions follow the calibration; they are recomputed here when it changed.
    pistes.RefreshPicturePositions(m_doc);
    const double s = dpiScale();
    p.save();
    p.setFont(NameGlyphs::shared().nameFont());
    // A line's pen and its name reach this far beyond its points.
    const double margin = 24 * s;
    QPolygonF line;
    for (const auto &way : pistes.ways) {
        if (way->nodes.empty())
            continue;
        line.clear();
        line.reserve(qsizetype(way->nodes.size()));
        const bool reversed = PisteDrawnReversed(*way);
        for (size_t i = 0; i < way->nodes.size(); ++i) {
            const PisteNode *node = way->nodes[reversed ? way->nodes.size() - 1 - i : i];
            line << QPointF(clientFromStored(node->picture));
        }
        if (!line.boundingRect().adjusted(-margin, -margin, margin, margin).intersects(QRectF(area)))
            continue;
        QColor colour;
        if (way->kind == PisteKindLift) {
            colour = kLift;
            QPen pen(colour, 3 * s, Qt::DashLine, Qt::FlatCap, Qt::RoundJoin);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            p.drawPolyline(line);
            // Round anchors mark the stations at both ends.
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            const double r = 3 * s;
            p.drawEllipse(line.first(), r, r);
            p.drawEllipse(line.last(), r, r);
        } else {
            colour = pisteColour(way->difficulty);
            if (colour.isValid()) {
                p.setPen(QPen(colour, 4 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                p.setBrush(Qt::NoBrush);
                p.drawPolyline(line);
            }
        }
        const QColor text = colour.isValid() ? QColor(colour.red(), colour.green(), colour.blue()) : QColor(Qt::black);
        drawTextAlong(p, line, QString::fromStdString(way->name), text, 4 * s);
    }
    p.restore();
}

} // namespace velm

#include "shell/TrackLayer.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace velm {

namespace {

std::uint64_t tileKey(int tx, int ty)
{
    return (std::uint64_t(std::uint32_t(tx)) << 32) | std::uint32_t(ty);
}

int floorDiv(int a, int b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Segments longer than this (in device pixels) are stamped in parts, so that a long
// diagonal does not visit the whole square around it.
constexpr double kLongestStamp = 16;

inline std::uint32_t mul255(std::uint32_t a, std::uint32_t b)
{
    const std::uint32_t t = a * b + 128;
    return (t + (t >> 8)) >> 8;
}

} // namespace

void stampSegment(std::uint8_t *mask, int side, double ax, double ay, double bx, double by, double halfWidth)
{
    // Coverage falls from 1 to 0 across the pixel at the pen's edge: full inside
    // halfWidth − ½, none beyond halfWidth + ½.
    const float r = float(halfWidth + 0.5);
    const float inner = float(halfWidth - 0.5);
    const float r2 = r * r;
    const float inner2 = inner > 0 ? inner * inner : -1.f;
    const int x0 = std::max(0, int(std::floor(std::min(ax, bx) - r)));
    const int x1 = std::min(side - 1, int(std::ceil(std::max(ax, bx) + r)));
    const int y0 = std::max(0, int(std::floor(std::min(ay, by) - r)));
    const int y1 = std::min(side - 1, int(std::ceil(std::max(ay, by) + r)));
    if (x0 > x1 || y0 > y1)
        return;
    const float fax = float(ax), fay = float(ay);
    const float dx = float(bx - ax), dy = float(by - ay);
    const float len2 = dx * dx + dy * dy;
    const float inv = len2 > 0 ? 1.f / len2 : 0.f;
    for (int j = y0; j <= y1; ++j) {
        const float py = float(j) + 0.5f - fay;
        std::uint8_t *row = mask + size_t(j) * size_t(side);
        for (int i = x0; i <= x1; ++i) {
            const float px = float(i) + 0.5f - fax;
            const float t = std::clamp((px * dx + py * dy) * inv, 0.f, 1.f);
            const float ex = px - t * dx, ey = py - t * dy;
            const float d2 = ex * ex + ey * ey;
            if (d2 >= r2)
                continue;
            const std::uint8_t c =
                d2 <= inner2 ? 255 : std::uint8_t(std::min(1.f, r - std::sqrt(d2)) * 255.f + 0.5f);
            if (c > row[i])
                row[i] = c;
        }
    }
}

void TrackLayer::addRun(int track, QPolygon &run, bool keepLast)
{
    if (run.size() > 1) {
        const QPoint last = run.back();
        m_pieces.push_back({track, run.boundingRect(), run});
        run.clear();
        if (keepLast)
            run << last;
    } else {
        run.clear();
    }
}

void TrackLayer::clear()
{
    m_pieces.clear();
    dropTiles();
}

void TrackLayer::dropTiles()
{
    m_tiles.clear();
    m_tilesStroked = 0;
}

void TrackLayer::setStates(std::vector<std::uint8_t> states)
{
    if (states == m_states)
        return;
    m_states = std::move(states);
    dropTiles();
}

void TrackLayer::setPens(const Pens &pens, double ratio)
{
    if (pens == m_pens && ratio == m_ratio)
        return;
    m_pens = pens;
    m_ratio = ratio;
    dropTiles();
}

void TrackLayer::paint(QPainter &p, const QRect &area, QPoint scroll)
{
    if (m_pieces.empty() || area.isEmpty())
        return;
    ++m_clock;
    // The repainted area in device pixels of the scrolled picture.
    const QRect scrolled = area.translated(scroll);
    const int left = int(std::floor(scrolled.left() * m_ratio));
    const int top = int(std::floor(scrolled.top() * m_ratio));
    const int right = int(std::ceil((scrolled.right() + 1) * m_ratio)) - 1;
    const int bottom = int(std::ceil((scrolled.bottom() + 1) * m_ratio)) - 1;
    const QRect device(QPoint(left, top), QPoint(right, bottom));
    size_t needed = 0;
    for (int ty = floorDiv(top, kTileSize); ty <= floorDiv(bottom, kTileSize); ++ty)
        for (int tx = floorDiv(left, kTileSize); tx <= floorDiv(right, kTileSize); ++tx) {
            ++needed;
            const Tile &t = tile(tx, ty);
            if (t.image.isNull())
                continue;
            // Only the part of the tile inside the repainted area is laid over it.
            const QRect whole(tx * kTileSize, ty * kTileSize, kTileSize, kTileSize);
            const QRect part = whole & device;
            const QRectF target(QPointF(part.topLeft()) / m_ratio - QPointF(scroll), QSizeF(part.size()) / m_ratio);
            p.drawImage(target, t.image, QRectF(part.translated(-whole.topLeft())));
        }
    // Tiles far from the window go first when too many are kept.
    const size_t keep = std::max(kMaxTiles, 2 * needed);
    if (m_tiles.size() > keep) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> byAge;
        byAge.reserve(m_tiles.size());
        for (const auto &[key, t] : m_tiles)
            byAge.emplace_back(t.used, key);
        std::sort(byAge.begin(), byAge.end());
        for (size_t i = 0; i < byAge.size() - keep && byAge[i].first != m_clock; ++i)
            m_tiles.erase(byAge[i].second);
    }
}

const TrackLayer::Tile &TrackLayer::tile(int tx, int ty)
{
    auto [it, added] = m_tiles.try_emplace(tileKey(tx, ty));
    if (added)
        strokeTile(tx, ty, it->second);
    it->second.used = m_clock;
    return it->second;
}

void TrackLayer::strokeTile(int tx, int ty, Tile &tile)
{
    ++m_tilesStroked;
    const int side = kTileSize;
    const double halfWidth = m_pens.width * m_ratio / 2;
    const double ox = double(tx) * side, oy = double(ty) * side;
    // The tile in scrolled logical coordinates, widened by the pen.
    const double reach = m_pens.width / 2 + 1;
    const QRectF logical(QPointF(ox, oy) / m_ratio, QSizeF(side, side) / m_ratio);
    const QRectF wanted = logical.adjusted(-reach, -reach, reach, reach);
    m_under.assign(size_t(side) * side, 0);
    m_over.assign(size_t(side) * side, 0);
    bool anyUnder = false, anyOver = false;
    const double lo = -halfWidth - 1, hi = side + halfWidth + 1;
    for (const Piece &piece : m_pieces) {
        const std::uint8_t state = size_t(piece.track) < m_states.size() ? m_states[size_t(piece.track)] : 0;
        if (state == 0)
            continue;
        const QRectF b(piece.bounds);
        if (b.right() + 1 < wanted.left() || b.left() > wanted.right() || b.bottom() + 1 < wanted.top() ||
            b.top() > wanted.bottom())
            continue;
        std::uint8_t *mask = state == 2 ? m_over.data() : m_under.data();
        bool &any = state == 2 ? anyOver : anyUnder;
        const QPoint *pts = piece.points.constData();
        for (qsizetype i = 1; i < piece.points.size(); ++i) {
            const double ax = pts[i - 1].x() * m_ratio - ox, ay = pts[i - 1].y() * m_ratio - oy;
            const double bx = pts[i].x() * m_ratio - ox, by = pts[i].y() * m_ratio - oy;
            if ((ax < lo && bx < lo) || (ax > hi && bx > hi) || (ay < lo && by < lo) || (ay > hi && by > hi))
                continue;
            any = true;
            const double length = std::hypot(bx - ax, by - ay);
            const int parts = length > kLongestStamp ? int(std::ceil(length / kLongestStamp)) : 1;
            for (int k = 0; k < parts; ++k) {
                const double t0 = double(k) / parts, t1 = double(k + 1) / parts;
                const double sx = ax + (bx - ax) * t0, sy = ay + (by - ay) * t0;
                const double ex = ax + (bx - ax) * t1, ey = ay + (by - ay) * t1;
                if ((sx < lo && ex < lo) || (sx > hi && ex > hi) || (sy < lo && ey < lo) || (sy > hi && ey > hi))
                    continue;
                stampSegment(mask, side, sx, sy, ex, ey, halfWidth);
            }
        }
    }
    if (!anyUnder && !anyOver) {
        tile.image = QImage();
        return;
    }
    // Selected lines over the unselected layer, premultiplied.
    const QColor &u = m_pens.unselected;
    const QColor &o = m_pens.selected;
    const std::uint32_t ua = std::uint32_t(u.alpha()), oa = std::uint32_t(o.alpha());
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    bool inked = false;
    for (int y = 0; y < side; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        const std::uint8_t *under = m_under.data() + size_t(y) * side;
        const std::uint8_t *over = m_over.data() + size_t(y) * side;
        for (int x = 0; x < side; ++x) {
            const std::uint32_t a1 = mul255(under[x], ua), a2 = mul255(over[x], oa);
            if ((a1 | a2) == 0) {
                line[x] = 0;
                continue;
            }
            inked = true;
            const std::uint32_t rest = 255 - a2;
            const std::uint32_t a = a2 + mul255(a1, rest);
            const std::uint32_t r = mul255(std::uint32_t(o.red()), a2) + mul255(mul255(std::uint32_t(u.red()), a1), rest);
            const std::uint32_t g =
                mul255(std::uint32_t(o.green()), a2) + mul255(mul255(std::uint32_t(u.green()), a1), rest);
            const std::uint32_t bl =
                mul255(std::uint32_t(o.blue()), a2) + mul255(mul255(std::uint32_t(u.blue()), a1), rest);
            line[x] = qRgba(int(std::min(r, a)), int(std::min(g, a)), int(std::min(bl, a)), int(a));
        }
    }
    tile.image = inked ? image : QImage();
}

} // namespace velm

#include "shell/TrackLayer.h"

#include <QPainter>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace velm {

namespace {

std::uint64_t tileKey(int tx, int ty)
{
    return (std::uint64_t(std::uint32_t(tx)) << 32) | std::uint32_t(ty);
}

// Segments longer than this (in device pixels) are stamped in parts, so that a long
// diagonal does not visit the whole square around it.
constexpr double kLongestStamp = 16;
// Segments whose ends lie at most this far apart on both axes take their coverage
// from a stamp made once per pen.
constexpr int kStampReach = 8;

// Bytes past the last row of a tile's coverage, so that a stamp can be laid on in
// whole blocks of 16 bytes.
constexpr size_t kMaskSlack = 16;

inline std::uint32_t mul255(std::uint32_t a, std::uint32_t b)
{
    const std::uint32_t t = a * b + 128;
    return (t + (t >> 8)) >> 8;
}

// The steps of device pixels that logical positions fall on: 1 when the pixel ratio
// is whole, 2 or 4 for ratios such as 1.5 or 1.25, 0 for any other ratio.
int deviceSteps(double ratio)
{
    for (const int q : {1, 2, 4}) {
        const double scaled = ratio * q;
        if (std::fabs(scaled - std::round(scaled)) < 1e-9)
            return q;
    }
    return 0;
}

long long floorDiv(long long a, long long b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

} // namespace

bool clipSegment(const QRectF &clip, QPointF &a, QPointF &b)
{
    // The segment is a + t (b − a) for t in 0 … 1; each edge of the rectangle cuts
    // off the part of t beyond it.
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    double t0 = 0, t1 = 1;
    const auto cut = [&](double p, double q) {
        // The part where p t ≤ q stays.
        if (p == 0)
            return q >= 0;
        const double t = q / p;
        if (p < 0) {
            if (t > t1)
                return false;
            t0 = std::max(t0, t);
        } else {
            if (t < t0)
                return false;
            t1 = std::min(t1, t);
        }
        return true;
    };
    if (!cut(-dx, a.x() - clip.left()) || !cut(dx, clip.right() - a.x()) || !cut(-dy, a.y() - clip.top()) ||
        !cut(dy, clip.bottom() - a.y()))
        return false;
    // An end inside stays exactly as it was.
    const QPointF from = a;
    if (t1 < 1)
        b = QPointF(from.x() + t1 * dx, from.y() + t1 * dy);
    if (t0 > 0)
        a = QPointF(from.x() + t0 * dx, from.y() + t0 * dy);
    return true;
}

void stampSegment(std::uint8_t *mask, int width, int height, double ax, double ay, double bx, double by,
                  double halfWidth)
{
    // Coverage falls from 1 to 0 across the pixel at the pen's edge: full inside
    // halfWidth − ½, none beyond halfWidth + ½.
    const float r = float(halfWidth + 0.5);
    const float inner = float(halfWidth - 0.5);
    const float r2 = r * r;
    const float inner2 = inner > 0 ? inner * inner : -1.f;
    const int x0 = std::max(0, int(std::floor(std::min(ax, bx) - r)));
    const int x1 = std::min(width - 1, int(std::ceil(std::max(ax, bx) + r)));
    const int y0 = std::max(0, int(std::floor(std::min(ay, by) - r)));
    const int y1 = std::min(height - 1, int(std::ceil(std::max(ay, by) + r)));
    if (x0 > x1 || y0 > y1)
        return;
    const float fax = float(ax), fay = float(ay);
    const float dx = float(bx - ax), dy = float(by - ay);
    const float len2 = dx * dx + dy * dy;
    const float inv = len2 > 0 ? 1.f / len2 : 0.f;
    for (int j = y0; j <= y1; ++j) {
        const float py = float(j) + 0.5f - fay;
        std::uint8_t *row = mask + size_t(j) * size_t(width);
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

// The coverage of every short segment between positions on the device grid of a
// pixel ratio, made the first time a segment needs it. A stamp depends only on where
// the segment starts within its pixel and how far its end lies, so a track of a
// million one-pixel steps is stroked from a handful of stamps. A stamp holds exactly
// what stampSegment would write. Tiles are stroked on several threads at once, so
// each stamp is made without locks and published once.
class TrackLayer::Stamps {
public:
    struct Stamp {
        int left = 0, top = 0; // of the box, from the pixel the segment starts in
        int width = 0, height = 0;
        int stride = 0; // the width rounded up to whole blocks of 16, padded with zeros
        std::vector<std::uint8_t> coverage;
    };

    Stamps(double halfWidth, double ratio)
        : m_halfWidth(halfWidth), m_steps(deviceSteps(ratio)), m_reach(kStampReach * std::max(m_steps, 1)),
          m_side(2 * m_reach + 1), m_slots(size_t(std::max(m_steps, 1) * std::max(m_steps, 1)) * m_side * m_side)
    {
    }
    ~Stamps()
    {
        for (auto &slot : m_slots)
            delete slot.load(std::memory_order_relaxed);
    }
    Stamps(const Stamps &) = delete;
    Stamps &operator=(const Stamps &) = delete;

    int steps() const { return m_steps; }

    // The stamp of a segment starting `phaseX`/steps, `phaseY`/steps into its pixel
    // and ending (dx, dy)/steps further; null when the segment is too long.
    const Stamp *find(int phaseX, int phaseY, long long dx, long long dy)
    {
        if (m_steps == 0 || dx < -m_reach || dx > m_reach || dy < -m_reach || dy > m_reach)
            return nullptr;
        const size_t index =
            ((size_t(phaseY) * size_t(m_steps) + size_t(phaseX)) * m_side + size_t(dy + m_reach)) * m_side +
            size_t(dx + m_reach);
        std::atomic<const Stamp *> &slot = m_slots[index];
        if (const Stamp *made = slot.load(std::memory_order_acquire))
            return made;
        const Stamp *mine = make(phaseX, phaseY, dx, dy);
        const Stamp *expected = nullptr;
        if (slot.compare_exchange_strong(expected, mine, std::memory_order_acq_rel))
            return mine;
        delete mine; // another thread made it first
        return expected;
    }

private:
    const Stamp *make(int phaseX, int phaseY, long long dx, long long dy) const
    {
        const double q = m_steps;
        const double ax = phaseX / q, ay = phaseY / q, bx = ax + double(dx) / q, by = ay + double(dy) / q;
        const double r = m_halfWidth + 0.5;
        auto *s = new Stamp;
        s->left = int(std::floor(std::min(ax, bx) - r));
        s->top = int(std::floor(std::min(ay, by) - r));
        s->width = int(std::ceil(std::max(ax, bx) + r)) - s->left + 1;
        s->height = int(std::ceil(std::max(ay, by) + r)) - s->top + 1;
        s->stride = (s->width + 15) / 16 * 16;
        s->coverage.assign(size_t(s->stride) * size_t(s->height), 0);
        // Moving the segment by whole pixels keeps every distance the same.
        stampSegment(s->coverage.data(), s->stride, s->height, ax - s->left, ay - s->top, bx - s->left,
                     by - s->top, m_halfWidth);
        return s;
    }

    double m_halfWidth;
    int m_steps;
    long long m_reach; // in steps
    size_t m_side;
    std::vector<std::atomic<const Stamp *>> m_slots;
};

// A tile being stroked: the coverage of its unselected and its selected lines.
struct TrackLayer::Stroke {
    int tx = 0, ty = 0;
    std::vector<std::uint8_t> under, over;
    bool anyUnder = false, anyOver = false;
    size_t share = 0; // the thread that strokes it
    QImage image;     // the finished tile
};

size_t TrackLayer::Lines::endPiece(int track, size_t end, bool goesOn)
{
    if (end - pieceBegin < 2) {
        // A lone point draws nothing and is dropped, unless it is the last point of
        // the piece before.
        if (!pieceGoesOn)
            end = pieceBegin;
        pieceBegin = end;
        pieceGoesOn = false;
        return end;
    }
    const QPoint *p = points.data();
    int left = p[pieceBegin].x(), right = left;
    int top = p[pieceBegin].y(), bottom = top;
    for (size_t i = pieceBegin + 1; i < end; ++i) {
        left = std::min(left, p[i].x());
        right = std::max(right, p[i].x());
        top = std::min(top, p[i].y());
        bottom = std::max(bottom, p[i].y());
    }
    pieces.push_back({track, QRect(QPoint(left, top), QPoint(right, bottom)), pieceBegin, end - pieceBegin});
    pieceBegin = goesOn ? end - 1 : end;
    pieceGoesOn = goesOn;
    return end;
}

void TrackLayer::takeLines()
{
    size_t pieces = 0;
    for (const Lines &part : m_lines)
        pieces += part.pieces.size();
    m_pieces.reserve(pieces);
    for (Lines &part : m_lines) {
        for (Piece piece : part.pieces) {
            piece.points = part.points.data() + piece.first;
            m_pieces.push_back(piece);
        }
        part.pieces = {};
    }
}

void TrackLayer::clear()
{
    m_lines.clear();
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
    m_stamps.reset();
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
    const int tx0 = int(floorDiv(left, kTileSize)), tx1 = int(floorDiv(right, kTileSize));
    const int ty0 = int(floorDiv(top, kTileSize)), ty1 = int(floorDiv(bottom, kTileSize));

    // The tiles not kept are stroked together.
    std::vector<Stroke> strokes;
    for (int ty = ty0; ty <= ty1; ++ty)
        for (int tx = tx0; tx <= tx1; ++tx)
            if (!m_tiles.count(tileKey(tx, ty))) {
                Stroke &stroke = strokes.emplace_back();
                stroke.tx = tx;
                stroke.ty = ty;
            }
    if (!strokes.empty()) {
        strokeTiles(strokes);
        for (Stroke &stroke : strokes) {
            ++m_tilesStroked;
            m_tiles[tileKey(stroke.tx, stroke.ty)].image = std::move(stroke.image);
        }
    }

    size_t needed = 0;
    for (int ty = ty0; ty <= ty1; ++ty)
        for (int tx = tx0; tx <= tx1; ++tx) {
            ++needed;
            Tile &t = m_tiles[tileKey(tx, ty)];
            t.used = m_clock;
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

void TrackLayer::strokeTiles(std::vector<Stroke> &strokes)
{
    if (!m_stamps)
        m_stamps = std::make_shared<Stamps>(m_pens.width * m_ratio / 2, m_ratio);
    bool under = false, over = false;
    for (const std::uint8_t state : m_states) {
        under = under || state == 1;
        over = over || state == 2;
    }
    if (!under && !over)
        return;
    // Each thread takes whole rows of tiles when there are enough of them (a piece of
    // a line mostly reaches one row, so the threads seldom look at the same
    // segments), or else every n-th tile, and strokes the segments that reach them.
    const size_t shares = sharesFor(strokes.size(), 4);
    int top = strokes.front().ty, bottom = top;
    for (const Stroke &stroke : strokes) {
        top = std::min(top, stroke.ty);
        bottom = std::max(bottom, stroke.ty);
    }
    const bool byRow = size_t(bottom - top + 1) >= shares;
    for (size_t i = 0; i < strokes.size(); ++i)
        strokes[i].share = (byRow ? size_t(strokes[i].ty - top) : i) % shares;
    runShares(shares, [&](size_t share) {
        const size_t area = size_t(kTileSize) * kTileSize + kMaskSlack;
        for (Stroke &stroke : strokes)
            if (stroke.share == share) {
                if (under)
                    stroke.under.assign(area, 0);
                if (over)
                    stroke.over.assign(area, 0);
            }
        strokeShare(strokes, share);
        for (Stroke &stroke : strokes)
            if (stroke.share == share)
                finishTile(stroke);
    });
}

void TrackLayer::strokeShare(std::vector<Stroke> &strokes, size_t share) const
{
    // The tiles of this share by place, over the rectangle of all tiles stroked.
    int gx0 = strokes.front().tx, gx1 = gx0, gy0 = strokes.front().ty, gy1 = gy0;
    for (const Stroke &s : strokes) {
        gx0 = std::min(gx0, s.tx);
        gx1 = std::max(gx1, s.tx);
        gy0 = std::min(gy0, s.ty);
        gy1 = std::max(gy1, s.ty);
    }
    const int columns = gx1 - gx0 + 1;
    std::vector<Stroke *> grid(size_t(columns) * size_t(gy1 - gy0 + 1), nullptr);
    for (Stroke &stroke : strokes)
        if (stroke.share == share)
            grid[size_t(stroke.ty - gy0) * size_t(columns) + size_t(stroke.tx - gx0)] = &stroke;

    Stamps &stamps = *m_stamps;
    const int side = kTileSize;
    const double ratio = m_ratio;
    const double halfWidth = m_pens.width * ratio / 2;
    const double reach = halfWidth + 1; // beyond it a segment inks nothing
    const int steps = stamps.steps();
    // On the device grid: a logical position times gridScale is a whole number of
    // steps, and a step is 1 >> shift pixels.
    const long long gridScale = std::llround(ratio * std::max(steps, 1));
    const int shift = steps == 4 ? 2 : steps == 2 ? 1 : 0;
    const long long reachPixels = (long long)std::ceil(reach);
    // Stamps one segment into a tile, given in device pixels.
    const auto applyStamp = [&](Stroke &stroke, bool selected, const Stamps::Stamp &stamp, long long cx,
                                long long cy) {
        std::uint8_t *mask = selected ? stroke.over.data() : stroke.under.data();
        (selected ? stroke.anyOver : stroke.anyUnder) = true;
        const long long left = cx + stamp.left - (long long)stroke.tx * side;
        const long long top = cy + stamp.top - (long long)stroke.ty * side;
        const int i0 = int(std::max(0LL, -left)), i1 = int(std::min<long long>(stamp.width, side - left));
        const int j0 = int(std::max(0LL, -top)), j1 = int(std::min<long long>(stamp.height, side - top));
#ifdef __SSE2__
        if (i0 == 0 && i1 == stamp.width) {
            // Whole blocks of 16: the zeros past the stamp's width leave the mask as it
            // was (the mask has room past its last row for that).
            for (int j = j0; j < j1; ++j) {
                const std::uint8_t *from = stamp.coverage.data() + size_t(j) * size_t(stamp.stride);
                std::uint8_t *row = mask + size_t(top + j) * size_t(side) + left;
                for (int k = 0; k < stamp.stride; k += 16) {
                    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + k));
                    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + k));
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(row + k), _mm_max_epu8(a, b));
                }
            }
            return;
        }
#endif
        for (int j = j0; j < j1; ++j) {
            const std::uint8_t *from = stamp.coverage.data() + size_t(j) * size_t(stamp.stride);
            std::uint8_t *row = mask + size_t(top + j) * size_t(side) + left;
            for (int k = i0; k < i1; ++k)
                row[k] = std::max(row[k], from[k]);
        }
    };
    const auto stampLong = [&](Stroke &stroke, bool selected, double ax, double ay, double bx, double by) {
        std::uint8_t *mask = selected ? stroke.over.data() : stroke.under.data();
        (selected ? stroke.anyOver : stroke.anyUnder) = true;
        const double ox = double(stroke.tx) * side, oy = double(stroke.ty) * side;
        double lax = ax - ox, lay = ay - oy, lbx = bx - ox, lby = by - oy;
        const double lo = -reach, hi = side + reach;
        double length = std::hypot(lbx - lax, lby - lay);
        if (length > 2 * side) {
            // A segment running far past the tile: only its part within reach of the
            // tile can ink it, so that part alone is cut into stamps.
            QPointF a(lax, lay), b(lbx, lby);
            if (!clipSegment(QRectF(QPointF(lo, lo), QPointF(hi, hi)), a, b))
                return;
            lax = a.x(), lay = a.y(), lbx = b.x(), lby = b.y();
            length = std::hypot(lbx - lax, lby - lay);
        }
        const int parts = length > kLongestStamp ? int(std::ceil(length / kLongestStamp)) : 1;
        for (int k = 0; k < parts; ++k) {
            const double t0 = double(k) / parts, t1 = double(k + 1) / parts;
            const double sx = lax + (lbx - lax) * t0, sy = lay + (lby - lay) * t0;
            const double ex = lax + (lbx - lax) * t1, ey = lay + (lby - lay) * t1;
            if ((sx < lo && ex < lo) || (sx > hi && ex > hi) || (sy < lo && ey < lo) || (sy > hi && ey > hi))
                continue;
            stampSegment(mask, side, side, sx, sy, ex, ey, halfWidth);
        }
    };
    const auto tileRange = [&](double lo, double hi, int first, int last, int *from, int *to) {
        *from = std::max(first, int(std::floor((lo - reach) / side)));
        *to = std::min(last, int(std::floor((hi + reach) / side)));
        return *from <= *to;
    };
    for (const Piece &piece : m_pieces) {
        const std::uint8_t state = size_t(piece.track) < m_states.size() ? m_states[size_t(piece.track)] : 0;
        if (state == 0)
            continue;
        int px0, px1, py0, py1;
        if (!tileRange(piece.bounds.left() * ratio, piece.bounds.right() * ratio, gx0, gx1, &px0, &px1) ||
            !tileRange(piece.bounds.top() * ratio, piece.bounds.bottom() * ratio, gy0, gy1, &py0, &py1))
            continue;
        bool mine = false;
        for (int ty = py0; ty <= py1 && !mine; ++ty)
            for (int tx = px0; tx <= px1 && !mine; ++tx)
                mine = grid[size_t(ty - gy0) * size_t(columns) + size_t(tx - gx0)] != nullptr;
        if (!mine)
            continue;
        const bool selected = state == 2;
        const QPoint *pts = piece.points;
        for (size_t i = 1; i < piece.count; ++i) {
            const QPoint a = pts[i - 1], b = pts[i];
            if (steps > 0) {
                // Positions in device grid steps: exact integers.
                const long long qax = a.x() * gridScale, qay = a.y() * gridScale;
                const long long qbx = b.x() * gridScale, qby = b.y() * gridScale;
                const long long cx = qax >> shift, cy = qay >> shift; // the pixel the segment starts in
                int sx0 = int(std::max<long long>(px0, ((std::min(qax, qbx) >> shift) - reachPixels) >> 8));
                int sx1 = int(std::min<long long>(px1, ((std::max(qax, qbx) >> shift) + reachPixels) >> 8));
                int sy0 = int(std::max<long long>(py0, ((std::min(qay, qby) >> shift) - reachPixels) >> 8));
                int sy1 = int(std::min<long long>(py1, ((std::max(qay, qby) >> shift) + reachPixels) >> 8));
                if (sx0 > sx1 || sy0 > sy1)
                    continue;
                const Stamps::Stamp *stamp = nullptr;
                for (int ty = sy0; ty <= sy1; ++ty)
                    for (int tx = sx0; tx <= sx1; ++tx) {
                        Stroke *stroke = grid[size_t(ty - gy0) * size_t(columns) + size_t(tx - gx0)];
                        if (!stroke)
                            continue;
                        if (!stamp)
                            stamp = stamps.find(int(qax - (cx << shift)), int(qay - (cy << shift)), qbx - qax,
                                                qby - qay);
                        if (stamp)
                            applyStamp(*stroke, selected, *stamp, cx, cy);
                        else
                            stampLong(*stroke, selected, double(qax) / steps, double(qay) / steps,
                                      double(qbx) / steps, double(qby) / steps);
                    }
                continue;
            }
            const double ax = a.x() * ratio, ay = a.y() * ratio, bx = b.x() * ratio, by = b.y() * ratio;
            int sx0, sx1, sy0, sy1;
            if (!tileRange(std::min(ax, bx), std::max(ax, bx), px0, px1, &sx0, &sx1) ||
                !tileRange(std::min(ay, by), std::max(ay, by), py0, py1, &sy0, &sy1))
                continue;
            for (int ty = sy0; ty <= sy1; ++ty)
                for (int tx = sx0; tx <= sx1; ++tx)
                    if (Stroke *stroke = grid[size_t(ty - gy0) * size_t(columns) + size_t(tx - gx0)])
                        stampLong(*stroke, selected, ax, ay, bx, by);
        }
    }
}

void TrackLayer::finishTile(Stroke &stroke) const
{
    if (!stroke.anyUnder && !stroke.anyOver)
        return;
    // Selected lines over the unselected layer, premultiplied.
    const std::uint32_t ua = std::uint32_t(m_pens.unselected.alpha()), oa = std::uint32_t(m_pens.selected.alpha());
    const std::uint32_t ur = std::uint32_t(m_pens.unselected.red()), ug = std::uint32_t(m_pens.unselected.green()),
                        ub = std::uint32_t(m_pens.unselected.blue());
    const std::uint32_t orr = std::uint32_t(m_pens.selected.red()), og = std::uint32_t(m_pens.selected.green()),
                        ob = std::uint32_t(m_pens.selected.blue());
    const auto blend = [&](std::uint32_t under, std::uint32_t over) -> QRgb {
        const std::uint32_t a1 = mul255(under, ua), a2 = mul255(over, oa);
        const std::uint32_t rest = 255 - a2;
        const std::uint32_t a = a2 + mul255(a1, rest);
        const std::uint32_t r = mul255(orr, a2) + mul255(mul255(ur, a1), rest);
        const std::uint32_t g = mul255(og, a2) + mul255(mul255(ug, a1), rest);
        const std::uint32_t b = mul255(ob, a2) + mul255(mul255(ub, a1), rest);
        return qRgba(int(std::min(r, a)), int(std::min(g, a)), int(std::min(b, a)), int(a));
    };
    // Where only one layer covers a pixel its colour depends on that coverage alone.
    QRgb underOnly[256], overOnly[256];
    for (std::uint32_t c = 0; c < 256; ++c) {
        underOnly[c] = blend(c, 0);
        overOnly[c] = blend(0, c);
    }
    const int side = kTileSize;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(0);
    bool inked = false;
    // Blocks of 16 pixels that no line reaches stay clear: most of a tile, mostly.
    constexpr int kBlock = 16;
    static_assert(kTileSize % kBlock == 0);
    for (int y = 0; y < side; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        const std::uint8_t *under = stroke.anyUnder ? stroke.under.data() + size_t(y) * side : nullptr;
        const std::uint8_t *over = stroke.anyOver ? stroke.over.data() + size_t(y) * side : nullptr;
        for (int x0 = 0; x0 < side; x0 += kBlock) {
            std::uint64_t any = 0;
            for (int x = x0; x < x0 + kBlock; x += 8) {
                std::uint64_t u = 0, o = 0;
                if (under)
                    std::memcpy(&u, under + x, 8);
                if (over)
                    std::memcpy(&o, over + x, 8);
                any |= u | o;
            }
            if (!any)
                continue;
            for (int x = x0; x < x0 + kBlock; ++x) {
                const std::uint32_t u = under ? under[x] : 0, o = over ? over[x] : 0;
                line[x] = !o ? underOnly[u] : !u ? overOnly[o] : blend(u, o);
            }
            inked = true;
        }
    }
    if (inked)
        stroke.image = std::move(image);
    stroke.under = {};
    stroke.over = {};
}

} // namespace velm

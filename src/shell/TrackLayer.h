#pragma once
// The picture view's track lines as a layer of tiles. The lines are built once per
// set of picture positions, zoom and picture placement, as runs of screen positions;
// each 256 × 256 tile of the scrolled picture is stroked the first time a repaint
// needs it and reused by every later repaint and while panning, until the lines,
// the tracks' shown and selected states, the pen or the pixel ratio change.
//
// The lines are stroked with round caps and joins by measuring each pixel's distance
// to the nearest segment: anti-aliased like a painter's wide pen, but without
// building the outline of hundreds of thousands of joins.

#include "overlays/tracks/TrackModel.h"
#include "platform/Shares.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QRectF>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class QPainter;

namespace velm {

class TrackLayer {
public:
    // Colours of the lines: unselected tracks are stroked opaque and laid over the
    // picture with the colour's alpha as one layer, so that crossings do not darken;
    // selected ones go on top.
    struct Pens {
        QColor unselected;
        QColor selected;
        double width = 3; // logical pixels
        bool operator==(const Pens &) const = default;
    };

    // Tiles kept at most (the ones of the window and some around it).
    static constexpr int kTileSize = 256; // device pixels
    static constexpr size_t kMaxTiles = 96;

    // Builds the lines from each track's screen positions: `positionsOf(track)` gives
    // a function whose `position(point, &at)` gives a point's position (a QPointF) in
    // scrolled logical coordinates, or false when the point has none. The line breaks
    // at a point without a position, or with one that is not finite or lies beyond
    // kFarthest. A line leaving `shown` (the area scrolling can show) runs on to its
    // edge and beyond: segments are clipped only to clipArea(shown), so that their
    // clipped ends, truncated to whole pixels, turn them by far less than a pixel
    // where they can be seen. Equal consecutive positions, truncated to whole pixels
    // as a marker's are, are kept once. Drops every tile. The functions are called
    // from several threads at once.
    template <typename PositionsOf>
    void build(const TrackFileList &files, const QRectF &shown, PositionsOf &&positionsOf);

    // `shown` grown by kClipReach times its larger side on every side.
    static QRectF clipArea(const QRectF &shown);
    static constexpr double kClipReach = 8;
    // Positions farther from the origin than this on either axis count as none: the
    // clipping stays exact in doubles far inside it.
    static constexpr double kFarthest = 1e12;

    // The tracks' states, in file and track order: 0 hidden, 1 shown, 2 shown and
    // selected. Tiles are dropped when they differ from the last ones.
    void setStates(std::vector<std::uint8_t> states);
    void setPens(const Pens &pens, double ratio);

    // Draws the lines over the client rectangle `area` of a painter that paints in
    // client coordinates; `scroll` is the scroll position.
    void paint(QPainter &p, const QRect &area, QPoint scroll);

    // Forgets the lines and the tiles.
    void clear();
    bool isEmpty() const { return m_pieces.empty(); }
    // Tiles stroked since the lines were built (for tests and measurements).
    std::uint64_t tilesStroked() const { return m_tilesStroked; }
    size_t tilesKept() const { return m_tiles.size(); }

private:
    // A run of at least two consecutive points of one track. Consecutive pieces of a
    // line share their end point.
    struct Piece {
        int track; // index into the states
        QRect bounds;
        size_t first; // in the points of its Lines
        size_t count;
        const QPoint *points = nullptr; // held by m_lines, once built
    };
    struct Tile {
        QImage image; // null when nothing of the lines falls in it
        std::uint64_t used = 0;
    };
    struct Stroke; // a tile being stroked: its place and the coverage of its lines
    class Stamps;  // the coverage of short segments, made once per pen

    // Lines built from a stretch of points.
    struct Lines {
        std::vector<QPoint> points;
        std::vector<Piece> pieces;
        size_t pieceBegin = 0;
        bool pieceGoesOn = false; // the piece being built starts with the last point of one before

        // Ends the piece at `end` (points written so far); gives the points kept.
        size_t endPiece(int track, size_t end, bool goesOn);
        template <typename Position>
        void add(int track, size_t begin, size_t end, const QRectF &clip, const Position &position);
    };
    // Points of a track handed to one thread at a time when building.
    static constexpr size_t kBuildChunk = 1 << 16;

    void takeLines();
    void dropTiles();
    void strokeTiles(std::vector<Stroke> &strokes);
    void strokeShare(std::vector<Stroke> &strokes, size_t share) const;
    void finishTile(Stroke &stroke) const; // colours the coverage

    std::vector<Lines> m_lines; // the points of the pieces
    std::vector<Piece> m_pieces;
    std::vector<std::uint8_t> m_states;
    Pens m_pens;
    double m_ratio = 1;
    std::unordered_map<std::uint64_t, Tile> m_tiles;
    std::uint64_t m_clock = 0;
    std::uint64_t m_tilesStroked = 0;
    std::shared_ptr<Stamps> m_stamps; // for the pen and pixel ratio
};

// Clips the segment from `a` to `b` to the rectangle `clip` (edges included), in
// place (Liang–Barsky): false when no part of it lies in the rectangle. Coordinates
// must be finite.
bool clipSegment(const QRectF &clip, QPointF &a, QPointF &b);

// Stamps the coverage of a segment of half-width `halfWidth` with round ends into
// an 8-bit mask of `width` × `height` pixels, keeping the larger coverage per pixel.
// Coordinates are in mask pixels; pixel centres lie at half-pixel positions.
void stampSegment(std::uint8_t *mask, int width, int height, double ax, double ay, double bx, double by,
                  double halfWidth);

template <typename Position>
void TrackLayer::Lines::add(int track, size_t begin, size_t end, const QRectF &clip, const Position &position)
{
    // Points per piece of a line: small enough that a tile strokes little more than
    // it shows.
    constexpr size_t kPieceLength = 256;
    // Written through a pointer: this loop runs for every point on every zoom. A
    // point gives at most two: where its segment comes into the clip, and its end.
    const size_t start = points.size();
    points.resize(start + 2 * (end - begin));
    QPoint *const out = points.data();
    size_t n = start;
    pieceBegin = start;
    pieceGoesOn = false;
    const double left = clip.left(), right = clip.right(), top = clip.top(), bottom = clip.bottom();
    const auto inside = [&](QPointF p) { return p.x() >= left && p.x() <= right && p.y() >= top && p.y() <= bottom; };
    const auto put = [&](QPointF p) {
        // Truncated toward zero, as a marker's position is. Equal screen points are
        // kept once; without a branch, since at small zooms about every other point
        // equals the one before.
        const QPoint at(int(p.x()), int(p.y()));
        const bool same = n > pieceBegin && out[n - 1] == at;
        out[n] = at;
        n += !same;
        if (n - pieceBegin >= kPieceLength)
            n = endPiece(track, n, true); // the next piece goes on from here
    };
    bool known = false; // `previous` holds the point before
    bool open = false;  // the last point written is `previous` itself, inside the clip
    QPointF previous;
    for (size_t i = begin; i < end; ++i) {
        QPointF at;
        if (!position(i, &at) || !(std::fabs(at.x()) <= kFarthest && std::fabs(at.y()) <= kFarthest)) {
            n = endPiece(track, n, false);
            known = open = false;
            continue;
        }
        if (!known) {
            known = true;
            previous = at;
            open = inside(at);
            if (open)
                put(at);
            continue;
        }
        QPointF a = previous, b = at;
        previous = at;
        if (open && inside(b)) {
            put(b);
            continue;
        }
        if (!clipSegment(clip, a, b)) {
            open = false; // the piece before ended where it left the clip
            continue;
        }
        if (!open)
            put(a); // where the segment comes in
        put(b);
        open = b == at;
        if (!open)
            n = endPiece(track, n, false); // it leaves the clip
    }
    n = endPiece(track, n, false);
    points.resize(n);
}

inline QRectF TrackLayer::clipArea(const QRectF &shown)
{
    const double reach = kClipReach * std::max(shown.width(), shown.height());
    return shown.adjusted(-reach, -reach, reach, reach);
}

template <typename PositionsOf>
void TrackLayer::build(const TrackFileList &files, const QRectF &shown, PositionsOf &&positionsOf)
{
    const QRectF clip = clipArea(shown);
    // The buffers of the last lines are kept: a zoom builds about as many points again.
    for (Lines &part : m_lines) {
        part.points.clear();
        part.pieces.clear();
    }
    m_pieces.clear();
    dropTiles();
    using Position = decltype(positionsOf(std::declval<const Track &>()));
    // Long tracks are cut into stretches built on several threads. Each stretch after
    // the first starts at the last point of the one before, so the line goes on.
    struct Stretch {
        int track;
        const Position *position;
        size_t begin, end;
    };
    std::vector<Position> positions;
    positions.reserve(files.size() * 4);
    std::vector<std::pair<int, size_t>> tracks; // index and number of points
    for (const auto &file : files)
        for (const auto &track : file->tracks) {
            positions.push_back(positionsOf(*track));
            tracks.emplace_back(int(tracks.size()), track->points.size());
        }
    std::vector<Stretch> stretches;
    for (const auto &[index, n] : tracks)
        for (size_t begin = 0; begin < n; begin += kBuildChunk)
            stretches.push_back(
                {index, &positions[size_t(index)], begin ? begin - 1 : 0, std::min(n, begin + kBuildChunk)});
    m_lines.resize(stretches.size());
    const size_t shares = sharesFor(stretches.size(), 4);
    runShares(shares, [&](size_t share) {
        for (size_t k = share; k < stretches.size(); k += shares) {
            const Stretch &s = stretches[k];
            m_lines[k].add(s.track, s.begin, s.end, clip, *s.position);
        }
    });
    takeLines();
}

} // namespace velm

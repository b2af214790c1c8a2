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

#include <QColor>
#include <QImage>
#include <QPolygon>
#include <QRect>

#include <cstdint>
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

    // Builds the lines from each track's screen positions: `position(track, point,
    // &at)` gives a point's position in scrolled logical coordinates, or false when
    // the point has none (the line breaks there). Equal consecutive positions are
    // kept once. Drops every tile.
    template <typename Position>
    void build(const TrackFileList &files, Position &&position);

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
    struct Piece {
        int track; // index into the states
        QRect bounds;
        QPolygon points;
    };
    struct Tile {
        QImage image; // null when nothing of the lines falls in it
        std::uint64_t used = 0;
    };

    void addRun(int track, QPolygon &run, bool keepLast);
    void dropTiles();
    const Tile &tile(int tx, int ty);
    void strokeTile(int tx, int ty, Tile &tile);
    void trimTiles();

    std::vector<Piece> m_pieces;
    std::vector<std::uint8_t> m_states;
    Pens m_pens;
    double m_ratio = 1;
    std::unordered_map<std::uint64_t, Tile> m_tiles;
    std::uint64_t m_clock = 0;
    std::uint64_t m_tilesStroked = 0;
    // Coverage of the unselected and the selected lines of the tile being stroked.
    std::vector<std::uint8_t> m_under, m_over;
};

// Stamps the coverage of a segment of half-width `halfWidth` with round ends into
// an 8-bit square mask of side `side`, keeping the larger coverage per pixel.
// Coordinates are in mask pixels; pixel centres lie at half-pixel positions.
void stampSegment(std::uint8_t *mask, int side, double ax, double ay, double bx, double by, double halfWidth);

template <typename Position>
void TrackLayer::build(const TrackFileList &files, Position &&position)
{
    // Points per piece of a line: small enough that a tile strokes little more than
    // it shows.
    constexpr int kPieceLength = 256;
    m_pieces.clear();
    dropTiles();
    int index = 0;
    QPolygon run;
    run.reserve(kPieceLength);
    for (const auto &file : files)
        for (const auto &track : file->tracks) {
            for (size_t i = 0; i < track->points.size(); ++i) {
                QPoint at;
                if (!position(*track, i, &at)) {
                    addRun(index, run, false);
                    continue;
                }
                if (!run.isEmpty() && run.back() == at)
                    continue; // equal screen points drawn once
                run << at;
                if (run.size() >= kPieceLength)
                    addRun(index, run, true); // the next piece goes on from here
            }
            addRun(index, run, false);
            ++index;
        }
}

} // namespace velm

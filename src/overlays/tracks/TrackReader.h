#pragma once
// The readers of track file formats. Each reads a file's root element from a
// streaming XML reader into a TrackFile, one function per element; a reader
// succeeds even when it finds nothing to keep. Streaming keeps a track of a million
// points from turning into a million-node document in memory.

#include "overlays/tracks/TrackModel.h"

class QXmlStreamReader;

namespace velm {

class TrackReader {
public:
    virtual ~TrackReader() = default;
    // `xml` stands on the root's start element; the reader consumes it up to its end
    // element (or the first XML error, which the caller reports).
    virtual void read(QXmlStreamReader &xml, TrackFile &file) = 0;
};

} // namespace velm

#pragma once
// Decodes a JPEG file row by row straight into a 32-bit picture, so that work on
// the top of a big picture can start while the rest is still being decoded. Uses
// libjpeg-turbo's BGRA output, which is QImage's RGB32 layout, without a second
// pass over the pixels. The picture is taken as stored (no EXIF turn).

#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace velm {

class JpegRowReader {
public:
    JpegRowReader();
    ~JpegRowReader();
    JpegRowReader(const JpegRowReader &) = delete;
    JpegRowReader &operator=(const JpegRowReader &) = delete;

    // Reads the header. False when the file cannot be read or is not a JPEG this
    // reader decodes (CMYK pictures are left to the general image reader), and
    // when the file ends within the header (endedEarly() then says so).
    bool open(const QString &path);
    QSize size() const;

    // An RGB32 picture of size() whose memory is asked to be backed by huge pages
    // (fewer page faults for hundreds of megabytes); null when it cannot be had.
    QImage allocatePicture() const;

    // Decodes every row into the pixels of `picture` (RGB32, size(), as made by
    // allocatePicture), calling `rowsDone` with the number of complete rows after
    // each batch. The pixels are written in place, never through a copy, so readers
    // sharing the picture see the rows as they arrive (each row only after
    // `rowsDone` has announced it). False on a decoding error, when the data ends
    // early (the rows of the batch where it ended are not announced), or when
    // `stop` was set.
    bool readInto(const QImage &picture, const std::function<void(int)> &rowsDone, const std::atomic<bool> &stop);

    // The data ended before the picture did: the file ends before its end marker
    // ("Premature end of JPEG file"), or the compressed data holds fewer pixels than
    // the header declares ("premature end of data segment"). libjpeg only warns and
    // makes up the missing rows in grey; here that is a failure.
    bool endedEarly() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace velm

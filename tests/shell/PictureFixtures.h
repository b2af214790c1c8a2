#pragma once
// Pictures and documents for the picture view and picture dialog tests, made on the
// spot in a temporary folder.

#include "model/VelmDoc.h"
#include "platform/DisplaySettings.h"
#include "platform/UserPrompt.h"
#include "shell/VelmFrame.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>

#include <vector>

namespace velm::testing {

// Answers every question with Yes and keeps the warnings.
class YesPrompt : public UserPrompt {
public:
    std::vector<std::string> warnings;
    void warn(const std::string &t) override { warnings.push_back(t); }
    void inform(const std::string &) override {}
    Answer ask(const std::string &) override { return Answer::Yes; }
};

// A JPEG whose EXIF block carries `orientation` (tag 274), or none when 0.
inline bool writeJpeg(const QString &path, const QImage &image, int orientation)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "jpeg", 95))
        return false;
    if (orientation) {
        // APP1 "Exif": a little-endian TIFF header and one IFD with one SHORT entry.
        const unsigned char tiff[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
                                      static_cast<unsigned char>(orientation), 0, 0, 0, 0, 0, 0, 0};
        QByteArray body = QByteArray("Exif\0\0", 6) + QByteArray(reinterpret_cast<const char *>(tiff), sizeof tiff);
        const int length = int(body.size()) + 2;
        QByteArray segment;
        segment.append(char(0xFF)).append(char(0xE1)).append(char(length >> 8)).append(char(length & 0xFF));
        jpeg.insert(2, segment + body);
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(jpeg) == jpeg.size();
}

// A picture of `width` × `height` in one colour, saved as PNG.
inline QString writePng(const QString &path, int width, int height, QColor colour = Qt::white)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    image.save(path);
    return path;
}

// The geographic position the test maps give to a picture position: a plain
// linear relation, so that every fit reproduces it.
inline GeoPoint linearGeo(double x, double y)
{
    return {46.5 - y * 1e-5, 7.2 + x * 1.4e-5};
}

// Opens the picture as a new map and adds points at `positions` with `linearGeo`.
inline bool openMap(CVelmDoc &doc, const QString &picture, const std::vector<PicturePoint> &positions)
{
    YesPrompt prompt;
    if (!doc.OnOpenDocument(picture.toStdString(), prompt))
        return false;
    for (const PicturePoint &p : positions) {
        TiePoint t;
        t.x = p.x;
        t.y = p.y;
        const GeoPoint g = linearGeo(p.x, p.y);
        t.lat = g.lat;
        t.lon = g.lon;
        doc.points().add(t);
    }
    doc.SetModifiedFlag(true);
    return true;
}

// Starts no other process.
class NoLauncher : public InstanceLauncher {
public:
    bool launch(const QStringList &) override { return true; }
};

// Starts no other process and keeps the arguments of every launch asked for.
class RecordingLauncher : public InstanceLauncher {
public:
    std::vector<QStringList> launched;
    bool launch(const QStringList &arguments) override
    {
        launched.push_back(arguments);
        return true;
    }
};

// A main window with default display settings and a folder for its maps.
struct MainWindow {
    MainWindow() { displaySettings() = DisplaySettings{}; }
    QTemporaryDir dir;
    NoLauncher launcher;
    YesPrompt prompt;
    CVelmFrame frame{launcher, prompt};
    // A three-point map on a 1600 x 1200 picture, saved, and opened as a user would.
    bool openMap()
    {
        CVelmDoc map;
        return testing::openMap(map, writePng(dir.filePath("m.png"), 1600, 1200), {{400, 400}, {1200, 400}, {800, 900}}) &&
               map.OnSaveDocument(map.documentPath(), prompt) &&
               frame.OpenDocumentFile(QString::fromStdString(map.documentPath()), false);
    }
};

// Remembers what a document tells its views.
class RecordingView : public DocumentView {
public:
    struct Note {
        int code;
        TiePoint point;
        bool hasPoint;
    };
    std::vector<Note> notes;

    void OnUpdate(DocumentView *, int code, const void *argument) override
    {
        const bool withPoint = argument && (code == UpdateDragging || code == UpdatePointCreated || code == UpdateMouseFollow);
        notes.push_back({code, withPoint ? *static_cast<const TiePoint *>(argument) : TiePoint(), withPoint});
    }
    int count(int code) const
    {
        int n = 0;
        for (const Note &note : notes)
            n += note.code == code;
        return n;
    }
};

// Mouse events as the window system would deliver them to `target`.
inline void sendMouse(QWidget *target, QEvent::Type type, QPoint at, Qt::MouseButton button,
                      Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent event(type, QPointF(at), QPointF(target->mapToGlobal(at)), button, buttons, modifiers);
    QCoreApplication::sendEvent(target, &event);
}

inline void press(QWidget *w, QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    sendMouse(w, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, modifiers);
}
inline void moveHeld(QWidget *w, QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    sendMouse(w, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton, modifiers);
}
inline void release(QWidget *w, QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    sendMouse(w, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, modifiers);
}
inline void click(QWidget *w, QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    press(w, at, modifiers);
    release(w, at, modifiers);
}

} // namespace velm::testing

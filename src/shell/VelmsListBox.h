#pragma once
// The list of server maps: one tall entry per map with its thumbnail, name and
// descriptive texts, the user's own maps marked with a star. Thumbnails are fetched
// by a loader thread into a cache folder, so the list never waits for the network.

#include "server/MapInfo.h"

#include <QFont>
#include <QHash>
#include <QImage>
#include <QListView>
#include <QMutex>
#include <QObject>
#include <QPalette>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QThread;

namespace velm {

// The cache file name for a thumbnail address: its last path segment (query and
// fragment left out). Empty when that segment is empty, "." or "..", or holds a
// control character or a backslash, so no address can name a file outside the folder.
QString thumbnailCacheName(const QString &url);
// The folder of downloaded thumbnails, "Velm/Thumbnails" in the data folder: a folder
// of their own, so that no name a server gives can replace a file of the program
// (the local map index, the catalogue cache) in "Velm".
QString thumbnailCacheFolder();

// The loader's waiting requests, newest served first: asking again moves an address
// to the end, and only the newest kMaxWaiting are kept. Safe between threads.
class ThumbnailQueue {
public:
    static constexpr int kMaxWaiting = 24;
    void request(const QString &url);
    // The address asked for last, taken off the queue.
    std::optional<QString> takeNewest();
    // Oldest first.
    QStringList waiting() const;
    void clear();

private:
    mutable QMutex m_lock;
    QStringList m_urls;
};

// Works on its own thread: serves the queue, newest first, from the cache folder or by
// downloading into it, and reports every address it served (also a failed one). It
// knows only addresses, never the list's records, so the list may close at any time.
class CVelmThumbLoadThread : public QObject {
    Q_OBJECT
public:
    CVelmThumbLoadThread(QString cacheFolder, int timeoutSeconds);
    ~CVelmThumbLoadThread() override;

    // Queues `url` and wakes the thread (user-interface thread).
    void Request(const QString &url);
    const ThumbnailQueue &queue() const { return m_queue; }
    const QString &cacheFolder() const { return m_folder; }

signals:
    // `downloaded` is false when the address could not be fetched; `image` is null
    // also when a cached file cannot be decoded.
    void ThumbnailLoaded(const QString &url, const QImage &image, bool downloaded);

private:
    void serve();

    QString m_folder;
    int m_timeout;
    ThumbnailQueue m_queue;
    std::atomic<bool> m_wakePending{false};
    std::atomic<bool> m_stopping{false};
    QThread *m_thread;
    QObject *m_worker; // lives on m_thread; serve() runs there
};

// Sizes, fonts and colours of a list entry at one screen resolution. Every pixel
// size is given for 96 DPI and scaled (horizontal sizes with dpiX, vertical with dpiY).
struct ListEntryStyle {
    int dpiX = 96, dpiY = 96;
    QFont font;     // the default GUI font, in pixels at dpiY
    QFont nameFont; // its height × 1.5
    QPalette palette;

    static ListEntryStyle make(int dpiX, int dpiY, const QFont &guiFont, const QPalette &palette);
    int lineHeight() const;     // of "1" in the GUI font
    int nameLineHeight() const; // of "1" in the name font
    int entryHeight() const;
    int sx(int px) const { return px * dpiX / 96; }
    int sy(int px) const { return px * dpiY / 96; }
};

// Where an entry's parts went, for drawing checks.
struct ListEntryLayout {
    QRect square;
    QRect star; // empty without a star
    QRect textColumn;
    QStringList lines; // the four texts before eliding
};

// Draws one entry into `rect`. `thumbnail` null: none yet ("?"); pointing at a null
// image: a file that could not be decoded (nothing inside the frame).
ListEntryLayout drawListEntry(QPainter &p, const QRect &rect, const MapInfo &map, bool selected,
                              const QImage *thumbnail, const ListEntryStyle &style);
// The 24 × 24 star of the user's own maps, made once for the run.
const QImage &starPicture();

class VelmsListModel;

class CVelmsListBox : public QListView {
    Q_OBJECT
public:
    // Orders two maps; the list keeps its entries sorted by it (stable).
    using Comparison = std::function<bool(const MapInfo &, const MapInfo &)>;

    explicit CVelmsListBox(bool multipleSelection, QWidget *parent = nullptr);
    ~CVelmsListBox() override;

    // Shows these records, which the caller keeps alive while they are listed.
    void SetMaps(const std::vector<const MapInfo *> &maps);
    void setComparison(Comparison less);
    // Sorts again (after the comparison's own settings changed).
    void resort();

    int count() const;
    const MapInfo *mapAt(int row) const;
    std::vector<const MapInfo *> selectedMaps() const;
    void selectRow(int row);

    // The folder for downloaded thumbnails; by default thumbnailCacheFolder(). Takes
    // effect when the loader starts (with the first drawn entry).
    void setCacheFolder(const QString &folder) { m_cacheFolder = folder; }
    const CVelmThumbLoadThread *loader() const { return m_loader.get(); }
    // The decoded thumbnail for an address: null when none (yet); pointing at a null
    // image when the cached file could not be decoded.
    const QImage *thumbnailFor(const QString &url) const;
    bool downloadFailed(const QString &url) const { return m_failed.contains(url); }
    ListEntryStyle entryStyle() const;

signals:
    // A thumbnail arrived and its entries were redrawn.
    void thumbnailArrived(const QString &url);

private:
    friend class VelmsListDelegate;
    // Called while an entry is drawn (user-interface thread).
    void entryDrawn(const MapInfo *map, const QRect &rect);
    void onLoaded(const QString &url, const QImage &image, bool downloaded);

    VelmsListModel *m_model;
    QString m_cacheFolder;
    std::unique_ptr<CVelmThumbLoadThread> m_loader;
    QHash<QString, QImage> m_thumbs;
    QSet<QString> m_failed;
    QHash<const MapInfo *, QRect> m_drawnAt;
};

} // namespace velm

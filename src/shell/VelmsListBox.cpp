/*
 * Lists maps as drawn entries with thumbnails fetched in the background. Painting an entry records
 * its rectangle and asks the loader for its thumbnail address. The loader's worker thread takes
 * the newest request first from a bounded queue. It reads the file from the cache folder, or
 * downloads it there over http or https, and reports back through a queued signal. The list then
 * keeps the image or marks the address as failed, and repaints the recorded rectangles of the
 * entries that use it. Sorting happens inside the model's reset through a comparison that can be
 * set, and a resort keeps the selected maps selected.
 */
#include "shell/VelmsListBox.h"

#include "platform/AppPaths.h"
#include "platform/HttpExchange.h"
#include "server/ServerCatalog.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QMutexLocker>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace velm {

// ---------------------------------------------------------------- cache names and queue

QString thumbnailCacheName(const QString &url)
{
    const QUrl parsed(url);
    QString path = parsed.isValid() ? parsed.path(QUrl::FullyDecoded) : url;
    const QString name = path.section('/', -1);
    if (name.isEmpty() || name == "." || name == "..")
        return {};
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == '\\')
            return {};
    return name;
}

QString thumbnailCacheFolder()
{
    return appDataFolder(QStringLiteral("Velm/Thumbnails"));
}

void ThumbnailQueue::request(const QString &url)
{
    QMutexLocker lock(&m_lock);
    // A repeated address moves to the newest end instead of being queued twice. Past kMaxWaiting,
    // the oldest requests are dropped.
    m_urls.removeAll(url);
    m_urls.append(url);
    while (m_urls.size() > kMaxWaiting)
        m_urls.removeFirst();
}

// Newest first, so entries that were just scrolled into view are served before ones drawn earlier.
std::optional<QString> ThumbnailQueue::takeNewest()
{
    QMutexLocker lock(&m_lock);
    if (m_urls.isEmpty())
        return std::nullopt;
    return m_urls.takeLast();
}

QStringList ThumbnailQueue::waiting() const
{
    QMutexLocker lock(&m_lock);
    // Returns a copy taken under the lock, so the caller can read it while the loader keeps
    // changing the queue.
    return m_urls;
}

void ThumbnailQueue::clear()
{
    QMutexLocker lock(&m_lock);
    m_urls.clear();
}

// ---------------------------------------------------------------- loader

CVelmThumbLoadThread::CVelmThumbLoadThread(QString cacheFolder, int timeoutSeconds)
    : m_folder(std::move(cacheFolder)), m_timeout(timeoutSeconds), m_thread(new QThread), m_worker(new QObject)
{
    // The trailing slash lets file paths be built as folder plus name. An empty folder stays empty
    // and later makes every request fail.
    if (!m_folder.isEmpty() && !m_folder.endsWith('/'))
        m_folder += '/';
    if (!m_folder.isEmpty())
        QDir().mkpath(m_folder);
    // The worker object lives in the new thread, so the queued calls to serve run there and not on
    // the GUI thread.
    m_worker->moveToThread(m_thread);
    m_thread->start();
}

CVelmThumbLoadThread::~CVelmThumbLoadThread()
{
    // A download in progress stops at its next progress report.
    m_stopping = true;
    // The order matters. Stopping first ends a serve loop and any download, and clearing the queue
    // leaves nothing for it. quit and wait then end the thread before the worker it hosts is
    // deleted.
    m_queue.clear();
    m_thread->quit();
    m_thread->wait();
    delete m_worker;
    delete m_thread;
}

void CVelmThumbLoadThread::Request(const QString &url)
{
    m_queue.request(url);
    // One wake-up serves everything queued by then; further requests before it runs
    // need no wake-up of their own.
    if (!m_wakePending.exchange(true))
        QMetaObject::invokeMethod(m_worker, [this] { serve(); }, Qt::QueuedConnection);
}

void CVelmThumbLoadThread::serve()
{
    // The flag is cleared before the queue is read. A request that arrives during this pass either
    // is taken by the loop or posts a fresh call, so none is lost.
    m_wakePending = false;
    while (!m_stopping) {
        const std::optional<QString> url = m_queue.takeNewest();
        if (!url)
            return;
        if (url->isEmpty())
            continue;
        const QString name = thumbnailCacheName(*url);
        const QString scheme = QUrl(*url).scheme().toLower();
        // An address with no usable cache name, or a loader with no folder, is reported as failed
        // at once.
        if (name.isEmpty() || m_folder.isEmpty()) {
            emit ThumbnailLoaded(*url, QImage(), false);
            continue;
        }
        const QString file = m_folder + name;
        bool have = QFileInfo::exists(file);
        bool downloaded = false;
        // A cached file skips the network. Addresses with other schemes are only ever read from
        // the cache.
        if (!have && (scheme == "http" || scheme == "https")) {
            // The progress callback returns false once stopping, which lets the destructor cut the
            // download short. kLargestThumbnailBytes caps the size.
            const DownloadResult r = downloadToFile(url->toStdString(), QFile::encodeName(file).toStdString(),
                                                    m_timeout, [this](std::int64_t, std::int64_t) { return !m_stopping; },
                                                    kLargestThumbnailBytes);
            have = downloaded = r.ok;
        }
        // Nothing is reported after a stop began.
        if (m_stopping)
            return;
        const QImage image = have ? QImage(file) : QImage();
        // A download that is no picture would stand in the cache for good: it goes, and
        // a later request fetches the thumbnail again.
        if (downloaded && image.isNull()) {
            QFile::remove(file);
            have = false;
        }
        emit ThumbnailLoaded(*url, image, have);
    }
}

// ---------------------------------------------------------------- drawing

ListEntryStyle ListEntryStyle::make(int dpiX, int dpiY, const QFont &guiFont, const QPalette &palette)
{
    ListEntryStyle s;
    s.dpiX = dpiX;
    s.dpiY = dpiY;
    s.palette = palette;
    // Pixel sizes, so the fonts measure the same on any device drawn into.
    const double points = guiFont.pointSizeF() > 0 ? guiFont.pointSizeF() : 9.0;
    const int pixels = guiFont.pixelSize() > 0 ? guiFont.pixelSize() * dpiY / 96
                                               : std::max(1, int(std::lround(points * dpiY / 72.0)));
    s.font = guiFont;
    s.font.setPixelSize(pixels);
    s.nameFont = guiFont;
    s.nameFont.setPixelSize(std::max(1, int(pixels * 1.5)));
    return s;
}

int ListEntryStyle::lineHeight() const
{
    return QFontMetrics(font).height();
}

int ListEntryStyle::nameLineHeight() const
{
    return QFontMetrics(nameFont).height();
}

int ListEntryStyle::entryHeight() const
{
    // The entry is tall enough for the larger name line and four lines of the normal font, plus a
    // fixed margin.
    return 4 * lineHeight() + nameLineHeight() + sy(8);
}

const QImage &starPicture()
{
    // The star is drawn once, on first use, and shared afterwards.
    static const QImage star = [] {
        QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // Ten points alternate between radius 11.5 and 4.8, starting straight up and stepping 36°,
        // which gives a five-pointed star in the 24 × 24 image.
        for (int i = 0; i < 10; ++i) {
            const double angle = -M_PI / 2 + i * M_PI / 5;
            const double radius = i % 2 ? 4.8 : 11.5;
            const QPointF at(12 + radius * std::cos(angle), 12.5 + radius * std::sin(angle));
            i ? path.lineTo(at) : path.moveTo(at);
        }
        path.closeSubpath();
        p.setPen(QPen(QColor(150, 100, 0), 1));
        p.setBrush(QColor(255, 200, 0));
        p.drawPath(path);
        return image;
    }();
    return star;
}

ListEntryLayout drawListEntry(QPainter &p, const QRect &rect, const MapInfo &map, bool selected,
                              const QImage *thumbnail, const ListEntryStyle &s)
{
    ListEntryLayout out;
    const QColor back = s.palette.color(selected ? QPalette::Highlight : QPalette::Base);
    const QColor text = s.palette.color(selected ? QPalette::HighlightedText : QPalette::WindowText);
    p.save();
    p.fillRect(rect, back);
    p.setPen(text);
    p.setBackgroundMode(Qt::TransparentMode);

    const QRect inner = rect.adjusted(s.sx(2), s.sy(2), -s.sx(2), -s.sy(2));
    // The thumbnail square is as tall as the entry's inner height, at its left edge.
    const QRect square(inner.topLeft(), QSize(inner.height(), inner.height()));
    out.square = square;
    // A null pointer, meaning no image is stored for the address, draws "?". A stored image that
    // is null leaves the square empty.
    if (thumbnail) {
        if (!thumbnail->isNull()) {
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(square, *thumbnail);
        }
    } else {
        p.setFont(s.font);
        p.drawText(square, Qt::AlignCenter | Qt::TextSingleLine, "?");
    }
    p.setPen(QPen(text, 1));
    p.setBrush(Qt::NoBrush);
    // Shrinking by one pixel keeps the 1-pixel frame inside the square.
    p.drawRect(square.adjusted(0, 0, -1, -1));

    if (createdByCurrentUser(map)) {
        const QImage &star = starPicture();
        // The star sits at the square's bottom right and hangs a third of its width past the edge.
        // With the 24-pixel star, 8 pixels lie outside.
        const int left = square.left() + square.width() - 2 * star.width() / 3;
        out.star = QRect(QPoint(left, square.top() + square.height() - star.height()), star.size());
        p.drawImage(out.star.topLeft(), star);
    }

    out.textColumn = QRect(QPoint(square.left() + square.width() + s.sx(4), inner.top()), inner.bottomRight());
    QString second = map.description.isEmpty() ? QString() : map.description + ", ";
    second += QString("%1x%2, %3").arg(map.width).arg(map.height).arg(map.sizeText());
    out.lines = {map.name, second,
                 "Category: " + map.categoryText() + ", State: " + map.stateText() + ", Points: " + map.lockText(),
                 map.continentText() + ", Keywords: " + map.keywords};
    int top = out.textColumn.top();
    const int columnWidth = std::max(0, out.textColumn.width());
    for (int i = 0; i < out.lines.size(); ++i) {
        const QFont &font = i == 0 ? s.nameFont : s.font;
        const QFontMetrics metrics(font);
        // Only the name line uses the larger font and is elided in the middle; the other lines are
        // cut at the right. Clipping to each line keeps glyphs out of the next line and out of the
        // margin.
        const QString shown = metrics.elidedText(out.lines[i], i == 0 ? Qt::ElideMiddle : Qt::ElideRight, columnWidth);
        const QRect line(out.textColumn.left(), top, columnWidth, metrics.height());
        p.setFont(font);
        p.setClipRect(line & out.textColumn);
        p.drawText(line, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shown);
        p.setClipping(false);
        top += metrics.height();
    }
    p.restore();
    // The returned rectangles and lines let callers find the square, the star and the text that
    // were drawn.
    return out;
}

// ---------------------------------------------------------------- list

class VelmsListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(maps.size()); }
    // The model carries no data; the delegate reads the MapInfo pointers straight from `maps`.
    QVariant data(const QModelIndex &, int) const override { return {}; }
    void reset(std::vector<const MapInfo *> list)
    {
        beginResetModel();
        maps = std::move(list);
        if (less)
            std::stable_sort(maps.begin(), maps.end(),
                             [this](const MapInfo *a, const MapInfo *b) { return less(*a, *b); });
        endResetModel();
    }

    std::vector<const MapInfo *> maps;
    CVelmsListBox::Comparison less;
};

class VelmsListDelegate : public QStyledItemDelegate {
public:
    explicit VelmsListDelegate(CVelmsListBox *list) : QStyledItemDelegate(list), m_list(list) {}

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        // Every entry is the viewport's width and the style's entry height, which fits
        // setUniformItemSizes in the list.
        return {m_list->viewport()->width(), m_height};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const MapInfo *map = m_list->mapAt(index.row());
        if (!map || option.rect.isEmpty())
            return;
        // Thumbnails are requested only for entries that are actually painted, so only visible
        // maps are fetched.
        m_list->entryDrawn(map, option.rect);
        // Drawn off screen and copied in one piece, so the entry never flickers.
        const qreal ratio = painter->device()->devicePixelRatioF();
        // The buffer is sized in device pixels, so the entry stays sharp on high-density screens.
        QImage buffer(option.rect.size() * ratio, QImage::Format_ARGB32_Premultiplied);
        buffer.setDevicePixelRatio(ratio);
        {
            QPainter p(&buffer);
            drawListEntry(p, QRect(QPoint(0, 0), option.rect.size()), *map,
                          option.state.testFlag(QStyle::State_Selected), m_list->thumbnailFor(map->thumbnailUrl),
                          m_style);
        }
        painter->drawImage(option.rect.topLeft(), buffer);
    }

    void setStyle(const ListEntryStyle &style)
    {
        m_style = style;
        m_height = style.entryHeight();
    }

private:
    CVelmsListBox *m_list;
    ListEntryStyle m_style;
    int m_height = 0;
};

CVelmsListBox::CVelmsListBox(bool multipleSelection, QWidget *parent)
    : QListView(parent), m_model(new VelmsListModel(this))
{
    setModel(m_model);
    setSelectionMode(multipleSelection ? ExtendedSelection : SingleSelection);
    // All entries have the same height, so Qt can lay out rows without asking each one for its
    // size.
    setUniformItemSizes(true);
    setVerticalScrollMode(ScrollPerPixel);
    auto *delegate = new VelmsListDelegate(this);
    delegate->setStyle(entryStyle());
    setItemDelegate(delegate);
}

CVelmsListBox::~CVelmsListBox()
{
    // The loader goes first: it stops serving before the records can go.
    m_loader.reset();
}

ListEntryStyle CVelmsListBox::entryStyle() const
{
    return ListEntryStyle::make(logicalDpiX(), logicalDpiY(), QApplication::font(), palette());
}

void CVelmsListBox::SetMaps(const std::vector<const MapInfo *> &maps)
{
    // Recorded rectangles belong to the old rows and are dropped. Null maps are left out of the
    // list.
    setUpdatesEnabled(false);
    m_drawnAt.clear();
    std::vector<const MapInfo *> kept;
    for (const MapInfo *m : maps)
        if (m)
            kept.push_back(m);
    m_model->reset(std::move(kept));
    setUpdatesEnabled(true);
    viewport()->update();
}

void CVelmsListBox::setComparison(Comparison less)
{
    m_model->less = std::move(less);
    resort();
}

void CVelmsListBox::resort()
{
    // Selection is saved as map pointers before the reset clears it, then re-applied to wherever
    // those maps land after sorting.
    const std::vector<const MapInfo *> selected = selectedMaps();
    SetMaps(m_model->maps);
    for (const MapInfo *m : selected) {
        const auto it = std::find(m_model->maps.begin(), m_model->maps.end(), m);
        if (it != m_model->maps.end())
            selectionModel()->select(m_model->index(int(it - m_model->maps.begin())), QItemSelectionModel::Select);
    }
}

int CVelmsListBox::count() const
{
    return int(m_model->maps.size());
}

const MapInfo *CVelmsListBox::mapAt(int row) const
{
    return row >= 0 && row < count() ? m_model->maps[size_t(row)] : nullptr;
}

std::vector<const MapInfo *> CVelmsListBox::selectedMaps() const
{
    std::vector<const MapInfo *> out;
    if (!selectionModel())
        return out;
    QModelIndexList rows = selectionModel()->selectedRows();
    // selectedRows follows the order the selection was made in; sorting returns the maps in list
    // order instead.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    for (const QModelIndex &i : rows)
        if (const MapInfo *m = mapAt(i.row()))
            out.push_back(m);
    return out;
}

void CVelmsListBox::selectRow(int row)
{
    // A row out of range is ignored. Otherwise the row becomes current, the only selection, and
    // scrolled into view.
    if (row < 0 || row >= count())
        return;
    setCurrentIndex(m_model->index(row));
    selectionModel()->select(m_model->index(row), QItemSelectionModel::ClearAndSelect);
    scrollTo(m_model->index(row));
}

const QImage *CVelmsListBox::thumbnailFor(const QString &url) const
{
    const auto it = m_thumbs.constFind(url);
    // The pointer goes into the hash and stays good only until the hash next changes.
    return it == m_thumbs.constEnd() ? nullptr : &it.value();
}

void CVelmsListBox::entryDrawn(const MapInfo *map, const QRect &rect)
{
    // The loader is created on the first paint, with a 30-second timeout. It uses the default
    // cache folder unless another was set.
    if (!m_loader) {
        const QString folder = m_cacheFolder.isEmpty() ? thumbnailCacheFolder() : m_cacheFolder;
        m_loader = std::make_unique<CVelmThumbLoadThread>(folder, 30);
        // Queued, because the signal is emitted in the loader's thread while the slot touches
        // widgets.
        connect(m_loader.get(), &CVelmThumbLoadThread::ThumbnailLoaded, this, &CVelmsListBox::onLoaded,
                Qt::QueuedConnection);
    }
    m_drawnAt[map] = rect;
    const QString &url = map->thumbnailUrl;
    // An address that failed once is not asked for again while the list lives.
    if (!url.isEmpty() && !m_thumbs.contains(url) && !m_failed.contains(url))
        m_loader->Request(url);
}

void CVelmsListBox::onLoaded(const QString &url, const QImage &image, bool downloaded)
{
    // Images that arrive are kept by address. Failures only block re-asking, so such entries keep
    // showing "?".
    if (downloaded)
        m_thumbs.insert(url, image);
    else
        m_failed.insert(url);
    // Only rectangles recorded since the last SetMaps are repainted, for every entry that shares
    // the address.
    for (auto it = m_drawnAt.constBegin(); it != m_drawnAt.constEnd(); ++it)
        if (it.key()->thumbnailUrl == url)
            viewport()->update(it.value());
    emit thumbnailArrived(url);
}

} // namespace velm

/*
 * Tests the map list and its thumbnails. Cache file names are taken only from a URL's last path
 * segment. The waiting queue keeps just the newest requests and serves the newest first. The
 * drawing of one entry must scale with the resolution, fill its whole rectangle and place a star
 * on the current user's own maps. The list box keeps the caller's MapInfo pointers in the given
 * order until a comparison is set, and downloads thumbnails into a cache folder that later lists
 * reuse by file name. SetUp resets the identity so that star and ownership results do not depend
 * on earlier tests.
 */
#include "platform/AppPaths.h"
#include "platform/Identity.h"
#include "server/LocalMapIndex.h"
#include "server/ServerCatalog.h"
#include "shell/VelmsListBox.h"
#include "support/LoopbackDevServer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace velm;
using namespace velm::testing;

namespace {

TEST(ThumbnailCacheName, TakesOnlyASafeLastSegment)
{
    struct Case {
        const char *url;
        const char *name;
    };
    // The name is the percent-decoded last segment with query and fragment dropped, so
    // "..%2F..%2Fevil.jpg" gives "evil.jpg". An empty result means refusal: "..", ".", an empty
    // segment, a line break or a backslash all give "".
    const Case cases[] = {
        {"http://127.0.0.1/maps9/map12.thumb.jpg", "map12.thumb.jpg"},
        {"http://127.0.0.1/a/b/c.jpg?v=/../../x#/y", "c.jpg"},
        {"http://127.0.0.1/a/..%2F..%2Fevil.jpg", "evil.jpg"},
        {"http://127.0.0.1/maps9/..", ""},
        {"http://127.0.0.1/maps9/%2e%2e", ""},
        {"http://127.0.0.1/maps9/.", ""},
        {"http://127.0.0.1/maps9/", ""},
        {"http://127.0.0.1/maps9/a%0Ab.jpg", ""},
        {"http://127.0.0.1/maps9/a%5C..%5Cb.jpg", ""},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(thumbnailCacheName(c.url), QString(c.name)) << c.url;
    // A server's name never lands among the program's own files.
    const QString folder = thumbnailCacheFolder();
    // Cache names go into their own folder, so a server file named like the program's files.xml
    // never replaces the local map index.
    EXPECT_NE(QDir(folder).filePath(thumbnailCacheName("http://127.0.0.1/maps9/files.xml")),
              LocalMapIndex::defaultFilePath());
    EXPECT_NE(folder, appDataFolder("Velm"));
}

TEST(ThumbnailQueue, KeepsTheNewest24AndServesNewestFirst)
{
    ThumbnailQueue q;
    // Of 100 requests only the newest 24 wait: the oldest are dropped, leaving u76 to u99 (100 -
    // 24 = 76).
    for (int i = 0; i < 100; ++i)
        q.request(QString("u%1").arg(i));
    const QStringList waiting = q.waiting();
    ASSERT_EQ(waiting.size(), ThumbnailQueue::kMaxWaiting);
    EXPECT_EQ(waiting.first(), "u76");
    EXPECT_EQ(waiting.last(), "u99");

    // Asking again moves an address to the end, once.
    q.request("u80");
    EXPECT_EQ(q.waiting().size(), 24);
    EXPECT_EQ(q.waiting().count("u80"), 1);
    EXPECT_EQ(q.takeNewest(), QString("u80"));
    EXPECT_EQ(q.takeNewest(), QString("u99"));
    EXPECT_EQ(q.takeNewest(), QString("u98"));
    q.clear();
    // An empty queue answers with an empty optional rather than a string.
    EXPECT_FALSE(q.takeNewest().has_value());
}

MapInfo sampleMap()
{
    MapInfo m;
    m.name = "Alpine & Lakes Resort";
    m.width = 4000;
    m.height = 3000;
    m.pictureSize = 2'500'000;
    m.keywords = "ski, lakes";
    // Creator "7" is never the logged-in user in these tests unless a test sets userId to 7.
    m.creatorId = "7";
    return m;
}

// One entry drawn at `dpi` into an image of that resolution.
struct Drawn {
    QImage image;
    ListEntryLayout layout;
    ListEntryStyle style;
};

Drawn drawAt(int dpi, const MapInfo &map, bool selected, const QImage *thumb)
{
    Drawn d;
    d.style = ListEntryStyle::make(dpi, dpi, QApplication::font(), QApplication::palette());
    // The width is 400 pixels at 96 dpi, scaled with the resolution: 192 dpi gives 800.
    const int width = 400 * dpi / 96;
    d.image = QImage(width, d.style.entryHeight(), QImage::Format_RGB32);
    // dpi / 0.0254 converts dots per inch to dots per metre, e.g. 96 gives 3779.
    d.image.setDotsPerMeterX(int(dpi / 0.0254));
    d.image.setDotsPerMeterY(int(dpi / 0.0254));
    // Magenta marks pixels the entry drawing did not paint; countColour later looks for it.
    d.image.fill(Qt::magenta);
    QPainter p(&d.image);
    d.layout = drawListEntry(p, d.image.rect(), map, selected, thumb, d.style);
    return d;
}

// Counts pixels of one exact colour in the area, with its right and bottom edges included.
int countColour(const QImage &image, const QRect &area, QRgb colour)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += image.pixel(x, y) == colour;
    return n;
}

TEST(VelmsListEntry, DrawingScalesWithTheResolution)
{
    // No logged-in user, so the star depends only on the map's creator.
    currentIdentity() = Identity{};
    const MapInfo map = sampleMap();
    QImage red(96, 96, QImage::Format_RGB32);
    red.fill(Qt::red);
    const Drawn at96 = drawAt(96, map, false, &red);
    const Drawn at192 = drawAt(192, map, false, &red);

    // Height: four small lines, the name line and 8 pixels, each scaled.
    EXPECT_EQ(at96.style.entryHeight(),
              4 * at96.style.lineHeight() + at96.style.nameLineHeight() + 8);
    EXPECT_EQ(at192.style.entryHeight(),
              4 * at192.style.lineHeight() + at192.style.nameLineHeight() + 16);
    // A tolerance of 6 pixels allows for font sizes rounding differently at the two resolutions.
    EXPECT_NEAR(at192.style.entryHeight(), 2 * at96.style.entryHeight(), 6);
    EXPECT_EQ(at96.style.nameFont.pixelSize(), int(at96.style.font.pixelSize() * 1.5));

    for (const Drawn *d : {&at96, &at192}) {
        // The margin is 2 pixels at 96 dpi and 4 at 192. The thumbnail square fills the height
        // inside the margins, and the text column starts 4 × dpi / 96 pixels after the square.
        const int m = 2 * d->style.dpiX / 96;
        const QRect sq = d->layout.square;
        EXPECT_EQ(sq.topLeft(), QPoint(m, m));
        EXPECT_EQ(sq.height(), d->image.height() - 2 * m);
        EXPECT_EQ(sq.width(), sq.height());
        EXPECT_EQ(d->layout.textColumn.left(), sq.right() + 1 + 4 * d->style.dpiX / 96);
        EXPECT_EQ(d->layout.textColumn.right(), d->image.width() - 1 - m);
        // Nothing is left unpainted; the thumbnail fills the frame; the frame is text coloured.
        EXPECT_EQ(countColour(d->image, d->image.rect(), qRgb(255, 0, 255)), 0);
        // A 96-pixel thumbnail is scaled to fill the square, so its red reaches the centre at both
        // resolutions.
        EXPECT_EQ(d->image.pixel(sq.center()), qRgb(255, 0, 0));
        // The square's left column is the frame, drawn in the palette's text colour. The corner
        // outside the frame is the unselected Base background.
        EXPECT_EQ(QColor(d->image.pixel(sq.left(), sq.center().y())),
                  QApplication::palette().color(QPalette::WindowText));
        EXPECT_EQ(QColor(d->image.pixel(0, 0)), QApplication::palette().color(QPalette::Base));
        EXPECT_TRUE(d->layout.star.isEmpty()); // creator 7 is not the user
    }
}

TEST(VelmsListEntry, QuestionMarkStarSelectionAndTexts)
{
    currentIdentity() = Identity{}; // nobody: maps of creator 2 are "own"
    MapInfo map = sampleMap();
    map.creatorId = "2";
    // A selected entry with no thumbnail paints its background in the highlight colour and draws a
    // "?" in the square.
    const Drawn none = drawAt(96, map, true, nullptr);
    const QColor highlight = QApplication::palette().color(QPalette::Highlight);
    EXPECT_EQ(QColor(none.image.pixel(0, 0)), highlight);
    // "?" in the middle of the square: something drawn there on the highlight.
    const QRect middle = none.layout.square.adjusted(20, 20, -20, -20);
    // The "?" shows as fewer highlight pixels than the inner area holds.
    EXPECT_LT(countColour(none.image, middle, highlight.rgb()), middle.width() * middle.height());
    // The star: bottom on the square's bottom, a third of it to the right of the square.
    const QRect star = none.layout.star;
    // At 96 dpi the star is 24 × 24, sits on the square's bottom and starts 16 pixels before the
    // square's right edge, so 8 pixels (a third) stick out.
    ASSERT_EQ(star.size(), QSize(24, 24));
    EXPECT_EQ(star.bottom(), none.layout.square.bottom());
    EXPECT_EQ(star.left(), none.layout.square.right() + 1 - 16);
    EXPECT_EQ(QColor(none.image.pixel(star.center())), QColor(255, 200, 0));

    EXPECT_EQ(none.layout.lines[0], "Alpine & Lakes Resort");
    EXPECT_TRUE(none.layout.lines[1].startsWith("4000x3000, ")) << none.layout.lines[1].toStdString();
    EXPECT_EQ(none.layout.lines[2], "Category: " + map.categoryText() + ", State: " + map.stateText() +
                                        ", Points: " + map.lockText());
    EXPECT_EQ(none.layout.lines[3], map.continentText() + ", Keywords: ski, lakes");
    map.description = "Two valleys";
    EXPECT_TRUE(drawAt(96, map, false, nullptr).layout.lines[1].startsWith("Two valleys, 4000x3000, "));

    // A file that could not be decoded: nothing inside the frame, no "?".
    const QImage broken;
    // A null image stands for an undecodable file: inside the frame only Base shows and no "?" is
    // drawn. adjusted(1, 1, -2, -2) leaves out the frame pixels.
    map.creatorId = "7";
    const Drawn empty = drawAt(96, map, false, &broken);
    const QColor base = QApplication::palette().color(QPalette::Base);
    const QRect inside = empty.layout.square.adjusted(1, 1, -2, -2);
    EXPECT_EQ(countColour(empty.image, inside, base.rgb()), inside.width() * inside.height());

    // A logged-in user's own maps get the star, others' do not.
    currentIdentity().userId = 7;
    map.creatorId = "7";
    EXPECT_FALSE(drawAt(96, map, false, nullptr).layout.star.isEmpty());
    map.creatorId = "2";
    EXPECT_TRUE(drawAt(96, map, false, nullptr).layout.star.isEmpty());
    currentIdentity() = Identity{};
}

// A development server with seeded maps: the seed runs while the server is stopped.
class SeededServer {
public:
    SeededServer()
    {
        QProcess seed;
        // If seeding fails or takes over 60 s, no server is made and started() returns false, so
        // tests stop at their ASSERT rather than using a null server.
        seed.start(DEVSERVER_EXE, {"seed", "--data", m_data.filePath("data"), "--maps", "3"});
        if (!seed.waitForFinished(60000) || seed.exitCode() != 0)
            return;
        m_server = std::make_unique<LoopbackDevServer>(QStringList{"--data", m_data.filePath("data")});
    }
    bool started() const { return m_server && m_server->started(); }
    // Seeded maps are numbered from 1000.
    QString thumbUrl(int id) const
    {
        // Only valid once started() is true, since m_server is dereferenced.
        return QString::fromStdString(m_server->base()) + QString("/maps9/map%1.thumb.jpg").arg(id);
    }
    QString base() const { return QString::fromStdString(m_server->base()); }

private:
    QTemporaryDir m_data;
    std::unique_ptr<LoopbackDevServer> m_server;
};

class VelmsList : public ::testing::Test {
protected:
    void SetUp() override { currentIdentity() = Identity{}; }

    // false gives single selection. The cache folder is a temporary one, and the list keeps the
    // given pointers (mapAt returns them), so the MapInfo objects must outlive it.
    std::unique_ptr<CVelmsListBox> showList(const std::vector<const MapInfo *> &maps)
    {
        auto list = std::make_unique<CVelmsListBox>(false);
        list->setCacheFolder(cache.path());
        list->resize(420, 600);
        list->SetMaps(maps);
        list->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(list.get()));
        return list;
    }

    QTemporaryDir cache;
};

TEST_F(VelmsList, KeepsEntriesInTheCallersOrderAndSelection)
{
    std::vector<MapInfo> maps(4, sampleMap());
    const char *names[] = {"Delta", "alpha", "Charlie", "bravo"};
    std::vector<const MapInfo *> pointers;
    for (size_t i = 0; i < maps.size(); ++i) {
        maps[i].name = names[i];
        // With no user logged in, creator "2" counts as the user's own, so Charlie is the only own
        // map.
        maps[i].creatorId = i == 2 ? "2" : "9"; // Charlie is the user's own map
        pointers.push_back(&maps[i]);
    }
    auto list = showList(pointers);
    ASSERT_EQ(list->count(), 4);
    // Without a comparison the caller's order is kept as given.
    EXPECT_EQ(list->mapAt(0), &maps[0]); // no comparison: as given
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(list->sizeHintForRow(0), list->entryStyle().entryHeight());

    bool descending = false;
    // Own maps come first, then names compare case-insensitively; ascending gives Charlie, alpha,
    // bravo, Delta.
    list->setComparison([&](const MapInfo &a, const MapInfo &b) {
        if (createdByCurrentUser(a) != createdByCurrentUser(b))
            return createdByCurrentUser(a);
        const int c = QString::compare(a.name, b.name, Qt::CaseInsensitive);
        return descending ? c > 0 : c < 0;
    });
    auto order = [&] {
        QStringList names;
        for (int i = 0; i < list->count(); ++i)
            names << list->mapAt(i)->name;
        return names;
    };
    EXPECT_EQ(order(), (QStringList{"Charlie", "alpha", "bravo", "Delta"}));
    list->selectRow(2);
    descending = true;
    // resort() applies the comparison again after the captured flag changed. The selection must
    // still be the map bravo afterwards.
    list->resort();
    EXPECT_EQ(order(), (QStringList{"Charlie", "Delta", "bravo", "alpha"}));
    ASSERT_EQ(list->selectedMaps().size(), 1u);
    EXPECT_EQ(list->selectedMaps()[0]->name, "bravo");

    CVelmsListBox extended(true);
    EXPECT_EQ(extended.selectionMode(), QAbstractItemView::ExtendedSelection);
}

TEST_F(VelmsList, DownloadsSharesAndRemembersThumbnails)
{
    SeededServer server;
    ASSERT_TRUE(server.started());
    MapInfo a = sampleMap(), b = sampleMap(), c = sampleMap(), d = sampleMap();
    a.name = "A";
    // Seeded maps are numbered from 1000, so map 1000 has a thumbnail on the server.
    a.thumbnailUrl = server.thumbUrl(1000);
    // Same file name from another address: served from the cached file.
    b.name = "B";
    // b shares the last segment map1000.thumb.jpg with a, so its cache file name is the same.
    b.thumbnailUrl = server.base() + "/elsewhere/map1000.thumb.jpg";
    c.name = "C"; // no address: "?" and no request
    d.name = "D";
    d.thumbnailUrl = server.base() + "/maps9/missing.thumb.jpg";
    auto list = showList({&a, &c, &d});
    QSignalSpy arrived(list.get(), &CVelmsListBox::thumbnailArrived);
    // Waits, up to 20 s per signal, until a's thumbnail is loaded and d's download is known to
    // have failed.
    while (!(list->thumbnailFor(a.thumbnailUrl) && list->downloadFailed(d.thumbnailUrl)))
        ASSERT_TRUE(arrived.wait(20000));
    ASSERT_NE(list->loader(), nullptr);
    EXPECT_EQ(list->thumbnailFor(a.thumbnailUrl)->size(), QSize(96, 96));
    EXPECT_TRUE(QFile::exists(cache.filePath("map1000.thumb.jpg")));
    // A failed download leaves no file in the cache.
    EXPECT_FALSE(QFile::exists(cache.filePath("missing.thumb.jpg")));
    EXPECT_EQ(list->thumbnailFor(d.thumbnailUrl), nullptr);

    // A failed address is not asked for again when its entry is drawn again.
    list->viewport()->repaint();
    // Drawing d again must not queue its failed address once more.
    EXPECT_FALSE(list->loader()->queue().waiting().contains(d.thumbnailUrl));

    // The second list finds the file already cached: no server needed for it.
    auto second = showList({&b, &c});
    QSignalSpy again(second.get(), &CVelmsListBox::thumbnailArrived);
    while (!second->thumbnailFor(b.thumbnailUrl))
        ASSERT_TRUE(again.wait(20000));
    EXPECT_EQ(second->thumbnailFor(b.thumbnailUrl)->size(), QSize(96, 96));
    // The cache still holds only a's file, so b was shown from the file a's download left.
    EXPECT_EQ(QDir(cache.path()).entryList(QDir::Files), QStringList{"map1000.thumb.jpg"});
}

TEST_F(VelmsList, UnsafeAddressIsRefusedAndClosingWhileLoadingIsSafe)
{
    MapInfo evil = sampleMap();
    // Nothing listens on the closed port, and the last segment ".." gives no cache name.
    evil.thumbnailUrl = "http://127.0.0.1:" + QString::number(closedLoopbackPort()) + "/maps9/..";
    std::vector<MapInfo> many(60, sampleMap());
    std::vector<const MapInfo *> pointers{&evil};
    for (size_t i = 0; i < many.size(); ++i) {
        many[i].name = QString("Map %1").arg(i);
        // Sixty entries, each with its own address, so scrolling creates far more requests than
        // the queue keeps.
        many[i].thumbnailUrl = QString("http://127.0.0.1:%1/t/%2.jpg").arg(closedLoopbackPort()).arg(i);
        pointers.push_back(&many[i]);
    }
    {
        auto list = showList(pointers);
        QSignalSpy arrived(list.get(), &CVelmsListBox::thumbnailArrived);
        while (!list->downloadFailed(evil.thumbnailUrl))
            ASSERT_TRUE(arrived.wait(20000));
        // Scroll through everything: at most 24 requests wait at any time.
        for (int row = 0; row < list->count(); row += 3) {
            // Each repaint draws the rows now visible and may request their thumbnails; the queue
            // must never hold more than kMaxWaiting.
            list->scrollTo(list->model()->index(row, 0));
            list->viewport()->repaint();
            EXPECT_LE(list->loader()->queue().waiting().size(), ThumbnailQueue::kMaxWaiting);
        }
        // The list and its records go while the loader may still be busy.
    }
    // The records are freed only after the list, which is destroyed at the end of the block above.
    many.clear();
    // After the list is gone the cache folder must be empty, hidden and system files included.
    EXPECT_EQ(QDir(cache.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{});
    // No picture appears in the folder above the cache, so nothing was written outside it through
    // "..".
    EXPECT_EQ(QDir(cache.path() + "/..").entryList({"*.jpg"}, QDir::Files), QStringList{});
}

} // namespace

/*
 * Tests the thumbnail editor: the pure crop geometry first, then the dialog on real JPEG files.
 * Each dialog test writes a picture into a temporary folder, opens it in the document with open(),
 * and only then builds the dialog with dialog(), which reads the document's picture and stored
 * thumbnail. The crop is kept in picture pixels, while the mouse works in screen pixels through
 * CropGeometry. The quality slider drives the "New" label and preview. Accepting the dialog stores
 * quality and crop in the document, calls the save callback, and writes the thumbnail file only
 * when that save succeeds.
 */
#include "model/VelmDoc.h"
#include "shell/PictureFixtures.h"
#include "shell/VelmThumbDlg.h"

#include <QFile>
#include <QLabel>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace velm;
using namespace velm::testing;

namespace {

// A picture full of fine detail, so that JPEG quality changes the size a lot.
QImage noisyPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // A fixed seed draws the same noise on every run, so byte counts can be compared between runs.
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, random.generate() | 0xff000000u);
    return image;
}

qint64 bytesIn(const QLabel *label)
{
    // Reads the number before " Bytes)" at the end of the label, e.g. "New: (10%, 1234 Bytes)"
    // gives 1234. A label that does not match gives -1, which fails the positive-size checks.
    const auto m = QRegularExpression(R"(, (\d+) Bytes\)$)").match(label->text());
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

bool near(QColor a, QColor b)
{
    // A tolerance of 40 per channel allows for the colour drift of JPEG compression.
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

class ThumbDlg : public ::testing::Test {
protected:
    // Writes the picture as a JPEG with the given orientation value and opens it in the document.
    // It returns false if either step fails, so callers can ASSERT on it.
    bool open(const QString &name, const QImage &image, int orientation = 0)
    {
        const QString path = dir.filePath(name);
        if (!writeJpeg(path, image, orientation))
            return false;
        YesPrompt prompt;
        return doc.OnOpenDocument(path.toStdString(), prompt);
    }

    // The dialog is built for a document named "map.velm", which appears in the window title. It
    // waits until the window is exposed so that the crop control has its screen layout before
    // mouse events arrive.
    std::unique_ptr<CVelmThumbDlg> dialog(std::function<bool()> save = {})
    {
        auto d = std::make_unique<CVelmThumbDlg>(doc, "map.velm", std::move(save));
        d->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(d.get()));
        return d;
    }

    QTemporaryDir dir;
    CVelmDoc doc;
};

TEST(CropGeometry, MovingAndSizingRules)
{
    // A 400 × 300 picture shown at half size from (10, 10).
    CropGeometry g{QSize(400, 300), {10, 10, 210, 160}};
    // At half scale from (10, 10), screen x 60 maps to picture (60 - 10) × 2 = 100, and screen x
    // 160 maps to (160 - 10) × 2 = 300.
    const CropBox r{60, 10, 160, 110}; // picture (100, 0)-(300, 200)
    EXPECT_EQ(g.toPicture(r), (CropBox{100, 0, 300, 200}));
    EXPECT_EQ(g.toScreen(CropBox{100, 0, 300, 200}), r);

    struct Move {
        QPoint delta;
        CropBox expected;
    };
    // A move keeps the box's size and clamps it to the shown picture (10, 10)-(210, 160). For
    // example, (-100, 0) would put the left edge at -40, so the box stops at left 10 with right
    // 110.
    const Move moves[] = {
        {{20, 10}, {80, 20, 180, 120}},    // free
        {{-100, 0}, {10, 10, 110, 110}},   // stopped at the left border
        {{500, 500}, {110, 60, 210, 160}}, // stopped at right and bottom
        {{0, -30}, {60, 10, 160, 110}},    // already at the top
    };
    for (const Move &m : moves)
        EXPECT_EQ(g.moved(r, m.delta), m.expected) << m.delta.x() << "," << m.delta.y();

    struct Size {
        QPoint mouse;
        std::optional<CropBox> expected;
    };
    // Centre of r is (110, 60).
    const Size sizes[] = {
        {{140, 80}, CropBox{80, 30, 140, 90}},   // grows and shrinks around the centre, square
        {{115, 100}, CropBox{70, 20, 150, 100}}, // the larger distance wins
        {{90, 45}, CropBox{90, 40, 130, 80}},    // towards the centre: smaller
        {{170, 60}, std::nullopt},               // would leave the picture at the top
        {{110, 60}, std::nullopt},               // nothing left
    };
    // Sizing uses the larger of |dx| and |dy| from the centre as half the side. For example, mouse
    // (140, 80) gives dx 30 and dy 20, so the box is 110 ± 30 by 60 ± 30. Mouse (170, 60) gives a
    // half side of 60 and a top of 0, which is above the picture's top at 10, so the result is
    // nullopt.
    for (const Size &s : sizes)
        EXPECT_EQ(g.sized(r, s.mouse), s.expected) << s.mouse.x() << "," << s.mouse.y();
}

TEST(CropGeometry, CursorKinds)
{
    const CropBox r{100, 100, 200, 200};
    struct Case {
        QPoint at;
        CropCursor kind;
    };
    // With a margin of 4, points within 4 pixels of a corner give the diagonal cursors: top-left
    // and bottom-right give SizeNWSE, top-right and bottom-left give SizeNESW. Points near an edge
    // give the edge cursors, points inside give Move, and points elsewhere give None.
    const Case cases[] = {
        {{150, 150}, CropCursor::Move},     {{101, 102}, CropCursor::SizeNWSE}, {{199, 203}, CropCursor::SizeNWSE},
        {{198, 101}, CropCursor::SizeNESW}, {{97, 200}, CropCursor::SizeNESW},  {{102, 150}, CropCursor::SizeWE},
        {{203, 150}, CropCursor::SizeWE},   {{150, 98}, CropCursor::SizeNS},    {{150, 202}, CropCursor::SizeNS},
        {{50, 50}, CropCursor::None},       {{150, 250}, CropCursor::None},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CropGeometry::hitTest(r, c.at, 4), c.kind) << c.at.x() << "," << c.at.y();
}

TEST_F(ThumbDlg, OpensWithDefaultSquareAndLabels)
{
    struct Case {
        QSize size;
        QRect crop;
    };
    // The default crop is the largest centred square. 4000 × 3000 gives side 3000 from x (4000 -
    // 3000) / 2 = 500, and 300 × 500 gives side 300 from y 100.
    const Case cases[] = {{{4000, 3000}, QRect(QPoint(500, 0), QPoint(3499, 2999))},
                          {{300, 500}, QRect(QPoint(0, 100), QPoint(299, 399))}};
    for (const Case &c : cases) {
        QImage image(c.size, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        ASSERT_TRUE(open(QString("p%1.jpg").arg(c.size.width()), image));
        auto d = dialog();
        EXPECT_EQ(d->windowTitle(), "Edit thumbnail for map.velm");
        EXPECT_EQ(d->cropControl()->cropRect(), c.crop);
        EXPECT_EQ(d->qualitySlider()->value(), 90);
        EXPECT_EQ(d->qualitySlider()->maximum(), 100);
        EXPECT_EQ(d->qualitySlider()->pageStep(), 10);
        // The "Original" label must report the size of the thumbnail file that opening the picture
        // stored on disk.
        const qint64 stored = QFileInfo(QString::fromStdString(doc.thumbnailPath())).size();
        ASSERT_GT(stored, 0);
        EXPECT_EQ(d->originalLabel()->text(), QString("Original: (90%, %1 Bytes)").arg(stored));
        EXPECT_EQ(d->newLabel()->text(), QString("New: (90%, %1 Bytes)").arg(d->newBytes()));
        ASSERT_EQ(d->newPreview()->pictures().size(), 1);
        EXPECT_EQ(d->newPreview()->pictures()[0].size(), QSize(96, 96));
        EXPECT_EQ(d->originalPreview()->pictures().size(), 1);
    }
}

TEST_F(ThumbDlg, LowQualityGivesFarFewerBytes)
{
    ASSERT_TRUE(open("noise.jpg", noisyPicture(400, 300)));
    auto d = dialog();
    // Setting the slider updates the label at once, so it can be read right after setValue.
    d->qualitySlider()->setValue(90);
    const qint64 at90 = bytesIn(d->newLabel());
    d->qualitySlider()->setValue(10);
    const qint64 at10 = bytesIn(d->newLabel());
    EXPECT_TRUE(d->newLabel()->text().startsWith("New: (10%, "));
    EXPECT_GT(at10, 0);
    EXPECT_LT(at10 * 2, at90);
}

TEST_F(ThumbDlg, MouseMovesSizesAndResetsTheCrop)
{
    ASSERT_TRUE(open("p.jpg", noisyPicture(800, 600)));
    auto d = dialog();
    CVelmThumbEditCtrl *c = d->cropControl();
    const QRect start = c->cropRect();
    // 800 × 600 gives a 600-pixel square starting at x 100.
    ASSERT_EQ(start, QRect(100, 0, 600, 600));
    int changes = 0;
    QObject::connect(c, &CVelmThumbEditCtrl::cropChanged, [&] { ++changes; });
    const CropBox s = c->geometryNow().toScreen(CropBox::fromRect(start));
    const QString before = d->newLabel()->text();

    // Grab the bottom-right corner and pull it inwards: a smaller square, same centre.
    const QPoint corner(s.r - 1, s.b - 1);
    // A press just inside the bottom-right corner must select diagonal sizing.
    press(c, corner);
    EXPECT_EQ(c->cursorKind(), CropCursor::SizeNWSE);
    // The drag moves the mouse 40 pixels in and 10 up. The tolerances below allow for rounding
    // between screen and picture pixels.
    moveHeld(c, corner - QPoint(40, 10));
    release(c, corner - QPoint(40, 10));
    QRect now = c->cropRect();
    EXPECT_LT(now.width(), start.width());
    EXPECT_NEAR(now.width(), now.height(), 3);
    EXPECT_NEAR(now.center().x(), start.center().x(), 4);
    EXPECT_NEAR(now.center().y(), start.center().y(), 4);
    EXPECT_GT(changes, 0);
    const int afterSizing = changes;
    EXPECT_NE(d->newLabel()->text(), before);

    // Pulling it outwards past the picture is refused.
    const CropBox s2 = c->screenCrop();
    // Pressing exactly on the corner and pulling 400 pixels out would leave the picture, so the
    // crop stays unchanged and no cropChanged is emitted.
    press(c, QPoint(s2.r, s2.b));
    moveHeld(c, QPoint(s2.r + 400, s2.b + 400));
    release(c, QPoint(s2.r + 400, s2.b + 400));
    EXPECT_EQ(c->cropRect(), now);
    EXPECT_EQ(changes, afterSizing);

    // Moving far to the left stops at the picture's border, keeping the size.
    const QPoint inside((s2.l + s2.r) / 2, (s2.t + s2.b) / 2);
    // Moving 1000 pixels left clamps the crop to the picture's left edge without shrinking it.
    press(c, inside);
    EXPECT_EQ(c->cursorKind(), CropCursor::Move);
    moveHeld(c, inside - QPoint(1000, 0));
    release(c, inside - QPoint(1000, 0));
    EXPECT_EQ(c->cropRect().left(), 0);
    EXPECT_NEAR(c->cropRect().width(), now.width(), 2);

    // A double click brings the default back.
    QTest::mouseDClick(c, Qt::LeftButton, {}, inside);
    // A double click restores the default square.
    EXPECT_EQ(c->cropRect(), start);
}

TEST_F(ThumbDlg, TurnedPictureIsCroppedUprightAndOkWritesThumbnail)
{
    // Stored 200 × 100, left half red, right half blue. Orientation 6 shows it
    // turned clockwise: 100 wide, 200 high, red on top, blue below.
    QImage stored(200, 100, QImage::Format_RGB32);
    // Blue fill with the left 100 columns painted red.
    stored.fill(Qt::blue);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            stored.setPixel(x, y, qRgb(255, 0, 0));
    // Orientation 6 displays the 200 × 100 picture as 100 × 200, so the default square is 100 wide
    // at y (200 - 100) / 2 = 50. The displayed red half covers y 0-99, so the top half of the 96 ×
    // 96 thumbnail is red and the bottom half is blue.
    ASSERT_TRUE(open("turned.jpg", stored, 6));
    const std::string docPath = dir.filePath("turned.velm").toStdString();
    int saves = 0;
    auto d = dialog([&] {
        ++saves;
        YesPrompt prompt;
        return doc.OnSaveDocument(docPath, prompt);
    });
    EXPECT_EQ(d->cropControl()->cropRect(), QRect(0, 50, 100, 100));
    const QImage fresh = d->newPreview()->pictures().value(0);
    ASSERT_EQ(fresh.size(), QSize(96, 96));
    EXPECT_TRUE(near(fresh.pixelColor(80, 10), Qt::red));
    EXPECT_TRUE(near(fresh.pixelColor(10, 85), Qt::blue));

    // Removing the thumbnail file first means the file read back below must have been written by
    // accept().
    QFile::remove(QString::fromStdString(doc.thumbnailPath()));
    d->qualitySlider()->setValue(40);
    // accept() must call the save callback once, store quality 40 and the crop in the document,
    // and write the thumbnail anew.
    d->accept();
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(doc.thumbQuality(), 40);
    EXPECT_EQ(doc.thumbRect(), QRect(0, 50, 100, 100));
    EXPECT_EQ(doc.needThumbUpdate(), 1);
    const QImage written(QString::fromStdString(doc.thumbnailPath()));
    ASSERT_EQ(written.size(), QSize(96, 96));
    EXPECT_TRUE(near(written.pixelColor(80, 10), Qt::red));
    EXPECT_TRUE(near(written.pixelColor(10, 85), Qt::blue));
}

TEST_F(ThumbDlg, FailedSaveKeepsSettingsButWritesNoThumbnail)
{
    ASSERT_TRUE(open("p.jpg", noisyPicture(300, 200)));
    QFile thumb(QString::fromStdString(doc.thumbnailPath()));
    ASSERT_TRUE(thumb.open(QIODevice::ReadOnly));
    const QByteArray before = thumb.readAll();
    thumb.close();
    // The save callback reports failure, yet the quality is still stored in the document while the
    // thumbnail file keeps its earlier bytes.
    auto d = dialog([] { return false; });
    d->qualitySlider()->setValue(20);
    d->accept();
    EXPECT_EQ(doc.thumbQuality(), 20);
    ASSERT_TRUE(thumb.open(QIODevice::ReadOnly));
    EXPECT_EQ(thumb.readAll(), before);

    // Cancel changes nothing.
    auto again = dialog([] { return true; });
    again->qualitySlider()->setValue(70);
    // Rejecting leaves the quality from the earlier accept.
    again->reject();
    EXPECT_EQ(doc.thumbQuality(), 20);
}

} // namespace

// Every EXIF orientation, with a picture whose four quarters have four colours, so
// that each of the eight ways to show it is told apart from the others. The table
// says by hand which colour the viewer sees in each corner of the upright picture.

#include "model/VelmDoc.h"
#include "model/VelmPicture.h"
#include "platform/UserPrompt.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <array>
#include <string>

using namespace velm;

namespace {

enum Colour { Red, Green, Blue, Yellow };
const char *const kColourNames[] = {"red", "green", "blue", "yellow"};
const QColor kColours[] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255), QColor(255, 255, 0)};

// Stored 200 x 100: red top left, green top right, blue bottom left, yellow bottom right.
constexpr int kWidth = 200;
constexpr int kHeight = 100;

QImage quarters()
{
    QImage img(kWidth, kHeight, QImage::Format_RGB32);
    QPainter p(&img);
    p.fillRect(0, 0, kWidth / 2, kHeight / 2, kColours[Red]);
    p.fillRect(kWidth / 2, 0, kWidth / 2, kHeight / 2, kColours[Green]);
    p.fillRect(0, kHeight / 2, kWidth / 2, kHeight / 2, kColours[Blue]);
    p.fillRect(kWidth / 2, kHeight / 2, kWidth / 2, kHeight / 2, kColours[Yellow]);
    return img;
}

// The nearest of the four colours (JPEG shifts them a little).
Colour classify(QRgb rgb)
{
    const QColor c(rgb);
    int best = 0;
    int bestDistance = 1 << 30;
    for (int i = 0; i < 4; ++i) {
        const int dr = c.red() - kColours[i].red(), dg = c.green() - kColours[i].green(),
                  db = c.blue() - kColours[i].blue();
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return Colour(best);
}

// The colours in the four corners of an image: top left, top right, bottom left,
// bottom right, probed a few pixels inside.
std::array<Colour, 4> corners(const QImage &img)
{
    const int r = img.width() - 4, b = img.height() - 4;
    return {classify(img.pixel(3, 3)), classify(img.pixel(r, 3)), classify(img.pixel(3, b)), classify(img.pixel(r, b))};
}

std::string describe(const std::array<Colour, 4> &c)
{
    return std::string(kColourNames[c[0]]) + " " + kColourNames[c[1]] + " / " + kColourNames[c[2]] + " " +
           kColourNames[c[3]];
}

// A JPEG of `img` whose EXIF block carries `orientation` (none when 0).
QByteArray jpegWithOrientation(const QImage &img, int orientation)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(95);
    writer.write(img);
    if (orientation == 0)
        return jpeg;
    const unsigned char exif[] = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0,          // APP1, length 34
                                  'I', 'I', 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00,              // little-endian TIFF
                                  0x01, 0x00,                                                // one entry
                                  0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,            // tag 274, SHORT, 1
                                  static_cast<unsigned char>(orientation), 0x00, 0x00, 0x00, // value
                                  0x00, 0x00, 0x00, 0x00};                                   // no next IFD
    QByteArray out = jpeg.left(2);
    out.append(reinterpret_cast<const char *>(exif), sizeof exif);
    out.append(jpeg.mid(2));
    return out;
}

struct Orientation {
    int code;
    QSize upright;
    std::array<Colour, 4> corners; // top left, top right, bottom left, bottom right
    const char *suffix;
};

// Worked out by hand from the meaning of each code: how the stored picture must be
// turned or mirrored to be seen upright.
const Orientation kOrientations[] = {
    {0, {200, 100}, {Red, Green, Blue, Yellow}, ""},                 // no tag
    {1, {200, 100}, {Red, Green, Blue, Yellow}, ""},                 // as stored
    {2, {200, 100}, {Green, Red, Yellow, Blue}, " flip horizontal"}, // left and right swapped
    {3, {200, 100}, {Yellow, Blue, Green, Red}, " rotate 180"},
    {4, {200, 100}, {Blue, Yellow, Red, Green}, " flip vertical"},   // top and bottom swapped
    {5, {100, 200}, {Red, Blue, Green, Yellow}, " transpose"},       // mirrored at the main diagonal
    {6, {100, 200}, {Blue, Red, Yellow, Green}, " rotate 90"},       // turned clockwise
    {7, {100, 200}, {Yellow, Green, Blue, Red}, " transverse"},      // mirrored at the other diagonal
    {8, {100, 200}, {Green, Yellow, Red, Blue}, " rotate 270"},      // turned counter-clockwise
};

class SilentYes : public UserPrompt {
public:
    std::vector<std::string> warnings;
    void warn(const std::string &t) override { warnings.push_back(t); }
    void inform(const std::string &) override {}
    Answer ask(const std::string &) override { return Answer::Yes; }
};

} // namespace

TEST(PictureOrientation, TurningTheStoredPixels)
{
    const QImage stored = quarters();
    for (const Orientation &o : kOrientations) {
        SCOPED_TRACE("orientation " + std::to_string(o.code));
        EXPECT_EQ(uprightSize(stored.size(), o.code), o.upright);
        const QImage up = turnUpright(stored, o.code);
        ASSERT_EQ(up.size(), o.upright);
        EXPECT_EQ(describe(corners(up)), describe(o.corners));

        // The middle of each stored quarter lands in the upright quarter of its colour,
        // and comes back.
        const QPoint middles[4] = {{50, 25}, {150, 25}, {50, 75}, {150, 75}};
        for (int colour = 0; colour < 4; ++colour) {
            const QPoint u = uprightFromStored(middles[colour], o.code, stored.size());
            const int quarter = (u.y() >= o.upright.height() / 2 ? 2 : 0) + (u.x() >= o.upright.width() / 2 ? 1 : 0);
            EXPECT_EQ(kColourNames[o.corners[size_t(quarter)]], std::string(kColourNames[colour]));
            EXPECT_EQ(storedFromUpright(u, o.code, stored.size()), middles[colour]);
        }
    }
}

TEST(PictureOrientation, OpenedPictureRecordsAndShowsItsOrientation)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Orientation &o : kOrientations) {
        SCOPED_TRACE("orientation " + std::to_string(o.code));
        const QString base = "o" + QString::number(o.code);
        const QString file = dir.filePath(base + ".jpg");
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(jpegWithOrientation(quarters(), o.code));
        }
        EXPECT_EQ(readExifOrientation(file), o.code);

        // The picture: stored pixels as they are, the orientation beside them, and an
        // upright thumbnail.
        VelmPicture picture;
        ASSERT_TRUE(picture.load(file));
        EXPECT_EQ(picture.width(), kWidth);
        EXPECT_EQ(picture.height(), kHeight);
        EXPECT_EQ(picture.orientation(), o.code);
        EXPECT_EQ(describe(corners(picture.image())), describe(kOrientations[0].corners));
        EXPECT_EQ(picture.uprightSize(), o.upright);
        const QImage thumb = QImage::fromData(picture.makeThumbnail(QRect(QPoint(0, 0), o.upright), 96, 95));
        ASSERT_EQ(thumb.size(), QSize(96, 96));
        EXPECT_EQ(describe(corners(thumb)), describe(o.corners));

        // The map: stored width and height, the code in "o", the suffix in the
        // summary and the title, and all of it in the saved file.
        CVelmDoc doc;
        SilentYes prompt;
        ASSERT_TRUE(doc.OnOpenDocument(file.toStdString(), prompt));
        EXPECT_EQ(doc.info().orientation, o.code);
        EXPECT_EQ(doc.width(), kWidth);
        EXPECT_EQ(doc.height(), kHeight);
        const std::string size = "200x100" + std::string(o.suffix);
        EXPECT_NE(doc.SummaryLine().find(", " + size + ", 0 points,"), std::string::npos) << doc.SummaryLine();
        EXPECT_EQ(doc.TitleSuffix(), " [jpg " + size + "]");
        ASSERT_TRUE(doc.OnSaveDocument(doc.documentPath(), prompt));
        TiXmlDocument xml;
        ASSERT_TRUE(xml.LoadFile(doc.documentPath().c_str(), TIXML_ENCODING_UTF8));
        const TiXmlElement *root = xml.RootElement();
        ASSERT_NE(root, nullptr);
        EXPECT_STREQ(root->Attribute("o"), std::to_string(o.code).c_str());
        EXPECT_STREQ(root->Attribute("sizex"), "200");
        EXPECT_STREQ(root->Attribute("sizey"), "100");

        // The thumbnail written beside the picture is upright too.
        const QImage written(QString::fromStdString(doc.thumbnailPath()));
        ASSERT_FALSE(written.isNull());
        EXPECT_EQ(describe(corners(written)), describe(o.corners));
    }
}

TEST(PictureOrientation, PictureLoadedAloneTakesItsShownSize)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Orientation &o : kOrientations) {
        SCOPED_TRACE("orientation " + std::to_string(o.code));
        const QString file = dir.filePath("alone" + QString::number(o.code) + ".jpg");
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(jpegWithOrientation(quarters(), o.code));
        }
        CVelmDoc doc;
        ASSERT_TRUE(doc.LoadPictureOnly(file.toStdString()));
        // Only the quarter turns exchange width and height; the mirrored diagonals keep
        // the stored size.
        const bool turned = o.code == 6 || o.code == 8;
        EXPECT_EQ(doc.width(), turned ? kHeight : kWidth);
        EXPECT_EQ(doc.height(), turned ? kWidth : kHeight);
        EXPECT_EQ(doc.picturePath(), file.toStdString());
        EXPECT_TRUE(doc.points().empty());
    }
    CVelmDoc missing;
    EXPECT_FALSE(missing.LoadPictureOnly(dir.filePath("none.jpg").toStdString()));
    EXPECT_EQ(missing.picture(), nullptr);
}

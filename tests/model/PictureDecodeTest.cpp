// Decoding a map's picture: the declared size against the memory the computer can
// give, files whose data ends early, and Qt's allocation limit, which stays in
// force for every other image read in the process.

#include "model/VelmPicture.h"
#include "support/BrokenPictures.h"

#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

using namespace velm;
using namespace velm::testing;

namespace {

constexpr std::int64_t kMB = std::int64_t(1) << 20;

// Puts Qt's allocation limit back to what it was when the test began.
struct AllocationLimitKept {
    int before = QImageReader::allocationLimit();
    ~AllocationLimitKept() { QImageReader::setAllocationLimit(before); }
};

} // namespace

TEST(PictureDecode, DeclaredSizeAgainstTheMemoryBudget)
{
    struct Case {
        QSize size;
        std::int64_t budget;
        int bytesPerPixel;
        std::string refusal;
    };
    const Case cases[] = {
        {QSize(20000, 20000), 2048 * kMB, 4, ""},
        {QSize(20000, 20000), 1024 * kMB, 4,
         "the picture is too large to open: 20000 x 20000 pixels need 1526 MB of memory, more than this computer "
         "can give (1024 MB)"},
        // 16 bits a channel: twice the memory of the same picture at 8 bits.
        {QSize(12000, 12000), 1024 * kMB, 4, ""},
        {QSize(12000, 12000), 1024 * kMB, 8,
         "the picture is too large to open: 12000 x 12000 pixels need 1099 MB of memory, more than this computer "
         "can give (1024 MB)"},
        {QSize(300000, 300000), std::int64_t(64) << 30, 4,
         "the picture is too large to open: 300000 x 300000 pixels need 343323 MB of memory, more than this "
         "computer can give (65536 MB)"},
        // A line of more than 2 GB is more than a QImage describes, whatever the memory.
        {QSize(600000000, 1), std::int64_t(64) << 30, 4,
         "the picture is too large to open: 600000000 x 1 pixels, wider than a picture can be"},
        // Not known before decoding: the decoder's own checks apply.
        {QSize(), 1, 4, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pictureSizeRefusal(c.size, c.budget, c.bytesPerPixel), c.refusal)
            << c.size.width() << " x " << c.size.height();
    EXPECT_GT(decodedPictureBudget(), 0);
}

TEST(PictureDecode, DataThatEndsEarlyIsRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QImage picture = patchwork(640, 480);
    const QByteArray baseline = encoded(picture, "jpeg");
    const QByteArray progressive = encoded(picture, "jpeg", true);
    const QByteArray png = encoded(picture, "png");
    struct Case {
        const char *name;
        QByteArray bytes;
        std::string error; // empty: decoded whole
    };
    const Case cases[] = {
        {"whole.jpg", baseline, ""},
        {"whole-progressive.jpg", progressive, ""},
        {"whole.png", png, ""},
        // Without its end marker a file counts as cut short, as libvips and
        // ImageMagick count it.
        {"no-end-marker.jpg", baseline.left(baseline.size() - 2), kPictureEndsEarly},
        {"half.jpg", baseline.left(baseline.size() / 2), kPictureEndsEarly},
        {"half-progressive.jpg", progressive.left(progressive.size() / 2), kPictureEndsEarly},
        {"last-rows-missing.jpg", baseline.left(baseline.size() - 200), kPictureEndsEarly},
        {"within-header.jpg", baseline.left(300), kPictureEndsEarly},
        {"declared-20000.jpg", jpegDeclaring20000Square(), kPictureEndsEarly},
        {"half.png", png.left(png.size() / 2), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(c.name);
        ASSERT_TRUE(writeBytes(path, c.bytes));
        std::string error = "not set";
        const QImage image = decodePictureFile(path, error);
        EXPECT_EQ(error, c.error);
        const bool whole = QString(c.name).startsWith("whole");
        EXPECT_EQ(image.isNull(), !whole);
        if (whole) {
            EXPECT_EQ(image.size(), picture.size());
        }

        VelmPicture loaded;
        std::string reason;
        EXPECT_EQ(loaded.load(path, &reason), whole);
        EXPECT_EQ(reason, c.error);
        EXPECT_EQ(loaded.isNull(), !whole);
    }
}

TEST(PictureDecode, TooLargeAPictureIsRefusedBeforeDecoding)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("huge.png");
    ASSERT_TRUE(writeBytes(path, pngDeclaring300000Square()));
    std::string error;
    EXPECT_TRUE(decodePictureFile(path, error).isNull());
    EXPECT_EQ(error.rfind("the picture is too large to open: 300000 x 300000 pixels need 343323 MB of memory, "
                          "more than this computer can give (",
                          0),
              0u)
        << error;
}

TEST(PictureDecode, AllocationLimitStaysForEveryOtherRead)
{
    const AllocationLimitKept kept;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // 1200 x 1000 pixels take 4.6 MB: above a limit of 1 MB.
    const QImage picture = patchwork(1200, 1000);
    const QString png = dir.filePath("map.png");
    const QString jpeg = dir.filePath("map.jpg");
    ASSERT_TRUE(writeBytes(png, encoded(picture, "png")));
    ASSERT_TRUE(writeBytes(jpeg, encoded(picture, "jpeg")));

    for (int limit : {256, 1}) {
        SCOPED_TRACE(limit);
        QImageReader::setAllocationLimit(limit);
        for (const QString &path : {png, jpeg}) {
            VelmPicture map;
            ASSERT_TRUE(map.load(path));
            EXPECT_EQ(map.image().size(), picture.size());
            EXPECT_EQ(QImageReader::allocationLimit(), limit);
        }
    }
    // The map's picture got past the 1 MB limit; any other read is still held by it.
    EXPECT_TRUE(QImageReader(png).read().isNull());
}

// The map document on disk: open, save, side files and every failure message.

#include "model/VelmDoc.h"
#include "platform/AppSettings.h"
#include "platform/Deployment.h"
#include "platform/FileHash.h"
#include "platform/Identity.h"
#include "platform/UserPrompt.h"
#include "server/LocalMapIndex.h"
#include "server/MapInfo.h"
#include "server/ServerSettings.h"
#include "support/BrokenPictures.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>

using namespace velm;
namespace fs = std::filesystem;

namespace {

class RecordingPrompt : public UserPrompt {
public:
    std::vector<std::string> warnings, informations, questions;
    Answer answer = Answer::No;
    void warn(const std::string &t) override { warnings.push_back(t); }
    void inform(const std::string &t) override { informations.push_back(t); }
    Answer ask(const std::string &q) override
    {
        questions.push_back(q);
        return answer;
    }
};

std::string readAll(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAll(const fs::path &p, const std::string &text)
{
    std::ofstream(p, std::ios::binary) << text;
}

// A picture of w x h with a red left half and a blue right half.
QImage halves(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::blue);
    QPainter(&img).fillRect(0, 0, w / 2, h, Qt::red);
    return img;
}

QByteArray jpegBytes(const QImage &img)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(95);
    writer.write(img);
    return bytes;
}

// The same JPEG with an EXIF block carrying `orientation` right after its start.
QByteArray withOrientation(const QByteArray &jpeg, int orientation)
{
    const unsigned char exif[] = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0,           // APP1, length 34
                                  'M', 'M', 0x00, 0x2A, 0x00, 0x00, 0x00, 0x08,               // big-endian TIFF
                                  0x00, 0x01,                                                 // one entry
                                  0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01,             // tag 274, SHORT, 1
                                  0x00, static_cast<unsigned char>(orientation), 0x00, 0x00,  // value
                                  0x00, 0x00, 0x00, 0x00};                                    // no next IFD
    QByteArray out = jpeg.left(2);
    out.append(reinterpret_cast<const char *>(exif), sizeof exif);
    out.append(jpeg.mid(2));
    return out;
}

class DocumentFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/velm-docfile-XXXXXX";
        dir = mkdtemp(tmpl);
        currentIdentity() = Identity{};
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString((dir / "data").string()));
    }
    void TearDown() override
    {
        currentIdentity() = Identity{};
        fs::remove_all(dir);
    }

    std::string picture(const std::string &name, const QImage &img)
    {
        const fs::path p = dir / name;
        img.save(QString::fromStdString(p.string()));
        return p.string();
    }

    // A saved map of a 400 x 300 picture with five points.
    std::string savedMap(const std::string &name = "alps")
    {
        const std::string pic = picture(name + ".png", halves(400, 300));
        CVelmDoc doc;
        RecordingPrompt prompt;
        prompt.answer = UserPrompt::Answer::Yes;
        EXPECT_TRUE(doc.OnOpenDocument(pic, prompt)) << (prompt.warnings.empty() ? "" : prompt.warnings[0]);
        const double pts[5][4] = {{10, 10, 46.10, 7.00}, {390, 12, 46.10, 7.05}, {200, 150, 46.08, 7.025},
                                  {15, 290, 46.06, 7.0}, {380, 280, 46.06, 7.05}};
        for (const auto &p : pts) {
            TiePoint t;
            t.x = p[0];
            t.y = p[1];
            t.lat = p[2];
            t.lon = p[3];
            doc.points().add(t);
        }
        doc.info().name = QString::fromUtf8("Alps – Nord");
        doc.SetModifiedFlag(true);
        EXPECT_TRUE(doc.OnSaveDocument(doc.documentPath(), prompt));
        return doc.documentPath();
    }

    fs::path dir;
};

} // namespace

TEST_F(DocumentFile, NewMapFromAPictureAndItsFiles)
{
    currentIdentity().userId = 77;
    const std::string path = savedMap();
    EXPECT_EQ(path, (dir / "alps.velm").string());
    EXPECT_TRUE(fs::exists(dir / "alps.thumb.jpg"));

    const std::string text = readAll(path);
    EXPECT_EQ(text.rfind("<document ", 0), 0u); // no declaration, no byte-order mark
    EXPECT_NE(text.find("\r\n    <point "), std::string::npos);
    // Every line break is CR LF.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        ASSERT_EQ(text[at - 1], '\r');

    TiXmlDocument xml;
    xml.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    const TiXmlElement *root = xml.RootElement();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->Attribute("image-file"), "alps.png");
    EXPECT_STREQ(root->Attribute("userid"), "77");
    EXPECT_STREQ(root->Attribute("mcid"), "77");
    EXPECT_STREQ(root->Attribute("localid"), "alps");
    EXPECT_STREQ(root->Attribute("sizex"), "400");
    EXPECT_STREQ(root->Attribute("server-ver"), "2");
    EXPECT_STREQ(root->Attribute("app-ver"), "8.4.us");
    EXPECT_STREQ(root->Attribute("name"), "Alps – Nord");
    // The document's own attributes follow the map information, in their order.
    std::vector<std::string> names;
    for (const TiXmlAttribute *a = root->FirstAttribute(); a; a = a->Next())
        names.push_back(a->Name());
    const std::vector<std::string> tail = {"need-server-update", "need-picture-update", "need-thumb-update",
                                           "image-file", "picture-opacity", "picture-saturation", "p1", "p2",
                                           "algorithm", "thumb-quality", "thumb-l", "thumb-t", "thumb-r", "thumb-b",
                                           "server-ver", "app-ver", "server-path", "signature"};
    ASSERT_GE(names.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(names.end() - tail.size(), names.end()), tail);
    EXPECT_EQ(names.front(), "name");
    // Points, then the tracks element.
    const TiXmlElement *first = root->FirstChildElement();
    EXPECT_STREQ(first->Value(), "point");
    EXPECT_STREQ(first->Attribute("local"), "1");
    const TiXmlNode *last = root->LastChild();
    EXPECT_STREQ(last->Value(), "tracks");
    // The thumbnail is the centred square of the landscape picture.
    EXPECT_STREQ(root->Attribute("thumb-l"), "50");
    EXPECT_STREQ(root->Attribute("thumb-r"), "350");
    EXPECT_STREQ(root->Attribute("thumb-b"), "300");
}

TEST_F(DocumentFile, RoundTripKeepsTheSignature)
{
    const std::string path = savedMap();
    CVelmDoc a;
    RecordingPrompt prompt;
    ASSERT_TRUE(a.OnOpenDocument(path, prompt));
    EXPECT_TRUE(prompt.warnings.empty());
    const std::string signature = a.Signature();
    TiXmlDocument xml;
    xml.LoadFile(path.c_str(), TIXML_ENCODING_UTF8);
    EXPECT_EQ(signature, xml.RootElement()->Attribute("signature"));
    ASSERT_TRUE(a.OnSaveDocument(path, prompt));
    CVelmDoc b;
    ASSERT_TRUE(b.OnOpenDocument(path, prompt));
    EXPECT_EQ(b.Signature(), signature);
    EXPECT_EQ(b.points().size(), 5u);
    EXPECT_EQ(b.info().name.toStdString(), "Alps – Nord");
    EXPECT_FALSE(b.IsModified());
    EXPECT_EQ(b.needServerUpdate(), 1); // never published

    // Attributes left out of the signature do not change it; a point does.
    b.info().tileSize = 256;
    b.info().userId = "5";
    EXPECT_EQ(b.Signature(), signature);
    b.points().edit(0).x += 1;
    EXPECT_NE(b.Signature(), signature);
    // Packed points are not written into the document, but the signature covers them.
    b.setPointsPacked(true);
    const std::string packedSignature = b.Signature();
    ASSERT_TRUE(b.OnSaveDocument(path, prompt)) << (prompt.warnings.empty() ? "" : prompt.warnings.back());
    EXPECT_EQ(readAll(path).find("<point "), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "alps.emap"));
    CVelmDoc c;
    ASSERT_TRUE(c.OnOpenDocument(path, prompt)) << (prompt.warnings.empty() ? "" : prompt.warnings.back());
    EXPECT_TRUE(c.pointsPacked());
    EXPECT_EQ(c.points().size(), 5u);
    EXPECT_EQ(c.Signature(), packedSignature);
}

TEST_F(DocumentFile, ReadingRules)
{
    const std::string pic = picture("m.png", halves(200, 100));
    const std::string hash = [&] {
        std::string d, e;
        FileHash(pic, d, e);
        return d;
    }();
    writeAll(dir / "m.velm", "<document P1=\"9\" p1=\"3.5\" P2=\"2.5\" server-path=\"null\" image-file=\"../../etc/m.png\" "
                             "hashcode=\"" + hash + "\"><point x=\"1\" y=\"2\" lat=\"46\" lon=\"7\"/></document>");
    CVelmDoc doc;
    RecordingPrompt prompt;
    ASSERT_TRUE(doc.OnOpenDocument((dir / "m.velm").string(), prompt)) << prompt.warnings[0];
    EXPECT_EQ(doc.calibration().p1, 3.5);
    EXPECT_EQ(doc.calibration().p2, 2.5);
    EXPECT_EQ(doc.serverPath(), "");
    EXPECT_EQ(doc.picturePath(), (dir / "m.png").string()); // the folder part is ignored
    EXPECT_EQ(doc.needServerUpdate(), 1);                   // no "server-ver"
    EXPECT_EQ(doc.info().localId.toStdString(), "m");
    EXPECT_EQ(doc.width(), 200);
    EXPECT_EQ(doc.TitleSuffix(), " [png 200x100]");

    // A thumbnail crop at the ends of the integers is held to picture coordinates.
    writeAll(dir / "m.velm", "<document image-file=\"m.png\" thumb-l=\"2147483647\" thumb-t=\"0\" "
                             "thumb-r=\"-2147483648\" thumb-b=\"-2147483648\"/>");
    ASSERT_TRUE(doc.OnOpenDocument((dir / "m.velm").string(), prompt));
    EXPECT_EQ(doc.thumbRect().left(), 1'000'000'000);
    EXPECT_EQ(doc.thumbRect().bottom(), -1'000'000'001);

    // The short server name is replaced by the full host.
    Deployment d;
    d.mapServerShortName = "maps";
    d.mapServerHost = "maps.example.org";
    setDeployment(d);
    writeAll(dir / "m.velm", "<document image-file=\"m.png\" server-path=\"maps\" server-ver=\"2\" lp=\"2\" state=\"P\"/>");
    ASSERT_TRUE(doc.OnOpenDocument((dir / "m.velm").string(), prompt));
    EXPECT_EQ(doc.serverPath(), "maps.example.org");
    EXPECT_EQ(doc.needServerUpdate(), 0);
    EXPECT_EQ(prompt.informations,
              (std::vector<std::string>{"Map points are locked, you would not be able to update map on server",
                                        "Map is in 'pending' state"}));
    setDeployment(Deployment{});

    // ".velm" twice in a path: both change for the packed data.
    writeAll(dir / "x.velm", "<document/>");
    fs::create_directories(dir / "maps.velm");
    CVelmDoc other;
    RecordingPrompt quiet;
    quiet.answer = UserPrompt::Answer::Yes;
    picture("maps.velm/y.png", halves(200, 100));
    ASSERT_TRUE(other.OnOpenDocument((dir / "maps.velm" / "y.png").string(), quiet));
    EXPECT_EQ(other.packedDataPath(), (dir / "maps.emap" / "y.emap").string());
}

TEST_F(DocumentFile, OpenFailuresShowTheirMessageAndKeepTheDocument)
{
    const std::string good = savedMap("good");
    CVelmDoc doc;
    RecordingPrompt prompt;
    ASSERT_TRUE(doc.OnOpenDocument(good, prompt));
    const std::string signature = doc.Signature();

    picture("broken.png", halves(200, 100));
    writeAll(dir / "broken.velm", "<document><point></document>");
    writeAll(dir / "noroot.velm", "<map/>");
    writeAll(dir / "nopic.velm", "<document image-file=\"gone.png\"/>");
    writeAll(dir / "bad.png", "not a picture at all");
    writeAll(dir / "bad.velm", "<document image-file=\"bad.png\"/>");
    picture("changed.png", halves(200, 100));
    writeAll(dir / "changed.velm", "<document image-file=\"changed.png\" hashcode=\"0123456789abcdef0123456789abcdef\"/>");
    picture("owned.png", halves(200, 100));
    writeAll(dir / "owned.velm", "<document image-file=\"owned.png\"><point x=\"1\" y=\"1\" userid=\"500\" acc=\"0\"/></document>");
    // Pictures whose data ends early, for a new map and for a saved one, and one that
    // declares more pixels than any computer's memory holds.
    const QByteArray jpeg = velm::testing::encoded(velm::testing::patchwork(400, 300), "jpeg");
    writeAll(dir / "cut.jpg", jpeg.left(jpeg.size() / 2).toStdString());
    writeAll(dir / "cutmap.velm", "<document image-file=\"cut.jpg\"/>");
    writeAll(dir / "declared.jpg", velm::testing::jpegDeclaring20000Square().toStdString());
    writeAll(dir / "huge.png", velm::testing::pngDeclaring300000Square().toStdString());
    // Points past what a map can have, and positions out of any range.
    std::string many = "<document image-file=\"good.png\">";
    for (size_t i = 0; i <= kMostTiePoints; ++i)
        many += "<point x=\"" + std::to_string(i % 200) + "\" y=\"1\" lat=\"46\" lon=\"7\"/>";
    writeAll(dir / "many.velm", many + "</document>");
    int positions = 0;
    for (const char *position : {"x=\"2\" y=\"2\" lat=\"91\" lon=\"7\"", "x=\"2\" y=\"2\" lat=\"46\" lon=\"-400\"",
                                 "x=\"2\" y=\"2\" lat=\"1e308\" lon=\"7\"", "x=\"-3e9\" y=\"2\" lat=\"46\" lon=\"7\""})
        writeAll(dir / ("position-" + std::to_string(++positions) + ".velm"),
                 std::string("<document image-file=\"good.png\"><point x=\"1\" y=\"1\" lat=\"46\" lon=\"7\"/>") +
                     "<point " + position + "/></document>");

    const std::string d = dir.string() + "/";
    const std::string endsEarly = " - the picture data ends early (premature end of JPEG file)";
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {d + "missing.velm", "Cannot open '" + d + "missing.velm'"},
        {d + "broken.velm", "Cannot load '" + d + "broken.velm' - "},
        {d + "noroot.velm", "Cannot open '" + d + "noroot.velm' - file corrupted (root missing)"},
        {d + "nopic.velm", "Cannot find '" + d + "gone.png'"},
        {d + "bad.velm", "Cannot load '" + d + "bad.png'"},
        {d + "changed.velm", "Picture image has changed (hash is different). THIS IS NOT NORMAL."},
        {d + "owned.velm", "You do not have access rights to this map"},
        {d + "cut.jpg", "Cannot load '" + d + "cut.jpg'" + endsEarly},
        {d + "cutmap.velm", "Cannot load '" + d + "cut.jpg'" + endsEarly},
        // Refused as too large on a computer with less than 3 GB, else as ending early.
        {d + "declared.jpg", "Cannot load '" + d + "declared.jpg' - the picture "},
        {d + "huge.png", "Cannot load '" + d + "huge.png' - the picture is too large to open: 300000 x 300000 pixels "
                         "need 343323 MB of memory, more than this computer can give ("},
        {d + "many.velm", "Cannot load '" + d + "many.velm' - The map has 10001 points, more than the 10000 a map can have"},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    for (const auto &entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind("position-", 0) == 0)
            all.push_back({entry.path().string(), "Cannot load '" + entry.path().string() +
                                                      "' - Point 2 has a position that is not a number or out of range"});
    const auto files = [this] {
        std::vector<fs::path> names;
        for (const auto &entry : fs::directory_iterator(dir))
            names.push_back(entry.path());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<fs::path> before = files();
    ASSERT_EQ(all.size(), std::size(cases) + 4);
    for (const auto &c : all) {
        prompt.warnings.clear();
        EXPECT_FALSE(doc.OnOpenDocument(c.path, prompt)) << c.path;
        ASSERT_EQ(prompt.warnings.size(), 1u) << c.path;
        EXPECT_EQ(prompt.warnings[0].substr(0, c.message.size()), c.message);
        EXPECT_EQ(doc.documentPath(), good);
        EXPECT_EQ(doc.Signature(), signature);
        // A failed open writes nothing: no new map, no thumbnail.
        EXPECT_EQ(files(), before) << c.path;
    }
    // Neither is a picture that ends early taken as the map's new picture.
    const int pictureSize = doc.info().pictureSize;
    prompt.warnings.clear();
    EXPECT_FALSE(doc.AdoptPicture(d + "cut.jpg", prompt));
    EXPECT_EQ(prompt.warnings, std::vector<std::string>{"Cannot load '" + d + "cut.jpg'" + endsEarly});
    EXPECT_EQ(doc.picturePath(), d + "good.png");
    EXPECT_EQ(doc.info().pictureSize, pictureSize);
    EXPECT_EQ(doc.Signature(), signature);

    // The owner of a point with accuracy 0 may open the map.
    currentIdentity().userId = 500;
    EXPECT_TRUE(doc.OnOpenDocument(d + "owned.velm", prompt));
}

TEST_F(DocumentFile, NewMapQuestions)
{
    const std::string tiny = picture("tiny.png", halves(50, 50));
    CVelmDoc doc;
    RecordingPrompt no;
    EXPECT_FALSE(doc.OnOpenDocument(tiny, no));
    EXPECT_EQ(no.questions, std::vector<std::string>{"This is a very small image, would you like to continue?"});
    EXPECT_TRUE(doc.documentPath().empty());
    EXPECT_FALSE(fs::exists(dir / "tiny.thumb.jpg"));

    RecordingPrompt yes;
    yes.answer = UserPrompt::Answer::Yes;
    EXPECT_TRUE(doc.OnOpenDocument(tiny, yes));
    EXPECT_EQ(doc.info().userId.toStdString(), "2"); // nobody logged in
    EXPECT_TRUE(fs::exists(dir / "tiny.thumb.jpg"));
}

TEST_F(DocumentFile, SaveFailureKeepsThePreviousFile)
{
    const std::string path = savedMap();
    const std::string before = readAll(path);
    CVelmDoc doc;
    RecordingPrompt prompt;
    ASSERT_TRUE(doc.OnOpenDocument(path, prompt));
    const std::string elsewhere = (dir / "no" / "such" / "folder.velm").string();
    EXPECT_FALSE(doc.OnSaveDocument(elsewhere, prompt));
    ASSERT_EQ(prompt.warnings.size(), 1u);
    EXPECT_EQ(prompt.warnings[0], "Cannot open '" + elsewhere + "' for writing");
    EXPECT_EQ(readAll(path), before);
}

TEST_F(DocumentFile, ThumbnailIsUprightForEveryOrientation)
{
    // Stored 200 x 100, red left half: shown turned by 90 degrees clockwise
    // (orientation 6) the red half is at the top.
    const QByteArray jpeg = withOrientation(jpegBytes(halves(200, 100)), 6);
    writeAll(dir / "turned.jpg", jpeg.toStdString());
    CVelmDoc doc;
    RecordingPrompt prompt;
    prompt.answer = UserPrompt::Answer::Yes;
    ASSERT_TRUE(doc.OnOpenDocument((dir / "turned.jpg").string(), prompt));
    EXPECT_EQ(doc.info().orientation, 6);
    EXPECT_EQ(doc.width(), 200);
    EXPECT_EQ(doc.height(), 100);
    // Upright 100 x 200: the crop is the full width, centred vertically.
    EXPECT_EQ(doc.thumbRect(), QRect(0, 50, 100, 100));
    const QImage thumb(QString::fromStdString((dir / "turned.thumb.jpg").string()));
    ASSERT_EQ(thumb.size(), QSize(96, 96));
    // The crop spans the middle of the upright picture: red above, blue below.
    EXPECT_GT(QColor(thumb.pixel(48, 10)).red(), 200);
    EXPECT_GT(QColor(thumb.pixel(48, 85)).blue(), 200);
    EXPECT_NE(doc.SummaryLine().find("200x100 rotate 90"), std::string::npos);

    for (int o : {1, 2, 3, 4, 5, 7, 8}) {
        const QString p = QString::fromStdString((dir / ("o" + std::to_string(o) + ".jpg")).string());
        writeAll(p.toStdString(), withOrientation(jpegBytes(halves(200, 100)), o).toStdString());
        EXPECT_EQ(readExifOrientation(p), o);
        VelmPicture pic;
        ASSERT_TRUE(pic.load(p));
        // The whole upright picture: the red half sits where the orientation puts it.
        const QImage up = QImage::fromData(pic.makeThumbnail(QRect(QPoint(0, 0), pic.uprightSize()), 96, 95));
        const QPoint redCorner = uprightFromStored(QPoint(0, 0), o, QSize(96, 96));
        const QPoint probe((redCorner.x() > 48 ? 90 : 5), (redCorner.y() > 48 ? 90 : 5));
        EXPECT_GT(QColor(up.pixel(probe)).red(), 200) << "orientation " << o;
    }
}

namespace {

bool sameBytes(const fs::path &a, const fs::path &b)
{
    return fs::exists(a) && fs::exists(b) && readAll(a) == readAll(b);
}

// Lowers the file size limit of this process for one block: writes beyond it fail
// (instead of killing the process) as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_before);
        rlimit lowered = m_before;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_before);
        std::signal(SIGXFSZ, m_signal);
    }

private:
    rlimit m_before{};
    void (*m_signal)(int) = nullptr;
};

} // namespace

// Saved into another folder, the map takes its picture, the picture's reduced copies,
// its thumbnail and its tile archive along, and opens from there.
TEST_F(DocumentFile, SaveAsIntoAnotherFolderTakesThePictureAlong)
{
    const std::string path = savedMap();
    writeAll(dir / "alps.1.jpg", "half");
    writeAll(dir / "alps.2.jpg", "quarter");
    writeAll(dir / "alps.4.jpg", "not a copy: alps.3.jpg is missing");
    writeAll(dir / "alps.png.tiles", "tiles");
    CVelmDoc doc;
    RecordingPrompt prompt;
    ASSERT_TRUE(doc.OnOpenDocument(path, prompt));

    const fs::path other = dir / "other";
    fs::create_directories(other);
    const std::string moved = (other / "moved.velm").string();
    ASSERT_TRUE(doc.OnSaveDocument(moved, prompt)) << (prompt.warnings.empty() ? "" : prompt.warnings.back());
    for (const char *name : {"alps.png", "alps.1.jpg", "alps.2.jpg", "alps.thumb.jpg", "alps.png.tiles"})
        EXPECT_TRUE(sameBytes(dir / name, other / name)) << name;
    EXPECT_FALSE(fs::exists(other / "alps.4.jpg"));
    EXPECT_EQ(doc.picturePath(), (other / "alps.png").string());
    EXPECT_EQ(doc.documentPath(), moved);
    EXPECT_TRUE(prompt.questions.empty());
    {
        CVelmDoc reopened;
        RecordingPrompt quiet;
        ASSERT_TRUE(reopened.OnOpenDocument(moved, quiet)) << (quiet.warnings.empty() ? "" : quiet.warnings.back());
        EXPECT_EQ(reopened.points().size(), 5u);
        EXPECT_EQ(reopened.picturePath(), (other / "alps.png").string());
    }

    // A different picture of the same name is replaced only after a Yes; No stops the
    // save and leaves files and document as they were.
    const fs::path third = dir / "third";
    fs::create_directories(third);
    writeAll(third / "alps.png", "someone else's picture");
    writeAll(third / "alps.1.jpg", "half"); // the same bytes: taken as it is, no question
    const std::string thirdDoc = (third / "t.velm").string();
    prompt.answer = UserPrompt::Answer::No;
    EXPECT_FALSE(doc.OnSaveDocument(thirdDoc, prompt));
    ASSERT_EQ(prompt.questions.size(), 1u);
    EXPECT_EQ(prompt.questions[0], "File " + (third / "alps.png").string() + " exists.\nOverwrite?");
    EXPECT_EQ(readAll(third / "alps.png"), "someone else's picture");
    EXPECT_FALSE(fs::exists(third / "t.velm"));
    EXPECT_FALSE(fs::exists(third / "alps.2.jpg"));
    EXPECT_EQ(doc.documentPath(), moved);
    EXPECT_EQ(doc.picturePath(), (other / "alps.png").string());

    prompt.answer = UserPrompt::Answer::Yes;
    ASSERT_TRUE(doc.OnSaveDocument(thirdDoc, prompt));
    EXPECT_EQ(prompt.questions.size(), 2u);
    EXPECT_TRUE(sameBytes(dir / "alps.png", third / "alps.png"));
    EXPECT_TRUE(sameBytes(dir / "alps.2.jpg", third / "alps.2.jpg"));
    CVelmDoc reopened;
    ASSERT_TRUE(reopened.OnOpenDocument(thirdDoc, prompt));
    EXPECT_EQ(reopened.points().size(), 5u);
}

// Packed points that cannot be written (a full disk) leave no new document without
// them, and the document still names its previous files.
TEST_F(DocumentFile, FailedPackedSaveLeavesNoDocumentWithoutPoints)
{
    const std::string path = savedMap();
    CVelmDoc doc;
    RecordingPrompt prompt;
    ASSERT_TRUE(doc.OnOpenDocument(path, prompt));
    // Enough points that their archive cannot stay under the limit below, while the
    // document itself (no points in it) does.
    std::uint32_t state = 12345;
    const auto next = [&] { return (state = state * 1103515245u + 12345u) >> 8; };
    for (int i = 0; i < 6000; ++i) {
        TiePoint t;
        t.x = double(next() % 400000) / 1000;
        t.y = double(next() % 300000) / 1000;
        t.lat = 46 + double(next() % 1000000) * 1e-7;
        t.lon = 7 + double(next() % 1000000) * 1e-7;
        t.use = 0;
        doc.points().add(t);
    }
    doc.setPointsPacked(true);
    const fs::path other = dir / "other";
    fs::create_directories(other);
    const std::string moved = (other / "moved.velm").string();
    {
        FileSizeLimit limit(48 * 1024);
        EXPECT_FALSE(doc.OnSaveDocument(moved, prompt));
    }
    ASSERT_FALSE(prompt.warnings.empty());
    EXPECT_EQ(prompt.warnings.back().rfind("Error ", 0), 0u) << prompt.warnings.back();
    EXPECT_FALSE(fs::exists(moved)) << "a document whose packed points are missing";
    EXPECT_EQ(doc.documentPath(), path);
    EXPECT_EQ(doc.picturePath(), (dir / "alps.png").string());
    EXPECT_EQ(doc.packedDataPath(), (dir / "alps.emap").string());

    // With room on the disk the same save works and the points come back.
    ASSERT_TRUE(doc.OnSaveDocument(moved, prompt));
    CVelmDoc reopened;
    ASSERT_TRUE(reopened.OnOpenDocument(moved, prompt));
    EXPECT_TRUE(reopened.pointsPacked());
    EXPECT_EQ(reopened.points().size(), 6005u);
}

// A map with points in the document, saved over a map whose points were packed, takes
// the place of both of its files: the old packed points never come back on opening.
TEST_F(DocumentFile, SavingOverAPackedMapDropsItsPackedPoints)
{
    const std::string path = savedMap();
    RecordingPrompt prompt;
    CVelmDoc packed;
    ASSERT_TRUE(packed.OnOpenDocument(path, prompt));
    packed.setPointsPacked(true);
    const std::string target = (dir / "target.velm").string();
    ASSERT_TRUE(packed.OnSaveDocument(target, prompt));
    ASSERT_TRUE(fs::exists(dir / "target.emap"));

    CVelmDoc plain;
    ASSERT_TRUE(plain.OnOpenDocument(path, prompt));
    plain.points().removeAt(0);
    ASSERT_EQ(plain.points().size(), 4u);
    ASSERT_TRUE(plain.OnSaveDocument(target, prompt));
    EXPECT_FALSE(fs::exists(dir / "target.emap"));
    CVelmDoc reopened;
    ASSERT_TRUE(reopened.OnOpenDocument(target, prompt));
    EXPECT_FALSE(reopened.pointsPacked());
    EXPECT_EQ(reopened.points().size(), 4u);
    EXPECT_TRUE(prompt.warnings.empty()) << prompt.warnings.front();
}

// Opening checks the map's server against the settings and brings the published
// addresses up to date.
TEST_F(DocumentFile, OpeningNamesAnotherServerAndMaintainsAddresses)
{
    // Put back for the other tests however this one ends.
    struct Restore {
        const Deployment deploymentBefore = deployment();
        const ServerSettings settingsBefore = serverSettings();
        ~Restore()
        {
            setDeployment(deploymentBefore);
            serverSettings() = settingsBefore;
        }
    } restore;
    Deployment d = restore.deploymentBefore;
    d.mapServerHost = "maps.example.org";
    d.mapServerShortName = "example";
    d.mapServerDomain = "example.org";
    d.mapServerOldHosts = {"old-maps.example.net"};
    setDeployment(d);
    serverSettings().serverHost = "maps.example.org";
    picture("alps.png", halves(400, 300));

    const std::string other = "This map belongs to map server different than your current settings";
    struct Case {
        const char *serverPath, *url, *thumb;
        bool warned;
        const char *wantUrl, *wantThumb, *wantOrig;
        int needUpdate;
    };
    const Case cases[] = {
        // On the current server: nothing to do.
        {"", "http://maps.example.org/p/1.jpg", "http://maps.example.org/t/1.jpg", false,
         "http://maps.example.org/p/1.jpg", "http://maps.example.org/t/1.jpg", "", 0},
        // The short name is the current server; an old host name becomes the current one.
        {"example", "http://old-maps.example.net/p/1.jpg", "http://OLD-MAPS.example.net/t/1.jpg", false,
         "http://maps.example.org/p/1.jpg", "http://maps.example.org/t/1.jpg", "", 0},
        // A picture address elsewhere becomes the original address.
        {"maps.example.org", "http://pictures.elsewhere.net/1.jpg", "http://maps.example.org/t/1.jpg", false, "",
         "http://maps.example.org/t/1.jpg", "http://pictures.elsewhere.net/1.jpg", 1},
        // Another server: said, and the map opens; never published, no address to keep.
        {"other.example.com", "", "", true, "", "", "", 0},
        {"MAPS.EXAMPLE.ORG", "", "", false, "", "", "", 0},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(n);
        const fs::path path = dir / ("m" + std::to_string(n++) + ".velm");
        writeAll(path, std::string("<document url=\"") + c.url + "\" thumburl=\"" + c.thumb +
                           "\" origurl=\"\" server-path=\"" + c.serverPath +
                           "\" need-server-update=\"0\" server-ver=\"2\" image-file=\"alps.png\"/>");
        CVelmDoc doc;
        RecordingPrompt prompt;
        ASSERT_TRUE(doc.OnOpenDocument(path.string(), prompt)) << (prompt.warnings.empty() ? "" : prompt.warnings[0]);
        EXPECT_EQ(std::count(prompt.warnings.begin(), prompt.warnings.end(), other), c.warned ? 1 : 0);
        EXPECT_EQ(doc.info().pictureUrl.toStdString(), c.wantUrl);
        EXPECT_EQ(doc.info().thumbnailUrl.toStdString(), c.wantThumb);
        EXPECT_EQ(doc.info().origUrl.toStdString(), c.wantOrig);
        EXPECT_EQ(doc.needServerUpdate(), c.needUpdate);
    }
}

// A path typed relative to the working folder is kept absolute: the document, the
// local list of maps and the recent files still name the file from another folder.
TEST_F(DocumentFile, RelativePathsAreKeptAbsolute)
{
    const std::string path = savedMap();
    struct WorkingFolder {
        const fs::path before = fs::current_path();
        ~WorkingFolder() { fs::current_path(before); }
    } restore;
    fs::create_directories(dir / "elsewhere");
    fs::current_path(dir);

    CVelmDoc doc;
    RecordingPrompt prompt;
    ASSERT_TRUE(doc.OnOpenDocument("alps.velm", prompt));
    EXPECT_EQ(doc.documentPath(), path);
    EXPECT_EQ(doc.picturePath(), (dir / "alps.png").string());
    AppSettings::addRecentFile("alps.velm");
    EXPECT_EQ(AppSettings::recentFiles().value(0).toStdString(), path);

    fs::current_path(dir / "elsewhere");
    doc.info().id = "77";
    ASSERT_TRUE(doc.OnSaveDocument(doc.documentPath(), prompt));
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / "alps.velm"));
    LocalMapIndex index;
    index.load();
    EXPECT_EQ(index.pathFor("77").toStdString(), path);
    index.set("78", "maps/other.velm");
    EXPECT_EQ(index.pathFor("78").toStdString(), (dir / "elsewhere" / "maps" / "other.velm").string());

    // Saved under a relative name in another folder, the map lands there and names it.
    ASSERT_TRUE(doc.OnSaveDocument("copy.velm", prompt));
    EXPECT_EQ(doc.documentPath(), (dir / "elsewhere" / "copy.velm").string());
    fs::current_path(dir);
    CVelmDoc reopened;
    ASSERT_TRUE(reopened.OnOpenDocument("elsewhere/copy.velm", prompt))
        << (prompt.warnings.empty() ? "" : prompt.warnings.back());
    EXPECT_EQ(reopened.points().size(), 5u);
}

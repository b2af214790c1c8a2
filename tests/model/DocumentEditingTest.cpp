// Editing commands and undo on a real document with a picture.

#include "support/TiePoints.h"
#include "model/VelmDoc.h"
#include "platform/DisplaySettings.h"
#include "platform/UserPrompt.h"

#include <QImage>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

using namespace velm;
namespace fs = std::filesystem;

namespace {

class Recorder : public UserPrompt {
public:
    std::vector<std::string> warnings;
    std::vector<std::string> questions;
    Answer answer = Answer::Yes;
    void warn(const std::string &t) override { warnings.push_back(t); }
    void inform(const std::string &) override {}
    Answer ask(const std::string &q) override
    {
        questions.push_back(q);
        return answer;
    }
};

TiePoint tp(double x, double y, double lat, double lon, int use = 1)
{
    return velm::testing::tiePointAt(x, y, lat, lon, use);
}

class Editing : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/velm-edit-XXXXXX";
        dir = mkdtemp(tmpl);
        ASSERT_TRUE(doc.OnOpenDocument(picture("old.png", 400, 300), prompt));
        for (int i = 0; i < 4; ++i)
            doc.AddPoint(tp(50 + 100 * i, 40 + 60 * i, 46.1 - i * 0.01, 7 + i * 0.01));
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string picture(const std::string &name, int w, int h)
    {
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(Qt::gray);
        const std::string path = (dir / name).string();
        img.save(QString::fromStdString(path));
        return path;
    }
    std::string write(const std::string &name, const std::string &text)
    {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    fs::path dir;
    Recorder prompt;
    CVelmDoc doc;
};

std::string readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST_F(Editing, UndoAndRedoOfPointCommands)
{
    EXPECT_EQ(doc.undoStack().undoLabel(), "Add point");
    doc.points().setSelected(1, true);
    doc.OnDisablePoints();
    EXPECT_EQ(doc.undoStack().undoLabel(), "Disable point 2");
    EXPECT_EQ(doc.points()[1].use, 0);
    doc.points().setSelected(3, true);
    EXPECT_EQ(doc.points().SelectionState(), 0);
    doc.OnRemovePoints();
    EXPECT_EQ(doc.undoStack().undoLabel(), "Remove points");
    ASSERT_EQ(doc.points().size(), 2u);
    EXPECT_EQ(doc.points()[1].index, 1);

    doc.OnEditUndo();
    ASSERT_EQ(doc.points().size(), 4u);
    EXPECT_EQ(doc.undoStack().redoLabel(), "Remove points");
    doc.OnEditUndo();
    EXPECT_EQ(doc.points()[1].use, 1);
    doc.OnEditRedo();
    EXPECT_EQ(doc.points()[1].use, 0);
    // A new edit after an undo makes redo unavailable.
    ASSERT_TRUE(doc.undoStack().canRedo());
    doc.AddPoint(tp(1, 1, 46, 7));
    EXPECT_FALSE(doc.undoStack().canRedo());
}

TEST_F(Editing, CsvExportAndImport)
{
    doc.points().setSelected(2, true);
    doc.OnDisablePoints();
    const std::string out = (dir / "points.csv").string();
    ASSERT_TRUE(doc.ExportCsv(out, prompt));
    const std::string text = readAll(out);
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), "X,Y,Latitude,Longitude,Weight,Use\r\n");
    EXPECT_NE(text.find("250.000000,160.000000,46.080000,7.020000,1.000000,no\r\n"), std::string::npos);
    EXPECT_FALSE(doc.ExportCsv((dir / "no" / "x.csv").string(), prompt));
    EXPECT_EQ(prompt.warnings.back(), "Cannot open " + (dir / "no" / "x.csv").string());

    // Header in any case and spacing; four values per row pair across rows; junk reads 0.
    const size_t before = doc.points().size();
    const std::string in = write("in.txt", "some title\n Lat, Lon, X, Y, Weight \n"
                                           "46.5,7.5,10,20\n5,46.6,7.6,30,40\n6 46.7,7.7,,abc,7\n46.8,7.8");
    EXPECT_TRUE(doc.ImportPoints(in, prompt));
    ASSERT_EQ(doc.points().size(), before + 3);
    const TiePoint &p = doc.points()[before];
    EXPECT_EQ(p.lat, 46.5);
    EXPECT_EQ(p.lon, 7.5);
    EXPECT_EQ(p.x, 10);
    EXPECT_EQ(p.weight, 5);
    EXPECT_EQ(doc.points()[before + 2].x, 0); // "abc"
    EXPECT_EQ(doc.points()[before + 2].index, int(before + 2));
    // The whole import is one undo step.
    EXPECT_EQ(doc.undoStack().undoLabel(), "Import points");
    doc.OnEditUndo();
    EXPECT_EQ(doc.points().size(), before);
    doc.OnEditRedo();
    EXPECT_EQ(doc.points().size(), before + 3);

    // A coordinate out of range stops the import and keeps what was read.
    const std::string bad = write("bad.csv", "lat,lon,x,y,weight\n46,7,1,2,3\n46,190,1,2,3\n47,8,1,2,3\n");
    const size_t n = doc.points().size();
    EXPECT_FALSE(doc.ImportPoints(bad, prompt));
    EXPECT_EQ(prompt.warnings.back(), "Error parsing 190");
    EXPECT_EQ(doc.points().size(), n + 1);
    // No header: nothing, and no undo step.
    const std::string none = write("none.csv", "x,y\n1,2\n");
    doc.ImportPoints(none, prompt);
    EXPECT_EQ(doc.points().size(), n + 1);
    EXPECT_FALSE(doc.ImportPoints((dir / "missing.csv").string(), prompt));
    EXPECT_EQ(prompt.warnings.back(), "Cannot open " + (dir / "missing.csv").string());
}

// A file that would take the map past its points adds nothing; a position out of
// range ends the import there.
TEST_F(Editing, CsvImportRefusesTooManyPointsAndPositionsThatAreNone)
{
    const size_t before = doc.points().size();
    std::string many = "lat,lon,x,y,weight\n";
    for (size_t i = 0; i < kMostTiePoints; ++i)
        many += "46.5,7.5," + std::to_string(i % 300) + ",20,1\n";
    prompt.warnings.clear();
    EXPECT_FALSE(doc.ImportPoints(write("many.csv", many), prompt));
    EXPECT_EQ(doc.points().size(), before);
    ASSERT_EQ(prompt.warnings.size(), 1u);
    EXPECT_EQ(prompt.warnings[0], TooManyPointsText(kMostTiePoints + 1) + ": nothing was imported from " +
                                      (dir / "many.csv").string());
    EXPECT_NE(doc.undoStack().undoLabel(), "Import points");

    for (const char *row : {"46.5,7.5,-2e9,20,1", "46.5,7.5,10,5e9,1", "46.5,7.5,10,1e308,1", "95,7.5,10,20,1"}) {
        SCOPED_TRACE(row);
        prompt.warnings.clear();
        const size_t now = doc.points().size();
        EXPECT_FALSE(doc.ImportPoints(write("bad.csv", std::string("lat,lon,x,y,weight\n46.6,7.6,1,2,1\n") + row), prompt));
        // The point before it is in; the bad one is not.
        EXPECT_EQ(doc.points().size(), now + 1);
        ASSERT_EQ(prompt.warnings.size(), 1u);
        EXPECT_EQ(prompt.warnings[0], "Point 2 of " + (dir / "bad.csv").string() +
                                          " has a position that is not a number or out of range");
    }
}

TEST_F(Editing, CsvImportSkipsAByteOrderMark)
{
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        const char *label;
        std::string text;
    };
    const Case cases[] = {
        {"before the header", bom + "lat,lon,x,y,weight\r\n46.5,7.5,10,20,5\r\n46.6,7.6,30,40,6\r\n"},
        {"before a title row", bom + "Points of the north slope\nLat, Lon, X, Y, Weight\n46.5,7.5,10,20,5\n46.6 7.6 30 40 6"},
        {"without one", "lat,lon,x,y,weight\n46.5,7.5,10,20,5\n46.6,7.6,30,40,6\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const size_t before = doc.points().size();
        EXPECT_TRUE(doc.ImportPoints(write("bom.csv", c.text), prompt));
        ASSERT_EQ(doc.points().size(), before + 2);
        const TiePoint &first = doc.points()[before];
        EXPECT_EQ(first.lat, 46.5);
        EXPECT_EQ(first.lon, 7.5);
        EXPECT_EQ(first.x, 10);
        EXPECT_EQ(first.y, 20);
        EXPECT_EQ(first.weight, 5);
        EXPECT_EQ(doc.points()[before + 1].weight, 6);
    }
}

TEST_F(Editing, PictureFitAndBorderRule)
{
    // A known transform: scaled by 2, shifted, slightly sheared.
    const PictureTransform truth{2.0, 0.1, 5.0, -0.05, 2.0, -3.0};
    std::vector<PicturePoint> from = {{10, 10}, {300, 20}, {40, 250}, {350, 280}, {200, 150}};
    std::vector<PicturePoint> to;
    for (const PicturePoint &p : from)
        to.push_back(truth.map(p));
    PictureTransform t;
    ASSERT_TRUE(PictureTransform::fit(from, to, t));
    EXPECT_NEAR(t.a, 2.0, 1e-12);
    EXPECT_NEAR(t.b, 0.1, 1e-12);
    EXPECT_NEAR(t.c, 5.0, 1e-9);
    EXPECT_NEAR(t.d, -0.05, 1e-12);
    EXPECT_NEAR(t.f, -3.0, 1e-9);
    // Points on a line give no fit.
    EXPECT_FALSE(PictureTransform::fit({{0, 0}, {1, 1}, {2, 2}}, {{0, 0}, {1, 1}, {2, 2}}, t));

    // Onto a 500 x 400 picture: x = W stays, x = W + 0.5 goes.
    CVelmDoc border;
    ASSERT_TRUE(border.OnOpenDocument(picture("b.png", 400, 300), prompt));
    border.points().add(tp(100, 100, 46, 7));
    border.points().add(tp(200, 100, 46, 7.1));
    border.points().add(tp(250, 100, 46, 7.2));
    const std::string target = picture("c.png", 500, 400);
    ASSERT_TRUE(border.MoveOntoPicture(target, PictureTransform{2, 0, 0, 0, 1, 0}, prompt));
    ASSERT_EQ(border.points().size(), 3u);
    EXPECT_EQ(border.points()[2].x, 500); // exactly on the border
    CVelmDoc half;
    ASSERT_TRUE(half.OnOpenDocument(picture("h.png", 400, 300), prompt));
    half.points().add(tp(250, 100, 46, 7.2));
    ASSERT_TRUE(half.MoveOntoPicture(target, PictureTransform{2, 0, 0.5, 0, 1, 0}, prompt));
    EXPECT_EQ(half.points().size(), 0u);
}

TEST_F(Editing, ReplacePictureUndoesWithItsPoints)
{
    const std::string oldPicture = doc.picturePath();
    const std::string smaller = picture("new.png", 200, 150);
    // Halves every position: the last point (350, 220) ends at (175, 110), inside;
    // a shift pushes two points out.
    ASSERT_TRUE(doc.ReplacePicture(smaller, PictureTransform{0.5, 0, 30, 0, 0.5, 0}, prompt));
    EXPECT_EQ(doc.picturePath(), smaller);
    EXPECT_EQ(doc.width(), 200);
    EXPECT_EQ(doc.points().size(), 3u);
    EXPECT_EQ(doc.needPictureUpdate(), 1);
    doc.OnEditUndo();
    EXPECT_EQ(doc.picturePath(), oldPicture);
    EXPECT_EQ(doc.width(), 400);
    EXPECT_EQ(doc.points().size(), 4u);
    ASSERT_NE(doc.picture(), nullptr);
    EXPECT_EQ(doc.picture()->width(), 400);

    // Another folder is refused.
    fs::create_directories(dir / "other");
    const std::string elsewhere = picture("other/x.png", 200, 150);
    EXPECT_FALSE(doc.ReplacePicture(elsewhere, PictureTransform{}, prompt));
    EXPECT_EQ(prompt.warnings.back().rfind("Please specify new picture in the same folder as current one (", 0), 0u);
}

TEST_F(Editing, CreateNewVersionLeavesTheMapAlone)
{
    doc.info().id = "123";
    doc.info().revision = 5;
    const std::string newPicture = picture("v2.png", 400, 300);
    std::string path;
    bool openNew = false;
    prompt.answer = UserPrompt::Answer::No;
    ASSERT_TRUE(doc.CreateNewVersion(newPicture, PictureTransform{}, prompt, path, openNew));
    EXPECT_FALSE(openNew);
    EXPECT_EQ(path, (dir / "v2.velm").string());
    EXPECT_EQ(prompt.questions.back(), "File " + path + " created.\nOpen new map file?");
    CVelmDoc copy;
    ASSERT_TRUE(copy.OnOpenDocument(path, prompt));
    EXPECT_EQ(copy.info().id.toStdString(), "");
    EXPECT_EQ(copy.info().upgradeId.toStdString(), "-123");
    EXPECT_EQ(copy.info().revision, 0);
    EXPECT_EQ(copy.points().size(), 4u);
    // The current map is untouched; a second run asks before overwriting.
    EXPECT_EQ(doc.info().id.toStdString(), "123");
    EXPECT_EQ(doc.picturePath(), (dir / "old.png").string());
    EXPECT_FALSE(doc.CreateNewVersion(newPicture, PictureTransform{}, prompt, path, openNew));
    EXPECT_EQ(prompt.questions.back(), "File " + path + " exists.\nOverwrite?");
}

namespace {

// Places a point that was made without positions, as the picture view (centre of the
// visible picture) and the web map (centre of the map) do when they hear of it.
class PlacingView : public DocumentView {
public:
    PlacingView(CVelmDoc &doc, const TiePoint &where) : m_doc(doc), m_where(where) {}
    void OnUpdate(DocumentView *, int code, const void *argument) override
    {
        codes.push_back(code);
        if (code != UpdatePointCreated || !argument)
            return;
        TiePoint &p = m_doc.points().edit(size_t(static_cast<const TiePoint *>(argument)->index));
        p.x = m_where.x;
        p.y = m_where.y;
        p.lat = m_where.lat;
        p.lon = m_where.lon;
    }
    std::vector<int> codes;

private:
    CVelmDoc &m_doc;
    TiePoint m_where;
};

struct Quality {
    std::vector<double> errors, weights;
    double average = 0, scale = 0, lat = 0, lon = 0;
};

Quality qualityOf(const CVelmDoc &doc)
{
    Quality q;
    for (size_t i = 0; i < doc.points().size(); ++i) {
        q.errors.push_back(doc.points()[i].error);
        q.weights.push_back(doc.points()[i].weight);
    }
    q.average = doc.points().averageError;
    q.scale = doc.metresPerPixel();
    q.lat = doc.info().latitude;
    q.lon = doc.info().longitude;
    return q;
}

void expectSameQuality(const Quality &a, const Quality &b, const std::string &what)
{
    EXPECT_EQ(a.errors, b.errors) << what;
    EXPECT_EQ(a.weights, b.weights) << what;
    EXPECT_EQ(a.average, b.average) << what;
    EXPECT_EQ(a.scale, b.scale) << what;
    EXPECT_EQ(a.lat, b.lat) << what;
    EXPECT_EQ(a.lon, b.lon) << what;
}

struct AutoWeightsSetting {
    explicit AutoWeightsSetting(bool on) { displaySettings().autoWeights = on ? 1 : 0; }
    ~AutoWeightsSetting() { displaySettings().autoWeights = 0; }
};

} // namespace

// A view that waits while it hears of a new point (the web map reads its centre) can
// let an undo take the point away; the views after it then hear of no point instead of
// the freed one.
TEST_F(Editing, ViewsAfterAWaitThatRemovedThePointHearOfNoPoint)
{
    struct UndoingView : DocumentView {
        CVelmDoc &doc;
        explicit UndoingView(CVelmDoc &d) : doc(d) {}
        void OnUpdate(DocumentView *, int code, const void *) override
        {
            if (code == UpdatePointCreated)
                doc.OnEditUndo();
        }
    };
    struct ArgumentView : DocumentView {
        std::vector<std::pair<int, const void *>> heard;
        void OnUpdate(DocumentView *, int code, const void *argument) override { heard.emplace_back(code, argument); }
    };
    CVelmDoc map;
    ASSERT_TRUE(map.OnOpenDocument(picture("w.png", 400, 300), prompt));
    map.AddPoint(tp(20, 20, 46.2, 7.0));
    UndoingView undoing(map);
    ArgumentView later;
    map.AddView(&undoing);
    map.AddView(&later);
    const TiePoint *made = map.AddSelectedPoint(TiePoint(), nullptr);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(map.points().size(), 1u);
    const auto created = std::find_if(later.heard.begin(), later.heard.end(),
                                      [](const auto &h) { return h.first == UpdatePointCreated; });
    ASSERT_NE(created, later.heard.end());
    EXPECT_EQ(created->second, nullptr);
    map.RemoveView(&later);
    map.RemoveView(&undoing);
}

// "New point" adds a point without positions; the views place it while they hear of
// it. The calibration must describe the point where it ends up, not at (0, 0).
TEST_F(Editing, NewPointIsCalibratedWhereTheViewsPlaceIt)
{
    for (bool autoWeights : {false, true}) {
        SCOPED_TRACE(autoWeights ? "automatic weights" : "hand weights");
        AutoWeightsSetting setting(autoWeights);
        CVelmDoc map;
        ASSERT_TRUE(map.OnOpenDocument(picture(autoWeights ? "a.png" : "h.png", 400, 300), prompt));
        const TiePoint corners[] = {tp(20, 20, 46.2, 7.0), tp(380, 30, 46.2, 7.1), tp(370, 280, 46.1, 7.1),
                                    tp(30, 270, 46.1, 7.0)};
        for (const TiePoint &c : corners)
            map.AddPoint(c);
        PlacingView view(map, tp(210, 140, 46.151, 7.052));
        map.AddView(&view);
        map.AddSelectedPoint(TiePoint(), nullptr);
        map.RemoveView(&view);
        ASSERT_EQ(map.points().size(), 5u);
        EXPECT_EQ(map.points()[4].x, 210);
        EXPECT_EQ(map.points()[4].lat, 46.151);
        // The views heard of the new point first, then of the recomputed residuals.
        ASSERT_GE(view.codes.size(), 2u);
        EXPECT_EQ(view.codes.front(), UpdatePointCreated);
        EXPECT_EQ(view.codes.back(), UpdateWeights);

        const Quality afterNewPoint = qualityOf(map);
        map.Recalculate();
        const Quality fresh = qualityOf(map);
        expectSameQuality(afterNewPoint, fresh, "after New point");
        EXPECT_GT(fresh.lat, 46.1);
        EXPECT_LT(fresh.average, 50);

        // Saved straight away, the file carries the same centre and weights.
        ASSERT_TRUE(map.OnSaveDocument(map.documentPath(), prompt));
        TiXmlDocument xml;
        ASSERT_TRUE(xml.LoadFile(map.documentPath().c_str(), TIXML_ENCODING_UTF8));
        const TiXmlElement *root = xml.RootElement();
        EXPECT_NEAR(std::stod(root->Attribute("lat")), fresh.lat, 1e-6);
        EXPECT_NEAR(std::stod(root->Attribute("lon")), fresh.lon, 1e-6);
        size_t i = 0;
        for (const TiXmlElement *p = root->FirstChildElement("point"); p; p = p->NextSiblingElement("point"), ++i) {
            ASSERT_LT(i, fresh.weights.size());
            EXPECT_NEAR(std::stod(p->Attribute("weight")), fresh.weights[i], 1e-6) << "point " << i;
        }
        EXPECT_EQ(i, 5u);
    }
}

// Every command that changes the calibration or the weights is one undo step with its
// label; undoing it brings back exactly what was there, and the step before it stays.
TEST_F(Editing, MapTypeAndWeightCommandsAreUndoSteps)
{
    struct Case {
        const char *label;
        std::function<void(CVelmDoc &)> run;
    };
    const Case cases[] = {
        {"Set Ski map type", [](CVelmDoc &d) { d.SetSkiMapType(); }},
        {"Set Flat map type", [](CVelmDoc &d) { d.SetFlatMapType(); }},
        {"Set Custom map type", [](CVelmDoc &d) { d.SetCustomMapType(3.3, 1.7); }},
        {"Use Triangulation Algorithm", [](CVelmDoc &d) { d.UseTriangulation(); }},
        {"Calculate Weights", [](CVelmDoc &d) { d.OnCalculateWeights(); }},
        {"Reset Weights", [](CVelmDoc &d) { d.OnResetWeights(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        CVelmDoc map;
        ASSERT_TRUE(map.OnOpenDocument(picture("w.png", 400, 300), prompt));
        map.AddPoint(tp(20, 20, 46.2, 7.0));
        map.AddPoint(tp(380, 30, 46.2, 7.1));
        map.AddPoint(tp(370, 280, 46.1, 7.1));
        // Hand-typed weights and exponents that none of the commands would produce.
        for (size_t i = 0; i < map.points().size(); ++i)
            map.points().edit(i).weight = 3.25 + double(i);
        map.setCalibration(CalibrationSettings{WeightedAffine, 2.5, 3.5});
        map.SetModifiedFlag(true);
        const size_t steps = map.undoStack().undoCount();
        const DocumentSnapshot before = map.Snapshot();

        c.run(map);
        ASSERT_EQ(map.undoStack().undoCount(), steps + 1);
        EXPECT_EQ(map.undoStack().undoLabel(), c.label);
        const DocumentSnapshot changed = map.Snapshot();
        const bool weightsChanged = changed.points[0].weight != before.points[0].weight;
        EXPECT_TRUE(weightsChanged || !(changed.calibration == before.calibration));

        map.OnEditUndo();
        EXPECT_EQ(map.undoStack().undoCount(), steps);
        EXPECT_EQ(map.undoStack().undoLabel(), "Add point");
        EXPECT_EQ(map.calibration().p1, 2.5);
        EXPECT_EQ(map.calibration().p2, 3.5);
        EXPECT_EQ(map.calibration().algorithm, WeightedAffine);
        for (size_t i = 0; i < map.points().size(); ++i)
            EXPECT_EQ(map.points()[i].weight, 3.25 + double(i)) << "point " << i;
        EXPECT_EQ(map.undoStack().redoLabel(), c.label);
        map.OnEditRedo();
        EXPECT_EQ(map.calibration().algorithm, changed.calibration.algorithm);
        EXPECT_EQ(map.points()[0].weight, changed.points[0].weight);
    }
}

// Undo and redo of a picture replacement bring back the picture's thumbnail crop and
// upload flags with it; a picture that no longer loads refuses the step and keeps it.
TEST_F(Editing, ReplacePictureUndoRestoresThumbnailAndFlags)
{
    const std::string oldPicture = doc.picturePath();
    const QRect oldCrop = doc.thumbRect();
    ASSERT_FALSE(oldCrop.isNull());
    const int oldPictureFlag = doc.needPictureUpdate();
    const int oldThumbFlag = doc.needThumbUpdate();
    ASSERT_EQ(oldPictureFlag, 0);

    const std::string taller = picture("tall.png", 150, 300);
    ASSERT_TRUE(doc.ReplacePicture(taller, PictureTransform{0.25, 0, 0, 0, 0.5, 0}, prompt));
    const QRect newCrop = doc.thumbRect();
    ASSERT_NE(newCrop, oldCrop);
    EXPECT_EQ(doc.needPictureUpdate(), 1);

    ASSERT_TRUE(doc.OnEditUndo(prompt));
    EXPECT_EQ(doc.picturePath(), oldPicture);
    EXPECT_EQ(doc.thumbRect(), oldCrop);
    EXPECT_EQ(doc.needPictureUpdate(), oldPictureFlag);
    EXPECT_EQ(doc.needThumbUpdate(), oldThumbFlag);
    ASSERT_TRUE(doc.OnEditRedo(prompt));
    EXPECT_EQ(doc.picturePath(), taller);
    EXPECT_EQ(doc.thumbRect(), newCrop);
    EXPECT_EQ(doc.needPictureUpdate(), 1);

    // The old picture is gone: the undo is refused, nothing changes, the step stays.
    const std::string kept = (dir / "old.png.kept").string();
    fs::rename(oldPicture, kept);
    const size_t warnings = prompt.warnings.size();
    const size_t points = doc.points().size();
    EXPECT_FALSE(doc.OnEditUndo(prompt));
    ASSERT_EQ(prompt.warnings.size(), warnings + 1);
    EXPECT_EQ(prompt.warnings.back(), "Failed to load image");
    EXPECT_EQ(doc.picturePath(), taller);
    EXPECT_EQ(doc.width(), 150);
    EXPECT_EQ(doc.points().size(), points);
    EXPECT_EQ(doc.thumbRect(), newCrop);
    ASSERT_TRUE(doc.undoStack().canUndo());
    EXPECT_EQ(doc.undoStack().undoLabel(), "Replace picture");
    // Back in place, the same step works.
    fs::rename(kept, oldPicture);
    EXPECT_TRUE(doc.OnEditUndo(prompt));
    EXPECT_EQ(doc.picturePath(), oldPicture);
    EXPECT_EQ(doc.width(), 400);
}

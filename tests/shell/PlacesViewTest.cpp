// Places in the desktop program, against the development server's places service: the
// picture view shows each place at the zooms its search suits, a click loads its
// details, "New place here" refuses maps that cannot have places and adds others, a
// place of the user can be deleted, painting asks the worker and the frame merges what
// it finds, and the map properties fill web page and phone from a chosen place.

#include "model/VelmDoc.h"
#include "overlays/places/DocumentPlaces.h"
#include "overlays/places/PlacesService.h"
#include "overlays/places/UserPlaces.h"
#include "platform/Deployment.h"
#include "platform/DisplaySettings.h"
#include "shell/EventWait.h"
#include "shell/MessageBoxWatcher.h"
#include "shell/PictureFixtures.h"
#include "shell/VelmDocPropertiesDlg.h"
#include "shell/VelmImageView.h"
#include "shell/VelmImagePane.h"
#include "shell/VelmSelectPlaceDlg.h"
#include "support/LoopbackDevServer.h"

#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

using namespace velm;
using namespace velm::testing;

namespace {

const char *const kDevKey = "quenlar-devserver-places-key-0123456789";

std::string seedAt(const std::string &name, const GeoPoint &g, const std::string &vicinity,
                   const std::string &extra = "\tlodging\t027 966 00 00\thttp://www.hotelpost.example/\tCH\t4.5")
{
    char position[96];
    std::snprintf(position, sizeof position, "%.7f\t%.7f", g.lat, g.lon);
    return name + "\t" + position + "\t" + vicinity + extra + "\n";
}

// The places service of a devserver holding `seeds`, for this run.
std::unique_ptr<LoopbackDevServer> placesServer(const std::string &seeds)
{
    auto server = std::make_unique<LoopbackDevServer>([seeds](const QString &data, int) {
        return runDevServerTool({"add-places", "--data", data}, QByteArray::fromStdString(seeds));
    });
    Deployment d = deployment();
    d.placesHost = "127.0.0.1";
    d.placesPort = server->port();
    d.placesKey = kDevKey;
    setDeployment(d);
    return server;
}

class PlacesView : public ::testing::Test {
protected:
    void SetUp() override
    {
        displaySettings() = DisplaySettings{};
        displaySettings().showPlaces = 1;
    }
    void TearDown() override { displaySettings() = DisplaySettings{}; }

    // A 1600 × 1200 map with `points` well-placed points, shown fitted at half size.
    void openMap(int points)
    {
        std::vector<PicturePoint> at = {{400, 400}, {1200, 400}, {800, 900}, {200, 1000}, {1400, 1100}, {900, 200}};
        at.resize(size_t(points));
        ASSERT_TRUE(velm::testing::openMap(doc, writePng(dir.filePath("m.png"), 1600, 1200), at));
        view = std::make_unique<CVelmImageView>(doc);
        view->setPrompt(&prompt);
        view->resize(800, 600);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    // Places found around the picture position and given a radius class.
    PlaceRequestPtr found(PicturePoint around, long radius, int radiusClass)
    {
        auto request = std::make_shared<PlaceRequest>();
        const GeoPoint g = linearGeo(around.x, around.y);
        EXPECT_TRUE(Search(*request, "", radius, {}, g.lon, g.lat, prompt));
        for (auto &entry : request->places)
            entry.second->radiusClass = radiusClass;
        return request;
    }
    QPoint clientOf(const Place &place)
    {
        return view->clientFromStored(doc.GeoToPictureClamped(GeoPoint{place.lat, place.lon}));
    }
    void paint() { view->renderArea(QRect(QPoint(0, 0), view->viewport()->size())); }

    QTemporaryDir dir;
    CVelmDoc doc;
    YesPrompt prompt;
    std::unique_ptr<CVelmImageView> view;
};

TEST_F(PlacesView, PlacesAreShownAtTheZoomsTheirSearchSuitsAndUsersPlacesAlways)
{
    const auto server = placesServer(seedAt("Coarse", linearGeo(500, 500), "A") + seedAt("Fine", linearGeo(900, 500), "B"));
    ASSERT_TRUE(server->started()) << server->startError();
    openMap(3);
    const PlaceRequestPtr coarse = found({500, 500}, 20, 9);
    const PlaceRequestPtr fine = found({900, 500}, 20, 7);
    ASSERT_EQ(coarse->places.size(), 1u);
    ASSERT_EQ(fine->places.size(), 1u);
    doc.PlacesArrived(*coarse);
    doc.PlacesArrived(*fine);
    const PlacePtr user = newUserPlace({1100, 700}, doc.PictureToGeo({1100, 700}));
    user->name = "Mine";
    user->placeId = "user-place";
    user->source = "google";
    user->radiusClass = 100;
    doc.places().Add(user);
    const PlacePtr coarsePlace = coarse->places.begin()->second, finePlace = fine->places.begin()->second;

    // Fitted at half size, one picture pixel is ~1.1 m: 160 screen pixels are ~350 m,
    // class 8, so the place of class 7 stays hidden.
    paint();
    EXPECT_EQ(view->hitTestPlace(clientOf(*coarsePlace)), coarsePlace);
    EXPECT_EQ(view->hitTestPlace(clientOf(*finePlace)), nullptr);
    EXPECT_EQ(view->hitTestPlace(clientOf(*user)), user);
    EXPECT_EQ(view->hitTestPlace(clientOf(*user) + QPoint(7, 0)), nullptr); // ±6 pixels

    // At the largest zoom everything is shown.
    while (view->CanZoomIn())
        view->OnZoomIn();
    view->horizontalScrollBar()->setValue(0);
    view->verticalScrollBar()->setValue(0);
    for (const PlacePtr &p : {coarsePlace, finePlace, user}) {
        const QPoint stored = view->clientFromStored(doc.GeoToPictureClamped(GeoPoint{p->lat, p->lon}));
        view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->value() + stored.x() - 400);
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->value() + stored.y() - 300);
        paint();
        EXPECT_EQ(view->hitTestPlace(clientOf(*p)), p) << p->name;
    }
}

TEST_F(PlacesView, ClickingAPlaceLoadsItsDetailsOnceAndAClickBesideClearsIt)
{
    const auto server = placesServer(seedAt("Hotel Post", linearGeo(600, 600), "Dorfstrasse 1"));
    ASSERT_TRUE(server->started()) << server->startError();
    openMap(3);
    const PlaceRequestPtr request = found({600, 600}, 20, 12);
    doc.PlacesArrived(*request);
    const PlacePtr place = request->places.begin()->second;
    paint();
    const QPoint at = clientOf(*place);
    click(view->viewport(), at);
    EXPECT_EQ(view->hoveredPlace(), place);
    EXPECT_EQ(place->detailsLoaded, 1);
    EXPECT_EQ(place->phone, "027 966 00 00");
    EXPECT_TRUE(prompt.warnings.empty());
    paint(); // the balloon

    // A click that drags by 12 pixels or more keeps the place.
    press(view->viewport(), at + QPoint(100, 100));
    release(view->viewport(), at + QPoint(112, 100));
    EXPECT_EQ(view->hoveredPlace(), place);
    click(view->viewport(), at + QPoint(100, 100));
    EXPECT_EQ(view->hoveredPlace(), nullptr);

    // A place whose details cannot be had shows the service's text.
    auto other = std::make_shared<Place>(*place);
    other->placeId = "gone";
    other->reference = "no-such-reference";
    other->detailsLoaded = 0;
    other->lat = linearGeo(1000, 600).lat;
    other->lon = linearGeo(1000, 600).lon;
    doc.places().Add(other);
    paint();
    click(view->viewport(), clientOf(*other));
    EXPECT_EQ(view->hoveredPlace(), other);
    EXPECT_EQ(prompt.warnings, std::vector<std::string>{"Bad status - NOT_FOUND"});
}

// Pointing at a place only turns the cursor into an arrow; its balloon opens on a
// click. Driven through the window system, as the mouse would.
TEST_F(PlacesView, PointingAtAPlaceShowsTheArrowAndAClickOpensItsBalloon)
{
    const auto server = placesServer(seedAt("Hotel Post", linearGeo(600, 600), "Dorfstrasse 1"));
    ASSERT_TRUE(server->started()) << server->startError();
    openMap(3);
    const PlaceRequestPtr request = found({600, 600}, 20, 12);
    doc.PlacesArrived(*request);
    const PlacePtr place = request->places.begin()->second;
    view->viewport()->repaint(); // where the places are is learnt from painting them
    const QPoint at = clientOf(*place);
    const double s = view->logicalDpiX() / 96.0;

    QTest::mouseMove(view->viewport(), at + QPoint(40, 40));
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::CrossCursor);
    QTest::mouseMove(view->viewport(), at + QPoint(int(5 * s), int(-5 * s)));
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(view->hoveredPlace(), nullptr);
    QTest::mouseMove(view->viewport(), at + QPoint(int(8 * s), 0)); // beyond the ±6 pixels
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::CrossCursor);

    const QColor tip = view->palette().color(QPalette::ToolTipBase);
    ASSERT_NE(tip, QColor(Qt::white));
    const auto balloonPixels = [&] {
        const QImage image = view->renderArea(QRect(QPoint(0, 0), view->viewport()->size()));
        int n = 0;
        for (int y = std::max(0, at.y() - 200); y < at.y(); ++y)
            for (int x = std::max(0, at.x() - 150); x < std::min(image.width(), at.x() + 150); ++x)
                n += image.pixelColor(x, y) == tip;
        return n;
    };
    EXPECT_EQ(balloonPixels(), 0);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(view->hoveredPlace(), place);
    EXPECT_GT(balloonPixels(), 500);
    // The title links to the place's page: the hand over it.
    bool handSeen = false;
    for (int dy = 20; dy < 120 && !handSeen; dy += 2) {
        QTest::mouseMove(view->viewport(), at + QPoint(0, -dy));
        handSeen = view->viewport()->cursor().shape() == Qt::PointingHandCursor;
    }
    EXPECT_TRUE(handSeen);
    EXPECT_TRUE(prompt.warnings.empty());
}

TEST_F(PlacesView, NewPlaceHereRefusesUntilTheMapIsCalibratedAndPublished)
{
    const auto server = placesServer("");
    ASSERT_TRUE(server->started()) << server->startError();
    openMap(3);
    int edits = 0;
    view->setPlaceEditor([&edits](Place &place) {
        ++edits;
        place.name = "Ski & Boot";
        place.types = {"store"};
        return true;
    });
    view->NewPlaceAt({300, 300});
    EXPECT_EQ(prompt.warnings, std::vector<std::string>{"Not enough points (3), need at least 5"});

    // Calibrated, but never published.
    for (PicturePoint p : {PicturePoint{200, 1000}, PicturePoint{1400, 1100}}) {
        TiePoint t;
        t.x = p.x;
        t.y = p.y;
        t.lat = linearGeo(p.x, p.y).lat;
        t.lon = linearGeo(p.x, p.y).lon;
        doc.points().add(t);
    }
    doc.SetModifiedFlag(true);
    prompt.warnings.clear();
    view->NewPlaceAt({300, 300});
    EXPECT_EQ(prompt.warnings, std::vector<std::string>{kPlacesNeedServerMap});
    EXPECT_EQ(edits, 0);

    doc.info().id = "1234";
    prompt.warnings.clear();
    RecordingView others;
    doc.AddView(&others);
    view->NewPlaceAt({300, 300});
    doc.RemoveView(&others);
    EXPECT_TRUE(prompt.warnings.empty()) << prompt.warnings.front();
    EXPECT_EQ(edits, 1);
    ASSERT_EQ(doc.places().places().size(), 1u);
    const PlacePtr added = doc.places().places().begin()->second;
    EXPECT_EQ(added->name, "Ski & Boot");
    EXPECT_EQ(added->radiusClass, 100);
    EXPECT_EQ(added->userAdded, 1);
    EXPECT_NEAR(added->lat, linearGeo(600, 600).lat, 1e-6); // client (300, 300) at half size
    EXPECT_EQ(others.count(UpdatePlaces), 1);

    // Shown at any zoom, and deleted again.
    paint();
    ASSERT_EQ(view->hitTestPlace({300, 300}), added);
    view->DeletePlaceOfUser(added);
    EXPECT_TRUE(doc.places().places().empty());
    EXPECT_TRUE(prompt.warnings.empty());
    // Deleting it a second time is refused by the service.
    view->DeletePlaceOfUser(added);
    EXPECT_EQ(prompt.warnings, std::vector<std::string>{"Bad status - NOT_FOUND"});
}

TEST_F(PlacesView, PaintingAsksTheWorkerAndTheFoundPlacesReachTheDocument)
{
    // Twelve places around the middle of the picture.
    std::string seeds;
    for (int i = 0; i < 12; ++i)
        seeds += seedAt("Spot " + std::to_string(i), linearGeo(760 + 8 * i, 600), "Way " + std::to_string(i), "");
    const auto server = placesServer(seeds);
    ASSERT_TRUE(server->started()) << server->startError();
    openMap(6);
    connectPlacesWorker(doc, prompt);
    RecordingView others;
    doc.AddView(&others);
    view->viewport()->repaint();
    ASSERT_TRUE(waitUntil([&] { return doc.places().places().size() == 12; }));
    EXPECT_GE(others.count(UpdatePlaces), 1);
    const long searches = doc.places().requestCount();
    EXPECT_GE(searches, 1);
    EXPECT_NE(doc.SummaryLine().find(", " + std::to_string(searches) + " place requests"), std::string::npos);
    // With the twelve places near, painting again asks for nothing.
    view->viewport()->repaint();
    ASSERT_TRUE(handlePostedEvents());
    EXPECT_EQ(doc.places().requestCount(), searches);
    EXPECT_FALSE(doc.places().RequestPlaces(doc.PictureToGeo({800, 600}).lon, doc.PictureToGeo({800, 600}).lat, 352, 0,
                                            GeoPoint{}));
    doc.RemoveView(&others);
    EXPECT_TRUE(prompt.warnings.empty()) << prompt.warnings.front();
}

TEST(PlacesProperties, WebPageAndPhoneComeFromAChosenPlaceNearTheMap)
{
    const GeoPoint centre{46.02, 7.75};
    const auto server = placesServer(seedAt("Hotel Post", centre, "Dorfstrasse 1") +
                                     seedAt("Post Office", GeoPoint{46.021, 7.75}, "Bahnhofplatz", "\tpost_office"));
    ASSERT_TRUE(server->started()) << server->startError();
    MapInfo info;
    info.name = "Hotel Post Zermatt";
    info.latitude = centre.lat;
    info.longitude = centre.lon;
    CVelmDocPropertiesDlg dialog(info, QPixmap());
    GeoBounds area;
    area.north = 46.03;
    area.south = 46.01;
    area.west = 7.74;
    area.east = 7.76;
    area.empty = false;
    dialog.setPlaceSearchArea(area);
    std::vector<std::string> offered;
    dialog.setPlaceChooser([&offered](const PlaceRequest &request) {
        for (const PlacePtr &p : request.bySequence())
            offered.push_back(p->name);
        return request.bySequence().front();
    });
    {
        MessageBoxWatcher boxes;
        dialog.detectWebPageAndPhone();
        EXPECT_TRUE(boxes.seen.empty());
    }
    // "Hotel Post Zermatt" finds nothing; "Hotel Post" finds the hotel only.
    EXPECT_EQ(offered, std::vector<std::string>{"Hotel Post"});
    EXPECT_EQ(dialog.findChild<QLineEdit *>("Phone")->text(), "+41 027 966 00 00");
    EXPECT_EQ(dialog.findChild<QLineEdit *>("WebPage")->text(), "http://www.hotelpost.example/");

    // The popup itself lists the places by their order in the reply, first selected.
    PlaceRequest request;
    YesPrompt prompt;
    ASSERT_TRUE(Search(request, "", 500, {}, centre.lon, centre.lat, prompt));
    CVelmSelectPlaceDlg popup(request);
    ASSERT_EQ(popup.list()->count(), 2);
    EXPECT_EQ(popup.list()->item(0)->text(), "Hotel Post");
    EXPECT_EQ(popup.list()->currentRow(), 0);
    popup.activateRow(1);
    ASSERT_NE(popup.selectedPlace(), nullptr);
    EXPECT_EQ(popup.selectedPlace()->name, "Post Office");

    // Nothing around at all.
    MapInfo far = info;
    far.latitude = 10;
    far.longitude = 10;
    CVelmDocPropertiesDlg lonely(far, QPixmap());
    lonely.setPlaceSearchArea(area);
    lonely.findChild<QLineEdit *>("Name")->setText("");
    MessageBoxWatcher more;
    lonely.detectWebPageAndPhone();
    lonely.findChild<QLineEdit *>("Name")->setText("Hotel Post");
    lonely.detectWebPageAndPhone();
    ASSERT_EQ(more.seen.size(), 2u) << more.seen.front().text.toStdString();
    EXPECT_EQ(more.seen[0].text, "Map name should be specified");
    EXPECT_EQ(more.seen[1].text, "Cannot find any places around");
}

} // namespace

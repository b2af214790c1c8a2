/*
 * Runs the geo-design web page and keeps this view's state in step with it: the area, the current
 * zoom and the map type index. Page messages are parsed in OnPageMessage, and each one that
 * changes the area sends the area back to the page and refreshes the status text. setUpArea runs
 * once the page has reported "MapLoaded", because script calls made before then are dropped.
 * OnCreateMap confirms the zooms, makes sure the map is saved, and then starts one generation
 * task; m_generation blocks a second start while that task exists.
 */
#include "shell/VelmGeoDesignView2.h"

#include "platform/Deployment.h"
#include "shell/TaskProgressDialog.h"
#include "shell/VelmGeoConfirmDlg.h"
#include "tiles/GeoDesignArea.h"
#include "tiles/GeoVersion.h"
#include "tiles/TileProviders.h"
#include "tiles/WebMapProtocol.h"

#include <QCursor>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QWebEngineView>

namespace velm {

namespace {

// A text as a script string literal (JSON's quoting is a subset of the script's).
std::string quoted(const std::string &text)
{
    // The text is wrapped in a one-element JSON array and the outer brackets are cut off: a"b
    // becomes ["a\"b"], and the result is "a\"b".
    const QByteArray array = QJsonDocument(QJsonArray{QString::fromStdString(text)}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2).toStdString();
}

} // namespace

CVelmGeoDesignView2::CVelmGeoDesignView2(CVelmDoc &doc, QWidget *parent) : CVelmHtmlView2(doc, parent)
{
    setObjectName("GeoDesignView");
}

const CVelmTileProvider *CVelmGeoDesignView2::provider() const
{
    const auto table = TileProviderTable();
    // A negative index, or one at or past the end of the table, gives null, so callers must check
    // the result before using it.
    if (m_mapType < 0 || size_t(m_mapType) >= table.size())
        return nullptr;
    return table[size_t(m_mapType)];
}

// The mode is ignored here; the view returns 0 until the browser exists and the page has reported
// it is ready, because earlier scripts would be dropped.
int CVelmGeoDesignView2::RefreshPage(int)
{
    if (!browser() || !pageReady())
        return 0;
    browser()->show();
    setUpArea();
    return 1;
}

void CVelmGeoDesignView2::setUpArea()
{
    CVelmDoc &doc = document();
    // A document with tile source 0 gets no set-up, and the area, map type and status stay as they
    // were.
    if (doc.info().tileSource == 0)
        return;
    m_area = GeoDesignAreaFromPoints(doc.points());
    m_mapType = GeoDesignMapTypeIndex(doc.info().tileSource);
    // An area read from the points that cannot be used is replaced by the default area, and that
    // area is written back as the map's corner points. This view is the sender, so its own
    // OnUpdate only repaints.
    if (!IsUsableGeoArea(m_area)) {
        m_area = DefaultGeoDesignArea();
        SetCornerPoints(doc, m_area);
        doc.UpdateAllViews(this, UpdatePointsBulk);
    }
    // The page's tiles come through the program, its handle pictures from the
    // marker folder.
    RunScript("setTileSources(" + tileSourcesJson() + ", " + quoted(deployment().markerBase) + ")");
    // The map is fitted to the area before the rectangle is drawn on it.
    RunScript(FitCall("zoomToBounds", m_area));
    sendArea();
    RunScript("setMapType(" + std::to_string(m_mapType) + ")");
    updateStatus();
}

void CVelmGeoDesignView2::sendArea()
{
    RunScript(FitCall("setDocArea", m_area));
}

void CVelmGeoDesignView2::updateStatus()
{
    const CVelmTileProvider *p = provider();
    if (!p)
        return;
    // m_zoom is the last zoom the page reported; it stays 0 until a "ZoomChanged" or resize
    // message arrives.
    emit messageText(QString::fromStdString(GeoDesignStatus(m_area, m_zoom, *p)));
}

// out must have room for count values; the callers' array holds five. Extra arguments are ignored,
// and a failure can leave earlier values already written.
bool CVelmGeoDesignView2::numbers(const std::vector<std::string> &args, size_t count, double *out)
{
    if (args.size() < count)
        return false;
    for (size_t i = 0; i < count; ++i) {
        const auto value = PageNumber(args[i]);
        if (!value)
            return false;
        out[i] = *value;
    }
    return true;
}

void CVelmGeoDesignView2::OnPageMessage(const QString &text)
{
    const PageMessage message = ParsePageMessage(text.toStdString());
    const auto &name = message.name;
    const auto &args = message.args;
    double v[5];

    if (name == "MapLoaded") {
        markPageLoaded();
        RefreshPage(1);
    } else if (name == "AreaResizing" || name == "AreaResized") {
        if (!numbers(args, 5, v))
            return;
        // The fifth number is the zoom, truncated toward zero by the cast.
        m_zoom = int(v[4]);
        m_area = ResizedGeoArea(v[0], v[1], v[2], v[3]);
        sendArea();
        updateStatus();
    } else if (name == "AreaMoving" || name == "AreaMoved") {
        if (!numbers(args, 2, v))
            return;
        // The two numbers move the current area, so a move depends on the area the view already
        // holds.
        m_area = MovedGeoArea(m_area, v[0], v[1]);
        sendArea();
        updateStatus();
    } else if (name == "ResetBounds") {
        if (!numbers(args, 5, v))
            return;
        m_area = ResetGeoArea(v[0], v[1], v[2], v[3]);
        sendArea();
        updateStatus();
        // Only the reset changes the map: its corner points become the area's.
        SetCornerPoints(document(), m_area);
        document().UpdateAllViews(this, UpdatePointsBulk);
    } else if (name == "MapTypeChanged") {
        if (args.empty())
            return;
        bool ok = false;
        // A non-numeric index is ignored. A numeric index outside the table is still stored;
        // provider() then returns null, so no renaming and no status update take place.
        const int index = QString::fromStdString(args[0]).toInt(&ok);
        if (!ok)
            return;
        const CVelmTileProvider *previous = provider();
        m_mapType = index;
        const CVelmTileProvider *next = provider();
        // The name is changed only when both providers exist and are different; switching to the
        // same provider changes nothing.
        if (previous && next && previous != next) {
            RenameForProvider(document().info(), *previous, *next);
            // A changed name is a change of the map, saved with it.
            document().SetModifiedFlag(true);
        }
        updateStatus();
    } else if (name == "ZoomChanged") {
        if (!numbers(args, 1, v))
            return;
        m_zoom = int(v[0]);
        updateStatus();
    } else if (name == "RButtonUp") {
        // The menu needs at least two arguments, but their values are not used; it opens at the
        // cursor.
        if (args.size() >= 2)
            showAreaMenu();
    } else if (name == "CreateMap") {
        OnCreateMap();
    } else if (name == "Refresh") {
        reloadPage();
    }
    // "LButtonDown" and anything else: nothing.
}

void CVelmGeoDesignView2::showAreaMenu()
{
    QMenu menu(this);
    QAction *reset = menu.addAction("Reset area");
    reset->setData(kCmdResetArea);
    // Choosing the entry calls ResetArea, which only asks the page; the view updates its area when
    // the page answers with a message.
    connect(reset, &QAction::triggered, this, &CVelmGeoDesignView2::ResetArea);
    menu.exec(QCursor::pos());
}

void CVelmGeoDesignView2::ResetArea()
{
    RunScript("resetMapArea()");
}

void CVelmGeoDesignView2::OnUpdate(DocumentView *sender, int, const void *)
{
    // Changes made by other views only repaint this widget; no script is sent to the page.
    if (sender != this)
        update();
}

void CVelmGeoDesignView2::OnCreateMap()
{
    const CVelmTileProvider *p = provider();
    // While a generation runs, m_generation is non-null and CREATE MAP does nothing. It is a
    // QPointer, so it becomes null once the runner is destroyed.
    if (!p || m_generation)
        return;
    CVelmGeoConfirmDlg dialog(*p, m_area, prompt(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    CVelmDoc &doc = document();
    if (doc.documentPath().empty() || !QFileInfo::exists(QString::fromStdString(doc.documentPath()))) {
        // When saveDocument is unset, or the save is declined or fails, no generation starts.
        if (!saveDocument || !saveDocument())
            return;
    } else if (doc.IsModified() && !doc.OnSaveDocument(doc.documentPath(), prompt())) {
        // The generation works on a copy of the map's file, which must hold the map
        // as designed (its name, its corners); it saves the map there in the end.
        return;
    }
    // The completion callback may run after this view is gone; the guarded pointer makes it do
    // nothing in that case.
    QPointer<CVelmGeoDesignView2> self(this);
    auto task = std::make_unique<VelmGenerateGeoTaskAndOpenDoc>(
        doc, *p, m_area, dialog.lowestZoom(), dialog.highestZoom(), doc.documentPath(), true, prompt(), this,
        [self] {
            if (self)
                emit self->modeCheck();
        });
    // The runner is parented to the top-level window rather than to this view.
    m_generation = TaskRunner::start(std::move(task), window());
}

} // namespace velm

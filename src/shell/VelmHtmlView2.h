#pragma once
// The web map beside the picture: an embedded browser showing the point page, in which
// the tie points are draggable markers, a reticle follows the mouse in the picture,
// and new points can be placed. The program calls script functions of the page; the
// page posts short text messages back ("DragMarker_3_46.1_7.4").

#include "model/TiePoint.h"
#include "model/VelmDoc.h"
#include "platform/UserPrompt.h"
#include "shell/PlaceActions.h"

#include <QUrl>
#include <QWidget>

class QTimer;
class QWebEngineView;

namespace velm {

class WebPageBridge;
class UserPrompt;

// What the main window keeps of a web map view.
class CVelmHtmlViewBase {
public:
    virtual ~CVelmHtmlViewBase() = default;
    virtual QWidget *GetView() = 0;
};

class CVelmHtmlView2 : public QWidget, public DocumentView, public CVelmHtmlViewBase {
    Q_OBJECT
public:
    // What the view shows while the browser does not cover it.
    enum class PageState { NotStarted = 0, Loading = 1, Ready = 2, StartFailed = 3 };

    // Page resources by number.
    static constexpr int kPointPage = 238;
    static constexpr int kFailurePage = 239;
    static constexpr int kGeoDesignPage = 244;
    static constexpr int kCmdNewPointHere = 32785;
    static constexpr int kCmdNewPlaceHere = 32839;
    // The watchdog ticks every 2 s; after this many ticks without "MapLoaded" the
    // failure page replaces the page.
    static constexpr int kWatchdogTicks = 8;
    static constexpr int kWatchdogIntervalMs = 2000;

    explicit CVelmHtmlView2(CVelmDoc &doc, QWidget *parent = nullptr);
    ~CVelmHtmlView2() override;

    // Accepts "app:<message>" (any case) and hands the message to OnPageMessage.
    virtual void OnNavigateMessage(const QString &text);
    virtual int GetPageResourceId() const { return kPointPage; }
    // With a loaded page: shows the browser, sends the markers (with the fit `mode`:
    // 0 none, 1 zoom to the points, 2 make them visible) and the mesh lines; returns
    // 1. Without: 0.
    virtual int RefreshPage(int mode);
    virtual void SendMarkers(int mode);
    virtual void SendLines();
    virtual void OnPageMessage(const QString &text);

    // DocumentView
    void OnUpdate(DocumentView *sender, int code, const void *argument) override;
    // CVelmHtmlViewBase
    QWidget *GetView() override { return this; }

    // Creates the browser and loads the page (the first time the view is shown).
    void StartBrowser();
    // Shows one of the pages (the point page or the failure page).
    void LoadPage(int resourceId);
    // How often the watchdog looks whether the page has loaded (tests shorten it).
    void setWatchdogInterval(int milliseconds) { m_watchdogIntervalMs = milliseconds; }
    void OnViewOptionsChanged() { RefreshPage(0); }

    PageState pageState() const { return m_state; }
    // Some page has said "MapLoaded" since the browser started.
    bool pageLoaded() const { return m_pageLoaded; }
    // The page shown now has said "MapLoaded": calls into it are made.
    bool pageReady() const { return m_pageReady; }
    bool dragInProgress() const { return m_dragging; }
    // The map's visible area as last reported by the page.
    const GeoBounds &visibleArea() const { return m_visibleArea; }
    QWebEngineView *browser() const { return m_browser; }
    // Script text run in the page without waiting; skipped without a browser.
    void RunScript(const std::string &script);
    // Script text run in the page, waiting for its result text (empty without a
    // browser, or when the page does not answer within a few seconds).
    QString EvaluateScript(const QString &script);

    // "New place here" at the last mouse position on the map. Refusals and failures
    // are shown through the prompt (the frame's; message boxes without one); the place
    // is edited with the editor (the "Map Place" dialog unless replaced).
    void NewPlaceHere();
    void setPrompt(UserPrompt *prompt) { m_prompt = prompt; }
    void setPlaceEditor(PlaceEditor editor) { m_placeEditor = std::move(editor); }
    // The map's last mouse position, as "MouseMove" reported it.
    const GeoPoint &mousePosition() const { return m_mouse; }

signals:
    // A text for the main window's status bar; empty for its idle text.
    void messageText(const QString &text);
    // A file was dropped on the map.
    void fileDropped(const QString &path);
    // The browser was kept from going to another address (the page stays).
    void navigationRefused(const QUrl &url);

protected:
    // The keyboard modifiers held now; a test may pretend.
    virtual Qt::KeyboardModifiers heldModifiers() const;

    CVelmDoc &document() const { return m_doc; }
    // The page shown has said "MapLoaded": calls into it are made from now on.
    void markPageLoaded();
    // "Refresh": the view's page again, with the watchdog started afresh.
    void reloadPage();
    // The prompt for messages: the frame's, else message boxes of the view's own.
    UserPrompt &prompt();
    // The tile sources of the provider table for the pages, in table order, as a
    // JSON array of {name, layers: [template, ..], maxZoom}.
    static std::string tileSourcesJson();

    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setState(PageState state);
    void watchdogTick();
    void sendMapTypes();
    void onMarkerDragged(const std::vector<std::string> &args, bool end);
    void onMarkerClicked(const std::string &id);
    void passMousePosition();
    void showPointMenu();
    void NewPointHere();
    void followPicturePosition(const TiePoint *where);
    void placeAtMapCentre(const TiePoint *made, size_t index);
    void placeBrowser();

    CVelmDoc &m_doc;
    QWebEngineView *m_browser = nullptr;
    WebPageBridge *m_bridge = nullptr;
    QTimer *m_watchdog = nullptr;
    PageState m_state = PageState::NotStarted;
    bool m_pageLoaded = false;
    bool m_pageReady = false;
    int m_watchdogCount = 0;
    int m_watchdogIntervalMs = kWatchdogIntervalMs;
    bool m_dragging = false;
    GeoPoint m_mouse;
    UserPrompt *m_prompt = nullptr;
    std::unique_ptr<UserPrompt> m_ownPrompt;
    PlaceEditor m_placeEditor;
    GeoPoint m_passedMouse;
    bool m_mouseNoticePending = false;
    bool m_mousePassed = false;
    GeoBounds m_visibleArea;
    // Carries the map's mouse position to the other views.
    TiePoint m_mouseRecord;
};

} // namespace velm

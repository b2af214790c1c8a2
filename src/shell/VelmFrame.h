#pragma once
// The main window: menus made from the command table, the status bar with the map's
// summary, the "Points" and "Tracks" panes, and the picture beside the web map.

#include "model/VelmDoc.h"
#include "platform/PgTask.h"
#include "server/UpdateCheck.h"
#include "server/VelmDownloadUpdatesTask.h"
#include "shell/CommandTable.h"
#include "shell/TaskProgressDialog.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>

class QAction;
class QDockWidget;
class QLabel;
class QMenu;
class QSplitter;
class QStackedWidget;
class QTableView;

namespace velm {

class CVelmGeoDesignView2;
class CVelmHtmlView2;
class CVelmImagePane;
class PointsTableModel;
class CVelmPointsView;
class CVelmTracksView;
class UserPrompt;


// Starts another process of this program; tests replace it.
class InstanceLauncher {
public:
    virtual ~InstanceLauncher() = default;
    virtual bool launch(const QStringList &arguments);
};

class CVelmFrame : public QMainWindow, public DocumentView {
    Q_OBJECT
public:
    static constexpr const char *kAppTitle = "Quenlar Map Designer";

    CVelmFrame(InstanceLauncher &launcher, UserPrompt &prompt, QWidget *parent = nullptr);
    ~CVelmFrame() override;

    CVelmDoc &document() { return m_doc; }
    CVelmImagePane *picturePane() const { return m_picture; }
    CVelmPointsView *pointsView() const { return m_pointsView; }
    CVelmTracksView *tracksView() const { return m_tracksView; }
    QDockWidget *tracksPane() const { return m_tracksDock; }
    // Chooses the track files when the Tracks command finds none on the map; the
    // open-file dialog unless replaced (tests).
    std::function<QStringList()> chooseTrackFiles;
    CVelmHtmlView2 *webMapView() const { return m_webMap; }

    // Opens a map, a picture or a track file by the program's rules: in this window
    // while its map is empty, otherwise in a new process of the program.
    bool OpenDocumentFile(const QString &path, bool addToRecent = true);
    void OnFileNew();
    bool OnFileSave();
    bool OnFileSaveAs();
    // The task that is loading a server map into this window, while it runs.
    TaskRunner *serverOpenTask() const { return m_serverOpen.data(); }
    // The batch publishing or server update task, while it runs.
    TaskRunner *serverUpdateTask() const { return m_serverUpdate.data(); }

    // Opens `path` in this window in place of the current map (after asking about
    // unsaved changes); on failure the current map stays.
    bool OpenInPlace(const QString &path);

    // Normal or geo-design mode, with the matching menu bar.
    void UpdateMode();
    // The geo-design view has made the map's tiles: the mode is chosen again, and a
    // map that leaves geo-design mode is shown as a freshly opened one.
    void ModeCheck();
    bool inGeoDesignMode() const { return m_geoDesign; }
    // The geo-design view, once a geo version without tiles has been shown.
    CVelmGeoDesignView2 *geoDesignView() const { return m_geoView; }
    MenuSet currentMenuSet() const { return m_menuSet; }

    CommandContext commandContext() const;
    void updateCommandStates();
    // Only Undo and Redo, from the document's undo steps.
    void updateUndoRedo();
    QAction *action(int id) const;
    // Runs a command as if chosen from the menu (when it is enabled).
    bool runCommand(int id);

    // A free text in the status bar, shown after the map's summary.
    void SetMessageText(const QString &text);
    QString statusText() const;

    // The display settings that are stored at exit, the user id and the last batch
    // folder.
    void storeSettings();
    // What the program reads at start: the display settings, the identity and the
    // last batch folder.
    static void loadStoredSettings();
    // The name "Export CSV..." proposes.
    QString proposedExportPath() const;
    void updateTitle();

    // The automatic update check: started when the last successful check is more than
    // a day of ticks ago; a newer version is offered on this window's thread.
    void startAutomaticUpdateCheck();
    // The check's thread found a newer version: the offer.
    void UpdateAvailable(const UpdateInfo &info);
    // What the update download asks of the desktop; tests replace it.
    CVelmDownloadUpdatesTask::Desktop updateDesktop;

    // Worker code asks for the views of `doc` to hear `code`; only the window's own
    // map is told. Called on the GUI thread (posted there by the worker).
    void DocumentUpdateRequest(CVelmDoc *doc, int code);

    // DocumentView
    void OnUpdate(DocumentView *sender, int code, const void *argument) override;

signals:
    // After every change of a view toggle; every view redraws.
    void viewOptionsChanged();

protected:
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void createActions();
    void buildMenuBar(MenuSet set);
    void fillRecentFiles(QMenu *menu, QAction *placeholder);
    void createPanes();
    void toggleDisplay(int &field);
    // While the overlay whose display flag is `shown` is on, loads it under the wait
    // cursor; a failed load switches it off again. The views are told either way.
    void loadShownOverlay(int &shown, const std::function<bool()> &load);
    // "Tracks": shows or hides the tracks and their pane; switched on, the tracks are
    // loaded behind the progress window (the files are asked for when the map has none).
    void OnTracks();
    // Adds a track file to this window's map.
    bool addTrackFile(const QString &path);
    // Switches the contours on (loading the elevation data) or off; `reload` loads
    // them again while they are shown.
    void OnElevation(bool reload);
    // "Piste": shows or hides the pistes and lifts; switched on, they are loaded first
    // and the overlay stays off when that fails.
    void OnPiste();
    // "Visualize...": the picture on a phone's screen.
    void OnVisualize();
    void setDisplay(int &field, int value);
    void OnCustomMapType();
    void OnMapInfo();
    void OnExportCsv();
    void OnGenerateTiles();
    // "&Create geo version...": a new geo version of this map's area (or of the web
    // map's visible area for an empty map), saved under a chosen name and opened.
    void OnCreateGeoVersion();
    // "&Generate KML from server..." and the JSON list: the file is chosen in a save
    // dialog offering "map_list", and each group of the catalogue is written beside it.
    void OnFileGenerateKml();
    void OnFileGenerateJson();
    QString chooseExportFile(const QString &filter, const QString &suffix);
    // The map's link on the web site to the clipboard, as text, HTML and "HTML Format".
    void OnCopyMapLink();
    QString choosePicture();
    void OnReplacePicture();
    void OnCreateNewVersion();
    void OnEditThumbnail();
    // The document's file name (else the picture's, else "Untitled").
    QString documentTitle() const;
    void OnImportPoints();
    void OnAbout();
    // "&Check for updates...": the check on this thread, then the offer or a message.
    void OnCheckForUpdates();
    void startUpdateDownload(const UpdateInfo &info);
    CVelmDownloadUpdatesTask::Desktop defaultUpdateDesktop();
    void OnHelp();
    void OnPrintSetup();
    void OnLogout();
    // "Server maps...": a map chosen from the server's catalogue opens here (or in a
    // new process when this window has a map); a local copy may be opened instead.
    void OnServerMaps();
    // "&Update server": publishes this window's map behind the progress dialog.
    void OnUpdateServer();
    // Batch publishing: every map of a chosen folder, with the messages in the log.
    void OnBatchSync();
    void documentReplaced();
    // Starts loading server map `mapId` behind the progress dialog; the map replaces
    // this window's empty one once it has been downloaded and saved.
    bool openServerMap(const std::string &mapId);
    void serverMapOpened(const std::string &path);
    // A map just opened from disk catches up with its server map.
    void synchronizeOpened();
    bool askToSave();
    void refreshStatus();

    CVelmDoc m_doc;
    InstanceLauncher &m_launcher;
    // The messages of the window; while batch publishing runs they go into its log.
    LogRedirectPrompt m_boxes;
    UserPrompt &m_prompt;
    std::map<int, QAction *> m_actions;
    MenuSet m_menuSet = MenuSet::Start;
    bool m_geoDesign = false;
    QStackedWidget *m_client = nullptr;
    QSplitter *m_splitter = nullptr;
    CVelmGeoDesignView2 *m_geoView = nullptr;
    CVelmImagePane *m_picture = nullptr;
    CVelmHtmlView2 *m_webMap = nullptr;
    QDockWidget *m_pointsDock = nullptr;
    QDockWidget *m_tracksDock = nullptr;
    CVelmPointsView *m_pointsView = nullptr;
    CVelmTracksView *m_tracksView = nullptr;
    QLabel *m_statusLabel = nullptr;
    QString m_freeText;
    bool m_logsFolder = false;
    // The map being downloaded from the server; it becomes this window's map when the
    // download succeeds.
    std::unique_ptr<CVelmDoc> m_serverDoc;
    QPointer<TaskRunner> m_serverOpen;
    QPointer<TaskRunner> m_serverUpdate;
    std::unique_ptr<AutomaticUpdateCheck> m_updateCheck;
};

} // namespace velm

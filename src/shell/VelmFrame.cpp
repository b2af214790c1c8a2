/*
 * Main window holding one map document. It builds its actions from a command table and swaps menu
 * bars by mode. Each triggered action goes through runCommand, which checks the command against a
 * fresh context snapshot, dispatches it and then refreshes every command's state. The picture pane
 * and the web map share a splitter inside a stacked widget, which also takes a geo-design view
 * when one is needed; points and tracks live in docks. The frame is a view of the document, so
 * document updates reach OnUpdate. Opening another map while one is shown launches a new process
 * of the program.
 */
#include "shell/VelmFrame.h"

#include "model/VelmDoc.h"
#include "platform/AppSettings.h"
#include "platform/Deployment.h"
#include "overlays/elevation/ElevationData.h"
#include "platform/DisplaySettings.h"
#include "platform/Identity.h"
#include "platform/UserPrompt.h"
#include "server/ServerCatalog.h"
#include "server/ServerRequest.h"
#include "shell/LoginDialog.h"
#include "shell/MapTypeDialog.h"
#include "shell/VelmChangePictureDlg.h"
#include "shell/VelmThumbDlg.h"
#include "shell/SettingsDialog.h"
#include "shell/VelmDocPropertiesDlg.h"
#include "shell/VelmOpenServerDlg.h"
#include "server/LocalMapIndex.h"
#include "server/ServerSettings.h"
#include "shell/VelmGeoDesignView2.h"
#include "shell/VelmHtmlView2.h"
#include "shell/VelmImagePane.h"
#include "shell/PointsTableModel.h"
#include "shell/TaskProgressDialog.h"
#include "shell/VelmPointsView.h"
#include "shell/VelmOpenTracksTask.h"
#include "shell/VelmTracksView.h"
#include "overlays/tracks/TrackFiles.h"
#include "shell/PlaceActions.h"
#include "shell/VelmImageView.h"
#include "shell/WebAddress.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableView>
#include <QThread>
#include <QUrl>

#include <algorithm>

#ifdef VELM_HAVE_PRINT_SUPPORT
#include <QPageSetupDialog>
#include <QPrinter>
#endif

namespace velm {

// Starts the same executable as a separate process that is not waited on; the result says only
// whether it started.
bool InstanceLauncher::launch(const QStringList &arguments)
{
    return QProcess::startDetached(QCoreApplication::applicationFilePath(), arguments);
}

CVelmFrame::CVelmFrame(InstanceLauncher &launcher, UserPrompt &prompt, QWidget *parent)
    : QMainWindow(parent), m_launcher(launcher), m_boxes(prompt), m_prompt(m_boxes)
{
    setObjectName("MainFrame");
    setAcceptDrops(true);
    // The program's message boxes belong to its main window.
    if (auto *boxes = dynamic_cast<MessageBoxPrompt *>(&prompt))
        boxes->setParentWidget(this);
    // Read once here; commandContext reports this stored value.
    m_logsFolder = UserLogsPresent();
    // Registers the frame as a document view, so updates arrive at OnUpdate; the destructor
    // removes it last.
    m_doc.AddView(this);
    // Server work that needs a login asks with the login dialog, on the GUI thread
    // even when a background task needs it.
    QPointer<CVelmFrame> self(this);
    // The handler may be called from a worker thread. There the question is run on the GUI thread
    // with a blocking queued call, so `ok` is set before the handler returns. The guarded pointer
    // becomes null once the frame has gone.
    setLoginHandler([self]() {
        bool ok = false;
        auto ask = [self, &ok] { ok = ensureLoggedIn(self.data()); };
        if (QThread::currentThread() == qApp->thread())
            ask();
        else
            QMetaObject::invokeMethod(qApp, ask, Qt::BlockingQueuedConnection);
        return ok;
    });
    updateDesktop = defaultUpdateDesktop();
    // The actions must exist before the menu bar is built and before any state update, since both
    // look the actions up by id.
    createActions();
    // Undo and Redo follow every step recorded, taken or dropped, whatever made it
    // (a drag on the picture or the map tells the frame nothing else).
    // Publishing may record an undo step on its worker thread (a reload from the
    // server); the menu is refreshed on the window's own thread.
    m_doc.setUndoListener([this] { QMetaObject::invokeMethod(this, [this] { updateUndoRedo(); }); });
    // The panes must exist before the prompt is handed to the picture view and the web map below.
    createPanes();
    connectPlacesWorker(m_doc, m_prompt);
    m_picture->view()->setPrompt(&m_prompt);
    m_webMap->setPrompt(&m_prompt);
    buildMenuBar(MenuSet::Start);
    m_statusLabel = new QLabel(this);
    m_statusLabel->setObjectName("StatusText");
    statusBar()->addWidget(m_statusLabel, 1);
    // The tracks dock stays hidden until tracks are switched on.
    m_tracksDock->hide();
    updateTitle();
    refreshStatus();
    updateCommandStates();
    resize(1200, 800);
}

CVelmFrame::~CVelmFrame()
{
    // Cleared first, so no login request reaches a frame being destroyed.
    setLoginHandler({});
    // An automatic update check still downloading is stopped.
    m_updateCheck.reset();
    // A publication still running is stopped before the document it works on goes.
    delete m_serverUpdate.data();
    // A server map still loading is stopped before the document it fills goes.
    delete m_serverOpen.data();
    // So is a geo version being made.
    if (m_geoView)
        delete m_geoView->generation();
    // No recorded undo step can post a refresh to the frame after this.
    m_doc.setUndoListener({});
    // Children hide while the window is torn down; their signals must not reach a
    // half-destroyed frame.
    m_pointsDock->disconnect(this);
    disconnect(this, nullptr, nullptr, nullptr);
    // The views hold on to the document: they go before it does.
    delete takeCentralWidget();
    delete m_pointsDock;
    delete m_tracksDock;
    // Removed last, after the views that use the document are gone.
    m_doc.RemoveView(this);
}

// ---------------------------------------------------------------- commands

void CVelmFrame::createActions()
{
    // One exclusive group per group name, made when the first radio action of that name appears.
    std::map<QString, QActionGroup *> groups;
    for (const CommandEntry &spec : commandTable()) {
        auto *a = new QAction(spec.text, this);
        a->setData(spec.id);
        if (!spec.key.isEmpty()) {
            a->setShortcut(spec.key);
        }
        if (spec.checked) {
            a->setCheckable(true);
            if (spec.radio) {
                // Radio commands from ShowSelected to ShowAll form the point filter group; every
                // other radio command joins the format group.
                const QString group = spec.id >= cmd::ShowSelected && spec.id <= cmd::ShowAll ? "filter" : "format";
                if (!groups.count(group)) {
                    groups[group] = new QActionGroup(this);
                    groups[group]->setExclusive(true);
                }
                groups[group]->addAction(a);
            }
        }
        const int id = spec.id;
        // The id is captured by value, so each action runs its own command.
        connect(a, &QAction::triggered, this, [this, id] { runCommand(id); });
        // Keys work whichever menu bar is shown.
        addAction(a);
        // Kept by id for action(), buildMenuBar and the state updates.
        m_actions[id] = a;
    }
}

// Null for an id with no action.
QAction *CVelmFrame::action(int id) const
{
    auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

void CVelmFrame::buildMenuBar(MenuSet set)
{
    m_menuSet = set;
    QMenuBar *bar = menuBar();
    // The bar is rebuilt from scratch on each switch of menu set; the actions themselves belong to
    // the frame and survive.
    bar->clear();
    for (const MenuEntry &spec : menuBarEntries(set)) {
        QMenu *menu = bar->addMenu(spec.title);
        for (int id : spec.items) {
            // Id 0 in a menu's item list stands for a separator.
            if (id == 0) {
                menu->addSeparator();
                continue;
            }
            // The first recent-file entry is a placeholder; the actual files are inserted before
            // it each time the menu opens.
            if (id == cmd::FileMruFirst) {
                QAction *placeholder = action(id);
                menu->addAction(placeholder);
                connect(menu, &QMenu::aboutToShow, this, [this, menu, placeholder] { fillRecentFiles(menu, placeholder); });
                continue;
            }
            menu->addAction(action(id));
        }
        // Each menu refreshes enabled, checked and text states just before it shows.
        connect(menu, &QMenu::aboutToShow, this, &CVelmFrame::updateCommandStates);
    }
}

void CVelmFrame::fillRecentFiles(QMenu *menu, QAction *placeholder)
{
    // Drops the file entries of the previous opening, found by their "recent" property.
    for (QAction *a : menu->actions())
        if (a->property("recent").toBool()) {
            menu->removeAction(a);
            a->deleteLater();
        }
    const QStringList files = AppSettings::recentFiles();
    // The placeholder shows only when there are no recent files.
    placeholder->setVisible(files.isEmpty());
    for (int i = 0; i < files.size(); ++i) {
        // Numbered from 1 with a mnemonic, e.g. "&1 C:\maps\alps.velm".
        auto *a = new QAction(QString("&%1 %2").arg(i + 1).arg(QDir::toNativeSeparators(files[i])), menu);
        a->setProperty("recent", true);
        const QString path = files[i];
        connect(a, &QAction::triggered, this, [this, path] {
            // A missing file is removed from the list and reported; server map names are not files
            // and are exempt.
            if (!QFileInfo::exists(path) && !path.contains("map::")) {
                AppSettings::removeRecentFile(path);
                m_prompt.warn(("Cannot open '" + path + "'").toStdString());
                return;
            }
            OpenDocumentFile(path);
        });
        menu->insertAction(placeholder, a);
    }
}

CommandContext CVelmFrame::commandContext() const
{
    // Gathers everything the command table's functions read into one value, rebuilt on every call.
    CommandContext c;
    const TiePointSet &points = m_doc.points();
    c.hasContent = m_doc.hasContent();
    c.pictureLoaded = m_doc.picture() != nullptr;
    c.hasServerId = !m_doc.info().id.isEmpty();
    c.syncFailed = m_doc.syncFailed();
    c.anySelected = !points.selectedPoints().empty();
    c.selectionState = points.SelectionState();
    c.points = points.size();
    c.enabledPoints = points.enabledCount();
    c.triangulation = m_doc.calibration().algorithm == Triangulation;
    c.skiChecked = m_doc.IsMapTypeChecked(CVelmDoc::kCmdSkiMap);
    c.flatChecked = m_doc.IsMapTypeChecked(CVelmDoc::kCmdFlatMap);
    c.customChecked = m_doc.IsMapTypeChecked(CVelmDoc::kCmdCustomMap);
    c.mapName = m_doc.info().name;
    c.canUndo = m_doc.undoStack().canUndo();
    c.canRedo = m_doc.undoStack().canRedo();
    if (c.canUndo)
        c.undoLabel = QString::fromStdString(m_doc.undoStack().undoLabel());
    if (c.canRedo)
        c.redoLabel = QString::fromStdString(m_doc.undoStack().redoLabel());
    // The clipboard may offer no data at all.
    if (const QMimeData *mime = QGuiApplication::clipboard()->mimeData())
        c.clipboardHasImage = mime->hasImage();
    c.logsFolderExists = m_logsFolder;
    c.recentFileExists = !AppSettings::recentFiles().isEmpty();
    c.loggedIn = currentIdentity().loggedIn();
    c.pointsBarVisible = m_pointsDock && !m_pointsDock->isHidden();
    c.statusBarVisible = !statusBar()->isHidden();
    const DisplaySettings &d = displaySettings();
    c.autoWeights = d.autoWeights != 0;
    c.pointFilter = d.pointFilter;
    c.coordinateFormat = d.coordinateFormat;
    c.showMesh = d.showMesh;
    c.showErrors = d.showErrors;
    c.showUsers = d.showUsers;
    c.showPlaces = d.showPlaces;
    c.showTracks = d.showTracks;
    c.showElevation = d.showElevation;
    c.showPiste = d.showPiste;
    return c;
}

void CVelmFrame::updateCommandStates()
{
    const CommandContext c = commandContext();
    for (const CommandEntry &spec : commandTable()) {
        QAction *a = action(spec.id);
        // A command is enabled only when the table marks it available and its enabled function
        // agrees with the context.
        a->setEnabled(spec.available && spec.enabled(c));
        if (spec.checked)
            a->setChecked(spec.checked(c));
        if (spec.dynamicText)
            a->setText(spec.dynamicText(c));
    }
}

void CVelmFrame::updateUndoRedo()
{
    // Only the undo fields of the context are filled and the rest stay at their defaults, which is
    // why only the Undo and Redo actions are updated from it. This keeps the refresh cheap when it
    // is posted after every recorded step.
    CommandContext c;
    const UndoStack &undo = m_doc.undoStack();
    c.canUndo = undo.canUndo();
    c.canRedo = undo.canRedo();
    if (c.canUndo)
        c.undoLabel = QString::fromStdString(undo.undoLabel());
    if (c.canRedo)
        c.redoLabel = QString::fromStdString(undo.redoLabel());
    for (int id : {int(cmd::EditUndo), int(cmd::EditRedo)}) {
        const CommandEntry *spec = findCommand(id);
        QAction *a = action(id);
        if (!spec || !a)
            continue;
        a->setEnabled(spec->available && spec->enabled(c));
        if (spec->dynamicText)
            a->setText(spec->dynamicText(c));
    }
}

bool CVelmFrame::runCommand(int id)
{
    const CommandEntry *spec = findCommand(id);
    // Checked again here, so a shortcut for a disabled command does nothing and returns false.
    if (!spec || !spec->available || !spec->enabled(commandContext()))
        return false;
    DisplaySettings &d = displaySettings();
    switch (id) {
    case cmd::FileNew: OnFileNew(); break;
    case cmd::NewFromClipboard: OpenDocumentFile("clipboard::"); break;
    case cmd::FileOpen: {
        const QString path = QFileDialog::getOpenFileName(
            this, "Open", QFileInfo(QString::fromStdString(m_doc.documentPath())).path(),
            "Quenlar Map Files (*.velm);;Pictures (*.jpg *.jpeg *.png *.gif *.bmp);;All Files (*)");
        if (!path.isEmpty())
            OpenDocumentFile(path);
        break;
    }
    case cmd::FileSave: OnFileSave(); break;
    case cmd::FileSaveAs: OnFileSaveAs(); break;
    case cmd::FilePrintSetup: OnPrintSetup(); break;
    case cmd::AppExit: close(); break;
    case cmd::Logout: OnLogout(); break;
    case cmd::ServerMaps: OnServerMaps(); break;
    case cmd::UpdateServer: OnUpdateServer(); break;
    case cmd::BatchSync: OnBatchSync(); break;
    case cmd::Login:
        ensureLoggedIn(this);
        updateTitle();
        break;
    case cmd::Settings: {
        SettingsDialog dialog(serverSettings(), this);
        if (dialog.exec() == QDialog::Accepted)
            serverSettings() = dialog.settings();
        break;
    }
    case cmd::EditUndo: m_doc.OnEditUndo(m_prompt); break;
    case cmd::EditRedo: m_doc.OnEditRedo(m_prompt); break;
    case cmd::RemovePoints: m_doc.OnRemovePoints(); break;
    case cmd::DisablePoints: m_doc.OnDisablePoints(); break;
    case cmd::EnablePoints: m_doc.OnEnablePoints(); break;
    case cmd::ExportCsv: OnExportCsv(); break;
    case cmd::GenerateTiles: OnGenerateTiles(); break;
    case cmd::CreateGeoVersion: OnCreateGeoVersion(); break;
    case cmd::GenerateKml: OnFileGenerateKml(); break;
    case cmd::GenerateJson: OnFileGenerateJson(); break;
    case cmd::CopyMapLink: OnCopyMapLink(); break;
    case cmd::ImportPoints: OnImportPoints(); break;
    case cmd::ReplacePicture: OnReplacePicture(); break;
    case cmd::CreateNewVersion: OnCreateNewVersion(); break;
    case cmd::EditThumbnail: OnEditThumbnail(); break;
    case cmd::AutomaticWeights: m_doc.ToggleAutomaticWeights(); break;
    case cmd::CalculateWeights: m_doc.OnCalculateWeights(); break;
    case cmd::ResetWeights: m_doc.OnResetWeights(); break;
    case cmd::SkiMap: m_doc.SetSkiMapType(); break;
    case cmd::FlatMap: m_doc.SetFlatMapType(); break;
    case cmd::CustomMap: OnCustomMapType(); break;
    case cmd::MapInfo: OnMapInfo(); break;
    case cmd::Triangulation: m_doc.UseTriangulation(); break;
    // Toggles the dock by its current hidden state.
    case cmd::PointsBar: m_pointsDock->setVisible(m_pointsDock->isHidden()); break;
    case cmd::ViewStatusBar: statusBar()->setVisible(statusBar()->isHidden()); break;
    case cmd::CoordinateDecimal: setDisplay(d.coordinateFormat, 1); break;
    case cmd::CoordinateMinutes: setDisplay(d.coordinateFormat, 3); break;
    case cmd::CoordinateSeconds: setDisplay(d.coordinateFormat, 2); break;
    case cmd::Mesh: toggleDisplay(d.showMesh); break;
    case cmd::Tracks: OnTracks(); break;
    case cmd::Errors: toggleDisplay(d.showErrors); break;
    case cmd::Places: toggleDisplay(d.showPlaces); break;
    case cmd::Elevation: OnElevation(false); break;
    case cmd::ReloadElevation: OnElevation(true); break;
    case cmd::Piste: OnPiste(); break;
    case cmd::Visualize: OnVisualize(); break;
    case cmd::Users: toggleDisplay(d.showUsers); break;
    case cmd::ShowSelected: setDisplay(d.pointFilter, 1); break;
    case cmd::ShowModified: setDisplay(d.pointFilter, 2); break;
    case cmd::ShowAll: setDisplay(d.pointFilter, 3); break;
    case cmd::HelpFinder: OnHelp(); break;
    case cmd::AppAbout: OnAbout(); break;
    case cmd::CheckUpdates: OnCheckForUpdates(); break;
    // An unknown id changes nothing and skips the state refresh.
    default: return false;
    }
    // Every handled command refreshes all command states, since it may have changed any of them.
    updateCommandStates();
    return true;
}

void CVelmFrame::OnElevation(bool reload)
{
    DisplaySettings &d = displaySettings();
    // A reload is ignored while elevation is not shown; otherwise the flag is toggled. Contours
    // are released in both cases before any loading.
    if (reload && !d.showElevation)
        return;
    if (!reload)
        d.showElevation = d.showElevation ? 0 : 1;
    ReleaseContours(m_doc);
    loadShownOverlay(d.showElevation, [this] { return LoadElevation(m_doc, nullptr, m_prompt); });
}

void CVelmFrame::loadShownOverlay(int &shown, const std::function<bool()> &load)
{
    // Nothing is loaded while the overlay is off; the views are told in both cases.
    if (shown) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const bool loaded = load();
        QApplication::restoreOverrideCursor();
        // A failed load turns the flag back off, so the overlay is not left shown without data.
        if (!loaded)
            shown = 0;
    }
    emit viewOptionsChanged();
}

void CVelmFrame::toggleDisplay(int &field)
{
    // Display flags are 0 or 1.
    field = field ? 0 : 1;
    emit viewOptionsChanged();
}

void CVelmFrame::OnTracks()
{
    DisplaySettings &d = displaySettings();
    d.showTracks = d.showTracks ? 0 : 1;
    m_tracksDock->setVisible(d.showTracks != 0);
    // Switching tracks off hides the dock and tells the views at once.
    if (!d.showTracks) {
        emit viewOptionsChanged();
        return;
    }
    // The views hear of the change when the task has finished.
    auto task = std::make_unique<VelmOpenTracksTask>(m_doc, m_prompt, this, [this] {
        if (!displaySettings().showTracks)
            m_tracksDock->hide(); // the user chose no file
        emit viewOptionsChanged();
        updateCommandStates();
    });
    // A file chooser set from outside replaces the task's own.
    if (chooseTrackFiles)
        task->chooseFiles = chooseTrackFiles;
    TaskRunner::start(std::move(task), this);
}

bool CVelmFrame::addTrackFile(const QString &path)
{
    // The callback shows the dock and tells the views once the file has joined the map's tracks.
    const bool added = AddTrackFile(m_doc, path.toStdString(), m_prompt, [this] {
        m_tracksDock->show();
        emit viewOptionsChanged();
    });
    // States refresh whether or not the file was added.
    updateCommandStates();
    return added;
}

void CVelmFrame::setDisplay(int &field, int value)
{
    field = value;
    emit viewOptionsChanged();
}

QString CVelmFrame::proposedExportPath() const
{
    // Beside the document, else beside its picture (a map not saved yet) ...
    for (const std::string &path : {m_doc.documentPath(), m_doc.picturePath()}) {
        if (path.empty())
            continue;
        const QFileInfo file(QString::fromStdString(path));
        if (!file.completeBaseName().isEmpty())
            return file.absoluteDir().filePath(file.completeBaseName() + ".csv");
    }
    // ... else (a picture from the clipboard) in the user's documents, named after
    // the map.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    QString name = m_doc.info().name.trimmed();
    static const QString unsafe = QStringLiteral("/\\:*?\"<>|");
    for (QChar &c : name)
        if (unsafe.contains(c) || c.unicode() < 32)
            c = '_';
    // An empty name, or one that would make a hidden file, becomes "Untitled".
    if (name.isEmpty() || name.startsWith('.'))
        name = "Untitled";
    return QDir(folder).filePath(name + ".csv");
}

void CVelmFrame::OnExportCsv()
{
    QFileDialog dialog(this, "Select Export File", proposedExportPath(), "CSV files (*.csv)");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Adds ".csv" when the user types no suffix.
    dialog.setDefaultSuffix("csv");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    m_doc.ExportCsv(dialog.selectedFiles().first().toStdString(), m_prompt);
}

void CVelmFrame::OnImportPoints()
{
    // Starts in the document's folder.
    const QString path = QFileDialog::getOpenFileName(this, "Select Export File",
                                                      QFileInfo(QString::fromStdString(m_doc.documentPath())).path(),
                                                      "Point files (*.csv *.txt)");
    if (!path.isEmpty())
        m_doc.ImportPoints(path.toStdString(), m_prompt);
}

QString CVelmFrame::choosePicture()
{
    return QFileDialog::getOpenFileName(this, "Select Image File",
                                        QFileInfo(QString::fromStdString(m_doc.picturePath())).path(),
                                        "Image Files (*.jpg *.png *.gif *.bmp)");
}

void CVelmFrame::OnReplacePicture()
{
    const QString path = choosePicture();
    if (path.isEmpty())
        return;
    // The folder is checked before the matching dialog opens, so a refused folder costs the user
    // no matching work.
    if (!m_doc.CheckReplacementFolder(path.toStdString(), m_prompt))
        return;
    CVelmChangePictureDlg dialog(m_doc, path, "Replace picture", this);
    if (dialog.exec() == QDialog::Accepted)
        m_doc.ReplacePicture(path.toStdString(), dialog.oldToNew(), m_prompt);
}

void CVelmFrame::OnCreateNewVersion()
{
    const QString path = choosePicture();
    if (path.isEmpty())
        return;
    CVelmChangePictureDlg dialog(m_doc, path, "Create new map", this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    std::string created;
    bool openNew = false;
    // The new map replaces this window's only when it was created and openNew was set.
    if (!m_doc.CreateNewVersion(path.toStdString(), dialog.oldToNew(), m_prompt, created, openNew) || !openNew)
        return;
    OpenInPlace(QString::fromStdString(created));
}

bool CVelmFrame::OpenInPlace(const QString &path)
{
    // The new map takes this window's place; unsaved changes are asked about first.
    if (!askToSave())
        return false;
    // The current map stays until the new one has opened: a failed open leaves the
    // window as it was.
    if (!m_doc.OnOpenDocument(path.toStdString(), m_prompt))
        return false;
    // The recent list takes the document's own path as opened.
    AppSettings::addRecentFile(QString::fromStdString(m_doc.documentPath()));
    synchronizeOpened();
    documentReplaced();
    return true;
}

void CVelmFrame::OnCustomMapType()
{
    MapTypeDialog dialog(m_doc, this);
    if (dialog.exec() == QDialog::Accepted)
        m_doc.SetCustomMapType(dialog.p1(), dialog.p2());
}

void CVelmFrame::OnMapInfo()
{
    CVelmDocPropertiesDlg dialog(m_doc.info(), CVelmDocPropertiesDlg::documentThumbnail(m_doc), this);
    // Places are searched around the bounds of the enabled points.
    dialog.setPlaceSearchArea(m_doc.points().enabledBounds());
    if (dialog.exec() != QDialog::Accepted)
        return;
    const int oldGrid = m_doc.info().gridCellsPerDegree;
    m_doc.info() = dialog.info();
    // Marks the map for the next server update and drops the lookup grid.
    m_doc.SetModifiedFlag();
    // The lookup grid is rebuilt only when the grid setting changed; its message, if any, is shown
    // after the wait cursor is gone.
    if (m_doc.info().gridCellsPerDegree != oldGrid) {
        std::string message;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_doc.BuildGeoLookupGrid(false, message);
        QApplication::restoreOverrideCursor();
        if (!message.empty())
            m_prompt.warn(message);
    }
    updateTitle();
}

void CVelmFrame::OnAbout()
{
    QMessageBox box(this);
    box.setWindowTitle("About Quenlar Map Designer");
    box.setIconPixmap(windowIcon().pixmap(64, 64));
    box.setText(QString("Quenlar Map Designer, Version ") + kAppVersion);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

void CVelmFrame::OnHelp()
{
    // Resolved against the configured web site address: with a trailing slash the page lies inside
    // that folder, otherwise it replaces the address's last path segment.
    const QUrl url = QUrl(QString::fromStdString(deployment().webSite)).resolved(QUrl("quenlar-map-designer-help.html"));
    if (!openWebAddress(url))
        m_prompt.warn("Cannot start help");
}

void CVelmFrame::OnPrintSetup()
{
#ifdef VELM_HAVE_PRINT_SUPPORT
    QPrinter printer;
    QPageSetupDialog dialog(&printer, this);
    dialog.exec();
#endif
}

void CVelmFrame::OnServerMaps()
{
    CVelmOpenServerDlg dialog(false, "Open Map", m_prompt, this);
    // Ctrl and Shift held while the dialog opens ask the server for the whole list.
    const Qt::KeyboardModifiers keys = QApplication::queryKeyboardModifiers();
    // Both Ctrl and Shift must be held.
    const bool refresh = (keys & Qt::ControlModifier) && (keys & Qt::ShiftModifier);
    // When the list cannot be loaded, the dialog does not open.
    if (!dialog.load(refresh))
        return;
    if (dialog.exec() != QDialog::Accepted || dialog.chosenMaps().empty())
        return;
    // Only the first chosen map opens.
    const MapInfo &map = dialog.chosenMaps().front();
    LocalMapIndex index;
    index.load();
    const QString local = index.pathFor(map.id);
    if (!local.isEmpty()) {
        const std::string question = "It looks like you have local file '" + local.toStdString() + "' for '" +
                                     map.name.toStdString() +
                                     "' map.\nWould you like to open this file, instead on loading map from server "
                                     "(map will be synchronized)?";
        // Only an explicit Yes opens the local file; any other answer loads the map from the
        // server.
        if (m_prompt.ask(question) == UserPrompt::Answer::Yes) {
            OpenDocumentFile(local);
            return;
        }
    }
    OpenDocumentFile("map::" + map.id);
}

void CVelmFrame::OnLogout()
{
    logoutFromServer();
    updateTitle();
}

// ---------------------------------------------------------------- documents

bool CVelmFrame::OpenDocumentFile(const QString &name, bool addToRecent)
{
    QString path = name;
    bool file = true;
    // Server maps and the clipboard are names, not files: no recent-file entry.
    for (const char *form : {"map::", "clipboard::"}) {
        // The form is found anywhere in the name and the path starts there: "C:/x/map::abc"
        // becomes "map::abc".
        const qsizetype at = name.indexOf(form);
        if (at >= 0) {
            path = name.mid(at);
            addToRecent = false;
            file = false;
        }
    }
    // Files are named absolutely from here on: the recent-file list and another
    // process of the program may use the name from another working folder.
    if (file && !path.isEmpty())
        path = QFileInfo(path).absoluteFilePath();
    const QString ext = QFileInfo(path).suffix().toLower();
    // Track files are checked before the one-map rule, so they join the shown map instead of
    // starting another process.
    if (ext == "gpx" || ext == "kml" || ext == "kmz") {
        // A track file joins the tracks of the map in this window; without a map
        // there is nothing to add it to, and the user is told so.
        if (!m_doc.hasContent()) {
            m_prompt.warn("Open a map first: tracks are drawn over a map's picture.");
            return false;
        }
        return addTrackFile(path);
    }
    if (m_doc.hasContent()) {
        // One map per window: the other map opens in a new process of the program.
        storeSettings();
        m_launcher.launch(path.isEmpty() ? QStringList() : QStringList{path});
        return false;
    }
    // An empty name (File New on an empty window) clears the document.
    if (path.isEmpty()) {
        m_doc.DeleteContents();
        documentReplaced();
        return true;
    }
    // serverMapIdOf runs for every path, but its result is used only for names starting with
    // "map::".
    if (const std::string mapId = serverMapIdOf(path.toStdString()); path.startsWith("map::"))
        return openServerMap(mapId);
    if (!m_doc.OnOpenDocument(path.toStdString(), m_prompt))
        return false;
    if (addToRecent)
        AppSettings::addRecentFile(QString::fromStdString(m_doc.documentPath()));
    // A picture from the clipboard has no server record to synchronise.
    if (path != "clipboard::")
        synchronizeOpened();
    documentReplaced();
    return true;
}

bool CVelmFrame::openServerMap(const std::string &mapId)
{
    // A request made while a download is running returns false.
    if (m_serverOpen)
        return false; // one download into this window at a time
    if (mapId.empty()) {
        m_prompt.warn("Cannot open 'map::'");
        return false;
    }
    // The download fills a separate document, so the map shown stays until serverMapOpened takes
    // the contents over.
    m_serverDoc = std::make_unique<CVelmDoc>();
    auto task = std::make_unique<VelmOpenFromServerTask>(*m_serverDoc, mapId, m_prompt);
    task->onOpened = [this](const std::string &path) { serverMapOpened(path); };
    m_serverOpen = TaskRunner::start(std::move(task), this);
    connect(m_serverOpen, &TaskRunner::released, this, [this] {
        // A failed or refused download leaves this window's map as it was.
        m_serverDoc.reset();
    });
    return true;
}

void CVelmFrame::serverMapOpened(const std::string &path)
{
    // Another map may have been opened meanwhile: the server map then gets a window
    // of its own.
    if (m_doc.hasContent()) {
        storeSettings();
        m_launcher.launch({QString::fromStdString(path)});
        return;
    }
    // Moves the downloaded contents into the shown document; the separate document is dropped when
    // the task is released.
    m_doc.TakeContentsFrom(*m_serverDoc);
    AppSettings::addRecentFile(QString::fromStdString(path));
    documentReplaced();
}

void CVelmFrame::synchronizeOpened()
{
    // A map whose synchronisation already failed is not tried again here.
    if (m_doc.syncFailed())
        return;
    SyncOptions options;
    options.quietWhenUnreachable = true;
    // The open stays quiet when the server cannot be reached; a map the server lacks is marked for
    // the next update.
    if (synchronizeWithServer(m_doc, m_prompt, options) == SyncResult::NeedsPublishing)
        m_doc.setNeedServerUpdate(1);
}

void CVelmFrame::OnFileNew()
{
    // With a map shown this launches an empty new process; otherwise it clears this window.
    OpenDocumentFile(QString());
}

bool CVelmFrame::OnFileSave()
{
    // A map that was never saved goes through Save As.
    if (m_doc.documentPath().empty())
        return OnFileSaveAs();
    if (!m_doc.OnSaveDocument(m_doc.documentPath(), m_prompt))
        return false;
    AppSettings::addRecentFile(QString::fromStdString(m_doc.documentPath()));
    updateTitle();
    refreshStatus();
    return true;
}

bool CVelmFrame::OnFileSaveAs()
{
    const QString path =
        QFileDialog::getSaveFileName(this, "Save As", QString::fromStdString(m_doc.documentPath()),
                                     "Quenlar Map Files (*.velm)");
    if (path.isEmpty())
        return false;
    // E.g. "alps" is saved as "alps.velm"; "Alps.VELM" is kept as typed.
    const QString withExt = path.endsWith(".velm", Qt::CaseInsensitive) ? path : path + ".velm";
    if (!m_doc.OnSaveDocument(withExt.toStdString(), m_prompt))
        return false;
    AppSettings::addRecentFile(withExt);
    updateTitle();
    return true;
}

void CVelmFrame::documentReplaced()
{
    // Views first, then the mode, which may switch the menu bar before the command states are
    // refreshed.
    m_pointsView->refill();
    m_picture->documentChanged();
    // The web map shows the new map's points whole, as when its page first loads.
    m_webMap->RefreshPage(1);
    UpdateMode();
    updateTitle();
    refreshStatus();
    updateCommandStates();
}

void CVelmFrame::UpdateMode()
{
    const bool geo = m_doc.inGeoDesign();
    // Only a change of mode swaps the widgets and the menu bar.
    if (geo == m_geoDesign)
        return;
    m_geoDesign = geo;
    if (geo) {
        // The geo-design view replaces the picture and the web map; it is made the
        // first time and kept.
        if (!m_geoView) {
            m_geoView = new CVelmGeoDesignView2(m_doc, m_client);
            m_geoView->setPrompt(&m_prompt);
            m_geoView->saveDocument = [this] { return OnFileSaveAs(); };
            connect(m_geoView, &CVelmHtmlView2::messageText, this, &CVelmFrame::SetMessageText);
            // Posted: the task that asks has not finished telling the views yet.
            connect(m_geoView, &CVelmGeoDesignView2::modeCheck, this, &CVelmFrame::ModeCheck, Qt::QueuedConnection);
            m_client->addWidget(m_geoView);
        }
        m_client->setCurrentWidget(m_geoView);
        // A view whose page has loaded before sets up the area of this map.
        m_geoView->RefreshPage(1);
        buildMenuBar(MenuSet::GeoDesign);
    } else {
        m_client->setCurrentWidget(m_splitter);
        buildMenuBar(MenuSet::Normal);
    }
}

void CVelmFrame::ModeCheck()
{
    // Leaving geo design is detected by comparing the mode before and after the update.
    const bool wasGeo = m_geoDesign;
    UpdateMode();
    if (wasGeo && !m_geoDesign) {
        // The estimates of the geo-design view are no longer the map's.
        m_freeText.clear();
        // The map has just been made and saved: it is opened again from its file, so
        // that it shows as any map opened (its points as saved, no undo steps of the
        // design). Should that fail, the map as made stays.
        const std::string path = m_doc.documentPath();
        if (!m_doc.IsModified() && !path.empty())
            m_doc.OnOpenDocument(path, m_prompt);
        documentReplaced();
    }
}

void CVelmFrame::OnUpdate(DocumentView *, int code, const void *)
{
    // The picture view hears the document itself. A followed mouse position or a
    // moved web map changes nothing the frame shows; a point being dragged changes
    // the summary but no command's state, and arrives on every mouse move.
    if (code == UpdateMouseFollow || code == UpdateWebMapArea)
        return;
    updateTitle();
    refreshStatus();
    if (code != UpdateDragging)
        updateCommandStates();
}

QString CVelmFrame::documentTitle() const
{
    // The document's file name, else the picture's file name, else "Untitled".
    if (!m_doc.documentPath().empty())
        return QFileInfo(QString::fromStdString(m_doc.documentPath())).fileName();
    if (!m_doc.picturePath().empty())
        return QFileInfo(QString::fromStdString(m_doc.picturePath())).fileName();
    return "Untitled";
}

void CVelmFrame::OnEditThumbnail()
{
    // The thumbnail dialog can save the map through OnFileSave.
    CVelmThumbDlg dialog(m_doc, documentTitle(), [this] { return OnFileSave(); }, this);
    dialog.exec();
}

void CVelmFrame::updateTitle()
{
    QString title = QString(kAppTitle) + " (ver " + kAppVersion + ")";
    const Identity &me = currentIdentity();
    if (!me.email.empty())
        title += " - " + QString::fromStdString(me.email);
    QString docTitle = documentTitle();
    docTitle += QString::fromStdString(m_doc.TitleSuffix());
    // E.g. "alps.velm* - " followed by the program title and version, plus " - " and the signed-in
    // e-mail when there is one; the star marks unsaved changes.
    setWindowTitle(docTitle + (m_doc.IsModified() ? "*" : "") + " - " + title);
}

// ---------------------------------------------------------------- status bar

void CVelmFrame::SetMessageText(const QString &text)
{
    m_freeText = text;
    refreshStatus();
}

void CVelmFrame::refreshStatus()
{
    // With no free text the label shows the summary, or "Ready" without a map. With free text it
    // shows "summary, text", or just the text when there is no summary.
    const QString summary = m_doc.hasContent() ? QString::fromStdString(m_doc.SummaryLine()) : QString();
    QString text;
    if (m_freeText.isEmpty())
        text = m_doc.hasContent() ? summary : QString("Ready");
    else
        text = summary + (summary.isEmpty() ? "" : ", ") + m_freeText;
    // The label is made late in the constructor, so earlier calls only compute the text.
    if (m_statusLabel)
        m_statusLabel->setText(text);
}

QString CVelmFrame::statusText() const
{
    return m_statusLabel ? m_statusLabel->text() : QString();
}

// ---------------------------------------------------------------- panes

void CVelmFrame::createPanes()
{
    m_client = new QStackedWidget(this);
    m_splitter = new QSplitter(Qt::Horizontal, m_client);
    m_splitter->setHandleWidth(3);
    m_picture = new CVelmImagePane(m_doc, m_splitter);
    m_splitter->addWidget(m_picture);
    m_webMap = new CVelmHtmlView2(m_doc, m_splitter);
    m_splitter->addWidget(m_webMap);
    // Equal stretch factors keep the two panes' shares when the window is resized.
    m_splitter->setStretchFactor(0, 1);
    m_splitter->setStretchFactor(1, 1);
    // Picture and map start equally wide.
    m_splitter->setSizes({1000, 1000});
    m_client->addWidget(m_splitter);
    setCentralWidget(m_client);
    connect(this, &CVelmFrame::viewOptionsChanged, m_webMap, &CVelmHtmlView2::OnViewOptionsChanged);
    connect(m_webMap, &CVelmHtmlView2::messageText, this, &CVelmFrame::SetMessageText);
    connect(m_webMap, &CVelmHtmlView2::fileDropped, this, [this](const QString &path) { OpenDocumentFile(path); });
    connect(this, &CVelmFrame::viewOptionsChanged, m_picture, &CVelmImagePane::viewOptionsChanged);
    connect(m_picture, &CVelmImagePane::messageText, this, &CVelmFrame::SetMessageText);
    connect(m_picture, &CVelmImagePane::pictureFileChosen, this, [this](const QString &path) { OpenDocumentFile(path); });
    connect(m_picture, &CVelmImagePane::saturationChanged, this, [this] {
        updateTitle();
        updateCommandStates();
    });

    m_pointsDock = new QDockWidget("Points", this);
    m_pointsDock->setObjectName("PointsPane");
    m_pointsView = new CVelmPointsView(m_doc, m_pointsDock);
    m_pointsDock->setWidget(m_pointsView);
    addDockWidget(Qt::LeftDockWidgetArea, m_pointsDock);
    // Wide enough for the columns with typical contents (a 4-digit pixel position and
    // degrees with minutes and seconds).
    const int typical = fontMetrics().horizontalAdvance("#  Err (px)  Weight  0000  0000  46,33,29N  007,14,52E  User  Accuracy");
    // 60 pixels more than the sample text, for the table's borders and margins.
    resizeDocks({m_pointsDock}, {typical + 60}, Qt::Horizontal);
    connect(this, &CVelmFrame::viewOptionsChanged, m_pointsView, &CVelmPointsView::viewOptionsChanged);
    connect(m_pointsDock, &QDockWidget::visibilityChanged, this, &CVelmFrame::updateCommandStates);

    m_tracksDock = new QDockWidget("Tracks", this);
    m_tracksDock->setObjectName("TracksPane");
    m_tracksView = new CVelmTracksView(m_doc, m_tracksDock);
    m_tracksDock->setWidget(m_tracksView);
    addDockWidget(Qt::BottomDockWidgetArea, m_tracksDock);
    // 200 pixels at 96 dots per inch: 300 at 144.
    const int initial = int(200 * logicalDpiX() / 96.0);
    resizeDocks({m_tracksDock}, {initial}, Qt::Vertical);
    connect(this, &CVelmFrame::viewOptionsChanged, m_tracksView, &CVelmTracksView::viewOptionsChanged);
}

// ---------------------------------------------------------------- closing and dropping

bool CVelmFrame::askToSave()
{
    if (!m_doc.IsModified())
        return true;
    const QString name = m_doc.documentPath().empty()
                             ? QString("Untitled")
                             : QFileInfo(QString::fromStdString(m_doc.documentPath())).fileName();
    const auto answer = QMessageBox::question(this, kAppTitle, "Save changes to " + name + "?",
                                              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    // Cancel stops the action; Yes saves and passes on the save's result, so a cancelled Save As
    // also stops it; No goes ahead without saving.
    if (answer == QMessageBox::Cancel)
        return false;
    if (answer == QMessageBox::Yes)
        return OnFileSave();
    return true;
}

void CVelmFrame::closeEvent(QCloseEvent *event)
{
    if (!askToSave()) {
        event->ignore();
        return;
    }
    // Settings are stored only when the window really closes, after the save question.
    storeSettings();
    m_doc.OnCloseDocument(m_prompt);
    event->accept();
}

void CVelmFrame::storeSettings()
{
    AppSettings::storeDisplaySettings(displaySettings());
    // The e-mail is stored by login and logout only.
    AppSettings::storeUserId();
    AppSettings::setLastBatchFolder(QString::fromStdString(serverSettings().lastBatchFolder));
}

void CVelmFrame::loadStoredSettings()
{
    // The counterpart of storeSettings, which does not store the identity.
    AppSettings::loadDisplaySettings(displaySettings());
    AppSettings::loadIdentity();
    serverSettings().lastBatchFolder = AppSettings::lastBatchFolder().toStdString();
}

void CVelmFrame::dragEnterEvent(QDragEnterEvent *event)
{
    // Only drops that carry URLs are accepted.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void CVelmFrame::dropEvent(QDropEvent *event)
{
    // Files are opened in turn. Once the first map is shown, further maps start their own
    // processes while track files join it.
    for (const QUrl &url : event->mimeData()->urls())
        if (url.isLocalFile())
            OpenDocumentFile(url.toLocalFile());
    event->acceptProposedAction();
}

} // namespace velm

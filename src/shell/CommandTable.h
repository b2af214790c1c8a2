#pragma once
// Every command of the desktop program in one table: identifier, menu text, key,
// owner and enable rule. Menus, shortcuts and enable states are all made from it.

#include <QKeySequence>
#include <QString>

#include <functional>
#include <string>
#include <vector>

namespace velm {

// What the enable and check rules look at, gathered once per update.
struct CommandContext {
    bool hasContent = false;
    bool pictureLoaded = false;
    bool hasServerId = false;
    bool syncFailed = false;
    bool anySelected = false;
    int selectionState = 0;
    size_t points = 0;
    size_t enabledPoints = 0;
    bool triangulation = false;
    bool autoWeights = false;
    bool skiChecked = false;
    bool flatChecked = false;
    bool customChecked = false;
    bool canUndo = false;
    bool canRedo = false;
    QString undoLabel;
    QString redoLabel;
    QString mapName;
    bool clipboardHasImage = false;
    bool logsFolderExists = false;
    bool recentFileExists = false;
    bool loggedIn = false;
    bool pointsBarVisible = true;
    bool statusBarVisible = true;
    // Display settings.
    int pointFilter = 3;
    int coordinateFormat = 2;
    bool showMesh = false;
    bool showErrors = false;
    bool showUsers = false;
    bool showPlaces = false;
    bool showTracks = false;
    bool showElevation = false;
    bool showPiste = false;
};

enum class CommandOwner { App, Doc, Frame, Framework, None };

struct CommandEntry {
    int id;
    QString text;      // as shown in the menu; "\t" separates the shown key
    QKeySequence key;  // the key that runs it (may differ from the shown one)
    CommandOwner owner;
    // Whether the command's work exists in this program yet; a command whose work
    // does not exist stays disabled whatever its rule says.
    bool available;
    std::function<bool(const CommandContext &)> enabled;
    std::function<bool(const CommandContext &)> checked; // empty: not checkable
    std::function<QString(const CommandContext &)> dynamicText; // empty: fixed text
    bool radio = false; // one of an exclusive group
};

namespace cmd {
enum : int {
    FileNew = 57600,
    FileOpen = 57601,
    FileSave = 57603,
    FileSaveAs = 57604,
    FilePrintSetup = 57606,
    FilePrint = 57607,
    FileMruFirst = 57616,
    AppExit = 57665,
    AppAbout = 57664,
    HelpFinder = 57670,
    EditUndo = 57643,
    EditRedo = 57644,
    ViewStatusBar = 59393,
    NewFromClipboard = 32837,
    ExportCsv = 32781,
    GenerateTiles = 32782,
    CopyMapLink = 32833,
    MapInfo = 32784,
    EditThumbnail = 32814,
    ImportPoints = 32815,
    CreateGeoVersion = 32841,
    CreateNewVersion = 32819,
    ServerMaps = 32779,
    UpdateServer = 32783,
    GenerateKml = 32780,
    Settings = 32817,
    Login = 32820,
    Logout = 32821,
    RemovePoints = 32824,
    DisablePoints = 32822,
    EnablePoints = 32823,
    AutomaticWeights = 32805,
    CalculateWeights = 32803,
    ResetWeights = 32804,
    SkiMap = 32810,
    FlatMap = 32811,
    CustomMap = 32812,
    Triangulation = 32813,
    PointsBar = 32800,
    CoordinateDecimal = 32775,
    CoordinateMinutes = 32776,
    CoordinateSeconds = 32777,
    Mesh = 32806,
    Errors = 32807,
    Users = 32808,
    Places = 32835,
    Tracks = 32836,
    Elevation = 32845,
    Piste = 32847,
    ReloadElevation = 32846,
    Visualize = 32838,
    ShowSelected = 32786,
    ShowModified = 32787,
    ShowAll = 32788,
    CheckUpdates = 32834,
    BatchSync = 32816,
    GenerateJson = 32844,
    ReplacePicture = 32818,
    TracksPane = 32843,
};
} // namespace cmd

// The whole table, in menu order.
const std::vector<CommandEntry> &commandTable();
const CommandEntry *findCommand(int id);

// A menu bar: its menus, each a title and the command ids in order (0 = separator,
// cmd::FileMruFirst stands for the recent-file list).
struct MenuEntry {
    QString title;
    std::vector<int> items;
};
enum class MenuSet { Start = 137, Normal = 128, GeoDesign = 138 };
const std::vector<MenuEntry> &menuBarEntries(MenuSet set);

} // namespace velm

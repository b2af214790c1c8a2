/*
 * Holds the program's one table of commands and the three menu bars built from it. Each entry
 * pairs an id with its menu text (a tab before any shortcut hint), a key sequence, an owner and a
 * flag. Each entry also has a predicate that decides from a CommandContext whether it is enabled,
 * and an optional predicate for its check mark. Some entries add a function for a changing label,
 * and some a trailing true. The table is built once on first use and looked up by id. Menu bars
 * are ordered id lists, with 0s between groups of ids.
 */
#include "shell/CommandTable.h"

namespace velm {

namespace {

using Ctx = CommandContext;
using O = CommandOwner;

// Enable predicate for commands that are available in every state of the context.
bool always(const Ctx &)
{
    return true;
}

// Used only by FilePrint, so that entry is never enabled.
bool never(const Ctx &)
{
    return false;
}

// Shared enable predicate for the commands that need an open document with content.
bool hasContent(const Ctx &c)
{
    return c.hasContent;
}

// Entries stay in this order; findCommand walks them front to back, so for a repeated id only the
// first entry is ever found.
std::vector<CommandEntry> buildTable()
{
    // An empty key sequence, used by entries that have no key of their own.
    const QKeySequence none;
    // Builds Ctrl plus a letter from an uppercase ASCII character, since Qt's key codes for A to Z
    // equal their ASCII codes; 'N' gives Ctrl+N.
    auto ctrl = [](char k) { return QKeySequence(Qt::CTRL | Qt::Key(k)); };
    // Enable and check predicates read only the context. For example, Disable Points needs
    // selectionState 1 and Enable Points needs -1. Calculate weights needs at least two points
    // with automatic weights off and no triangulation, so five points with both off enables it.
    // Places needs a server id or more than eight points. Elevation and Piste need more than four
    // enabled points. The three coordinate entries are checked for formats 1, 3 and 2, and the
    // three point filters for 1, 2 and 3.
    std::vector<CommandEntry> t = {
        // File
        {cmd::FileNew, "&New\tCtrl+N", ctrl('N'), O::App, true, always, {}, {}},
        {cmd::NewFromClipboard, "New from Clipboard", none, O::App, true,
         [](const Ctx &c) { return c.clipboardHasImage; }, {}, {}},
        {cmd::FileOpen, "&Open...\tCtrl+O", ctrl('O'), O::App, true, always, {}, {}},
        {cmd::FileSave, "&Save\tCtrl+S", ctrl('S'), O::Framework, true, hasContent, {}, {}},
        {cmd::FileSaveAs, "Save &As...", none, O::Framework, true, hasContent, {}, {}},
        {cmd::ExportCsv, "&Export CSV...", none, O::Doc, true, hasContent, {}, {}},
        {cmd::GenerateTiles, "&Generate tiles...", none, O::Doc, true, hasContent, {}, {}},
        {cmd::CopyMapLink, "&Copy map link", ctrl('L'), O::Doc, true, [](const Ctx &c) { return c.hasServerId; }, {}, {}},
        {cmd::MapInfo, "&Map info...", ctrl('I'), O::Doc, true, hasContent, {}, {}},
        {cmd::EditThumbnail, "&Edit thumbnail...", none, O::Doc, true, [](const Ctx &c) { return c.pictureLoaded; }, {}, {}},
        {cmd::ImportPoints, "&Import points...", none, O::Doc, true, hasContent, {}, {}},
        {cmd::CreateGeoVersion, "&Create geo version...", none, O::Frame, true, always, {}, {}},
        {cmd::CreateNewVersion, "&Create new version...", none, O::Doc, true, hasContent, {}, {}},
        {cmd::FilePrint, "&Print...\tCtrl+P", none, O::None, false, never, {}, {}},
        {cmd::FilePrintSetup, "P&rint setup...", none, O::App, true, always, {}, {}},
        {cmd::FileMruFirst, "Recent File", none, O::Framework, true, [](const Ctx &c) { return c.recentFileExists; }, {}, {}},
        {cmd::AppExit, "E&xit", none, O::Framework, true, always, {}, {}},
        // Server
        {cmd::ServerMaps, "Server maps...\tCtrl+M", ctrl('M'), O::App, true, always, {}, {}},
        {cmd::UpdateServer, "&Update server", none, O::Doc, true,
         [](const Ctx &c) { return c.hasContent && !c.syncFailed; }, {},
         [](const Ctx &c) {
             // The label names the current map when there is one: a map named Alps gives "&Update
             // 'Alps' on Server", and an empty name gives "&Update Server".
             return c.mapName.isEmpty() ? QString("&Update Server") : "&Update '" + c.mapName + "' on Server";
         }},
        {cmd::GenerateKml, "&Generate KML from server...", none, O::App, true, always, {}, {}},
        {cmd::Settings, "&Settings...", none, O::App, true, always, {}, {}},
        {cmd::Login, "Login...", none, O::Frame, true, [](const Ctx &c) { return !c.loggedIn; }, {}, {}},
        {cmd::Logout, "Logout", none, O::Frame, true, [](const Ctx &c) { return c.loggedIn; }, {}, {}},
        // Edit
        {cmd::EditUndo, "&Undo\tCtrl+Z", ctrl('Z'), O::Doc, true, [](const Ctx &c) { return c.canUndo; }, {},
         [](const Ctx &c) { return c.canUndo ? "Undo " + c.undoLabel + "\tCtrl+Z" : QString("Undo\tCtrl+Z"); }},
        {cmd::EditRedo, "&Redo\tCtrl+Y", ctrl('Y'), O::Doc, true, [](const Ctx &c) { return c.canRedo; }, {},
         [](const Ctx &c) { return c.canRedo ? "Redo " + c.redoLabel + "\tCtrl+Y" : QString("Redo\tCtrl+Y"); }},
        {cmd::RemovePoints, "&Remove Points", QKeySequence(Qt::Key_Delete), O::Doc, true,
         [](const Ctx &c) { return c.anySelected; }, {}, {}},
        {cmd::DisablePoints, "&Disable Points\tCtrl+D", ctrl('D'), O::Doc, true,
         [](const Ctx &c) { return c.selectionState == 1; }, {}, {}},
        {cmd::EnablePoints, "&Enable Points\tCtrl+B", ctrl('B'), O::Doc, true,
         [](const Ctx &c) { return c.selectionState == -1; }, {}, {}},
        {cmd::AutomaticWeights, "Automatic weights", none, O::Doc, true, [](const Ctx &c) { return !c.triangulation; },
         [](const Ctx &c) { return c.autoWeights; }, {}},
        {cmd::CalculateWeights, "&Calculate weights\tCtrl+W", ctrl('W'), O::Doc, true,
         [](const Ctx &c) { return c.points >= 2 && !c.autoWeights && !c.triangulation; }, {}, {}},
        {cmd::ResetWeights, "&Reset weights", none, O::Doc, true,
         [](const Ctx &c) { return c.points >= 1 && !c.autoWeights && !c.triangulation; }, {}, {}},
        {cmd::SkiMap, "&Ski map", none, O::Doc, true, always, [](const Ctx &c) { return c.skiChecked; }, {}},
        {cmd::FlatMap, "&Flat map", none, O::Doc, true, always, [](const Ctx &c) { return c.flatChecked; }, {}},
        {cmd::CustomMap, "&Custom...", none, O::Doc, true, always, [](const Ctx &c) { return c.customChecked; }, {}},
        {cmd::Triangulation, "Triangulation", none, O::Doc, true, always, [](const Ctx &c) { return c.triangulation; }, {}},
        // View
        {cmd::PointsBar, "&Points bar", none, O::Frame, true, always, [](const Ctx &c) { return c.pointsBarVisible; }, {}},
        {cmd::ViewStatusBar, "&Status bar", none, O::Framework, true, always,
         [](const Ctx &c) { return c.statusBarVisible; }, {}},
        {cmd::CoordinateDecimal, "Coordinate DDD.DDDD", none, O::Frame, true, always,
         [](const Ctx &c) { return c.coordinateFormat == 1; }, {}, true},
        {cmd::CoordinateMinutes, "Coordinate DD,MM.MM", none, O::Frame, true, always,
         [](const Ctx &c) { return c.coordinateFormat == 3; }, {}, true},
        {cmd::CoordinateSeconds, "Coordinate DD,MM,SS", none, O::Frame, true, always,
         [](const Ctx &c) { return c.coordinateFormat == 2; }, {}, true},
        {cmd::Mesh, "Mesh", ctrl('H'), O::Frame, true, always, [](const Ctx &c) { return c.showMesh; }, {}},
        {cmd::Errors, "Errors", ctrl('E'), O::Frame, true, always, [](const Ctx &c) { return c.showErrors; }, {}},
        {cmd::Users, "Users", ctrl('U'), O::Frame, true, [](const Ctx &c) { return c.logsFolderExists; },
         [](const Ctx &c) { return c.showUsers; }, {}},
        {cmd::Places, "Places", none, O::Frame, true, [](const Ctx &c) { return c.hasServerId || c.points > 8; },
         [](const Ctx &c) { return c.showPlaces; }, {}},
        {cmd::Tracks, "Tracks", none, O::Frame, true, hasContent, [](const Ctx &c) { return c.showTracks; }, {}},
        {cmd::Elevation, "Elevation", ctrl('G'), O::Frame, true, [](const Ctx &c) { return c.enabledPoints > 4; },
         [](const Ctx &c) { return c.showElevation; }, {}},
        {cmd::Piste, "Piste", ctrl('P'), O::Frame, true, [](const Ctx &c) { return c.enabledPoints > 4; },
         [](const Ctx &c) { return c.showPiste; }, {}},
        {cmd::ReloadElevation, "Reload elevation", QKeySequence(Qt::Key_F5), O::Frame, true,
         [](const Ctx &c) { return c.showElevation; }, {}, {}},
        {cmd::Visualize, "Visualize...", none, O::Doc, true, hasContent, {}, {}},
        {cmd::ShowSelected, "Show only selected points", none, O::Frame, true, always,
         [](const Ctx &c) { return c.pointFilter == 1; }, {}, true},
        {cmd::ShowModified, "Show only modified points", none, O::Frame, true, always,
         [](const Ctx &c) { return c.pointFilter == 2; }, {}, true},
        {cmd::ShowAll, "Show all points", none, O::Frame, true, always,
         [](const Ctx &c) { return c.pointFilter == 3; }, {}, true},
        // Help
        {cmd::CheckUpdates, "&Check for updates...", none, O::App, true, always, {}, {}},
        {cmd::HelpFinder, "&View Help...", none, O::Frame, true, always, {}, {}},
        {cmd::AppAbout, "&About Quenlar Map Designer...", none, O::App, true, always, {}, {}},
        // Routed without a menu item.
        {cmd::BatchSync, "Batch update", none, O::App, true, always, {}, {}},
        {cmd::GenerateJson, "Generate JSON", none, O::App, true, always, {}, {}},
        {cmd::ReplacePicture, "Replace picture", none, O::Doc, true, hasContent, {}, {}},
    };
    return t;
}

} // namespace

const std::vector<CommandEntry> &commandTable()
{
    // A function-local static is built on the first call, and that construction is thread-safe
    // since C++11. The references and pointers handed out stay valid until the program exits.
    static const std::vector<CommandEntry> table = buildTable();
    return table;
}

// Linear search in table order; returns the first entry with the id, or nullptr when none has it,
// so callers must check the result.
const CommandEntry *findCommand(int id)
{
    for (const CommandEntry &c : commandTable())
        if (c.id == id)
            return &c;
    return nullptr;
}

// Three fixed menu bars, each built once on its first request. The caller picks one by MenuSet,
// and the returned reference stays valid for the rest of the run.
const std::vector<MenuEntry> &menuBarEntries(MenuSet set)
{
    using namespace cmd;
    // Shared by all three sets, so the Help menu is the same in each.
    static const MenuEntry help{"&Help", {CheckUpdates, HelpFinder, 0, AppAbout}};
    static const std::vector<MenuEntry> normal = {
        {"&File",
         {FileNew, NewFromClipboard, FileOpen, FileSave, FileSaveAs, 0, ExportCsv, ImportPoints, 0, GenerateTiles,
          CreateGeoVersion, CreateNewVersion, 0, MapInfo, EditThumbnail, CopyMapLink, 0, FilePrint, FilePrintSetup, 0,
          FileMruFirst, 0, AppExit}},
        {"&Server", {ServerMaps, UpdateServer, GenerateKml, 0, Settings}},
        {"&Edit",
         {EditUndo, EditRedo, 0, RemovePoints, DisablePoints, EnablePoints, 0, AutomaticWeights, CalculateWeights,
          ResetWeights, 0, SkiMap, FlatMap, CustomMap}},
        {"&View",
         {PointsBar, ViewStatusBar, 0, CoordinateDecimal, CoordinateMinutes, CoordinateSeconds, 0, Mesh, Errors, Users,
          Places, Tracks, Elevation, Piste, 0, Visualize, 0, ShowSelected, ShowModified, ShowAll}},
        help,
    };
    // The start set leaves out export, import, tiles, printing, KML, Settings and the weight and
    // map-type items. It is the only set with Login and Logout.
    static const std::vector<MenuEntry> start = {
        {"&File",
         {FileNew, NewFromClipboard, FileOpen, FileSave, FileSaveAs, 0, CreateNewVersion, MapInfo, EditThumbnail, 0,
          FileMruFirst, 0, AppExit}},
        {"&Server", {ServerMaps, UpdateServer, 0, Login, Logout}},
        {"&Edit", {EditUndo, EditRedo, 0, RemovePoints, DisablePoints, EnablePoints}},
        {"&View",
         {PointsBar, ViewStatusBar, 0, CoordinateDecimal, CoordinateMinutes, CoordinateSeconds, 0, Mesh, Errors, Places,
          0, Visualize, 0, ShowSelected, ShowModified, ShowAll}},
        help,
    };
    // Has only File, Server and Help menus, with no Edit or View menu and no Save As.
    static const std::vector<MenuEntry> geo = {
        {"&File",
         {FileNew, NewFromClipboard, FileOpen, FileSave, 0, MapInfo, EditThumbnail, 0, FilePrint, FilePrintSetup, 0,
          FileMruFirst, 0, AppExit}},
        {"&Server", {ServerMaps, UpdateServer, 0, Settings}},
        help,
    };
    switch (set) {
    case MenuSet::Normal:
        return normal;
    case MenuSet::GeoDesign:
        return geo;
    // Any other value, including one outside the enum, gets the start set.
    default:
        return start;
    }
}

} // namespace velm

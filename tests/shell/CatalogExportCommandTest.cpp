// The catalogue export commands and "&Copy map link" in the main window: the save
// dialog offers "map_list" with the export's filter, the group file is written beside
// the chosen one, and the map link reaches the clipboard in its three forms.

#include "platform/Deployment.h"
#include "platform/Identity.h"
#include "platform/UserPrompt.h"
#include "server/MapCatalogCache.h"
#include "server/MapLink.h"
#include "server/ServerSettings.h"
#include "shell/CommandTable.h"
#include "shell/DialogWatcher.h"
#include "shell/VelmFrame.h"
#include "support/LoopbackDevServer.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QFileInfo>
#include <QMimeData>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace velm;
using velm::testing::DialogWatcher;
using velm::testing::LoopbackDevServer;

namespace {

// Lets the frame be built without starting anything: `launch` only reports success.
class NoLauncher : public InstanceLauncher {
public:
    bool launch(const QStringList &) override { return true; }
};

// Puts warnings and information into one list, so any message at all fails the `empty()` checks;
// every question is answered No.
class RecordingPrompt : public UserPrompt {
public:
    std::vector<std::string> warnings;
    void warn(const std::string &t) override { warnings.push_back(t); }
    void inform(const std::string &t) override { warnings.push_back(t); }
    Answer ask(const std::string &) override { return Answer::No; }
};

// What the save dialog offered, answered with `chosen` (cancelled when empty).
struct OfferedFile {
    // File name part of the first name the dialog had selected when first seen.
    QString name;
    QStringList filters;
    QString suffix;
    // True when the dialog was opened for saving rather than opening.
    bool saving = false;
};

// The lambda captures `offered` by reference, so it must outlive the returned watcher. The pointer
// lets the caller's scope end the watcher right after the command.
std::unique_ptr<DialogWatcher<QFileDialog>> answerSaveDialog(OfferedFile &offered, const QString &chosen)
{
    return std::make_unique<DialogWatcher<QFileDialog>>([&offered, chosen](QFileDialog *d) {
        // The dialog may be seen several times: what it offered is taken the first time.
        if (!d->property("offerRecorded").toBool()) {
            d->setProperty("offerRecorded", true);
            offered.name = QFileInfo(d->selectedFiles().value(0)).fileName();
            offered.filters = d->nameFilters();
            offered.suffix = d->defaultSuffix();
            offered.saving = d->acceptMode() == QFileDialog::AcceptSave;
        }
        if (chosen.isEmpty()) {
            d->reject();
            return;
        }
        // If the dialog has not taken the path yet, it stays open and is answered again on the
        // next look.
        velm::testing::answerFileDialog(d, chosen);
    });
}

// Gives an empty array for a missing file, so the `startsWith` check fails instead of stopping the
// test.
QByteArray read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(CatalogExportCommands, ChosenFileGetsTheGroupFileOfEachExport)
{
    LoopbackDevServer server(velm::testing::twoUsersWithMaps(2, false));
    ASSERT_TRUE(server.started()) << server.startError();
    ServerSettings &s = serverSettings();
    s.serverHost = "127.0.0.1";
    s.port = server.port();
    s.timeoutSeconds = 20;
    // Empties the shared catalogue cache before the exports run against this server.
    MapCatalogCache::instance().clear();

    QTemporaryDir dir;
    NoLauncher launcher;
    RecordingPrompt prompt;
    CVelmFrame frame(launcher, prompt);
    frame.updateCommandStates();

    // `written` is the chosen name with "_all" before the extension; the chosen file itself is
    // expected not to exist.
    struct Case {
        int command;
        const char *filter, *suffix, *chosen, *written;
        QByteArray begins;
    } cases[] = {
        {cmd::GenerateKml, "KML files (*.kml)", "kml", "export.kml", "export_all.kml",
         "<kml xmlns=\"http://www.opengis.net/kml/2.2\">"},
        {cmd::GenerateJson, "JSON files (*.json)", "json", "export.json", "export_all.json",
         "\xEF\xBB\xBFvar data = { \"maps\": [\r\n{\"lat\": "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.filter);
        ASSERT_TRUE(frame.action(c.command)->isEnabled());
        OfferedFile offered;
        {
            // The watcher lives only for this command, so it cannot answer a later dialog.
            auto watcher = answerSaveDialog(offered, dir.filePath(c.chosen));
            EXPECT_TRUE(frame.runCommand(c.command));
        }
        EXPECT_EQ(offered.name, QString("map_list.") + c.suffix) << "the default name with the export's extension";
        EXPECT_EQ(offered.filters, QStringList{c.filter});
        EXPECT_EQ(offered.suffix, c.suffix);
        EXPECT_TRUE(offered.saving);
        EXPECT_TRUE(read(dir.filePath(c.written)).startsWith(c.begins)) << read(dir.filePath(c.written)).left(60).toStdString();
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(c.chosen)));
        // After each export the override cursor stack is empty again.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the wait cursor is gone";
    }
    EXPECT_TRUE(prompt.warnings.empty()) << prompt.warnings.front();

    // Cancelling the dialog writes nothing and asks the server for nothing (a request
    // to a port where nobody listens would fail with a message).
    QFile::remove(dir.filePath("export_all.kml"));
    // A closed port makes any request fail with a message, so an empty message list after cancel
    // proves nothing was asked.
    s.port = velm::testing::closedLoopbackPort();
    OfferedFile offered;
    {
        auto watcher = answerSaveDialog(offered, QString());
        EXPECT_TRUE(frame.runCommand(cmd::GenerateKml));
    }
    EXPECT_EQ(offered.name, "map_list.kml");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("export_all.kml")));
    EXPECT_TRUE(prompt.warnings.empty());

    // No fixture resets the global settings, so the test puts the defaults back itself.
    serverSettings() = ServerSettings::defaults();
}

TEST(CopyMapLinkCommand, PutsTheLinkOnTheClipboardAsTextHtmlAndHtmlFormat)
{
    NoLauncher launcher;
    RecordingPrompt prompt;
    CVelmFrame frame(launcher, prompt);
    QAction *copy = frame.action(cmd::CopyMapLink);
    EXPECT_EQ(copy->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_L));
    frame.updateCommandStates();
    EXPECT_FALSE(copy->isEnabled()) << "a map without a server ID has no link";

    // Known text first, so a copy that never happened cannot pass.
    QGuiApplication::clipboard()->setText("before");
    // A name with a non-ASCII letter, spaces and "&" to test the link's encoding.
    frame.document().info().id = "1042";
    frame.document().info().name = "Mürren & Schilthorn";
    frame.updateCommandStates();
    ASSERT_TRUE(copy->isEnabled());
    copy->trigger();

    const MapLinkClip expected = buildMapLink(frame.document().info());
    const QString site = QString::fromStdString(deployment().webSite);
    // UTF-8 percent-encoding: "ü" becomes "%C3%BC", a space "%20" and "&" "%26".
    EXPECT_TRUE(expected.link.startsWith(site + "maplink.php?id=1042&name=M%C3%BCrren%20%26%20Schilthorn"))
        << expected.link.toStdString() << " on " << site.toStdString();
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    EXPECT_EQ(mime->text(), expected.link);
    EXPECT_EQ(mime->html(), expected.fragment);
    // "HTML Format" is the Windows clipboard format name for HTML; its bytes must include the
    // plain HTML fragment.
    EXPECT_EQ(mime->data("HTML Format"), expected.htmlFormat);
    EXPECT_TRUE(mime->data("HTML Format").contains(expected.fragment.toUtf8()));
    EXPECT_TRUE(prompt.warnings.empty());
}

// "&Update server" in the main window: its menu text and enable rule, and the
// publication of the window's map against the development server on loopback.

#include "platform/Identity.h"
#include "server/ServerSettings.h"
#include "shell/CommandTable.h"
#include "shell/PictureFixtures.h"
#include "shell/VelmFrame.h"

#include <QAction>

#include <gtest/gtest.h>

using namespace velm;

TEST(UpdateServerCommand, TextNamesTheMapAndTheCommandNeedsContentAndAGoodSync)
{
    const CommandEntry *entry = findCommand(cmd::UpdateServer);
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(entry->dynamicText);
    struct Case {
        bool content;
        bool syncFailed;
        QString name;
        bool enabled;
        QString text;
    } cases[] = {
        {false, false, "", false, "&Update Server"},
        {true, false, "", true, "&Update Server"},
        {true, false, "Alpine Park", true, "&Update 'Alpine Park' on Server"},
        {true, true, "Alpine Park", false, "&Update 'Alpine Park' on Server"},
        {false, true, "", false, "&Update Server"},
    };
    for (const Case &c : cases) {
        CommandContext context;
        context.hasContent = c.content;
        context.syncFailed = c.syncFailed;
        context.mapName = c.name;
        EXPECT_EQ(entry->enabled(context), c.enabled) << c.content << c.syncFailed << c.name.toStdString();
        EXPECT_EQ(entry->dynamicText(context), c.text);
    }
}

TEST(UpdateServerCommand, MenuFollowsTheWindowsMap)
{
    velm::testing::MainWindow w;
    QAction *update = w.frame.action(cmd::UpdateServer);
    ASSERT_NE(update, nullptr);
    w.frame.updateCommandStates();
    EXPECT_FALSE(update->isEnabled());
    EXPECT_EQ(update->text(), "&Update Server");

    ASSERT_TRUE(w.openMap());
    w.frame.document().info().name = "Campus North";
    w.frame.updateCommandStates();
    EXPECT_EQ(update->text(), "&Update 'Campus North' on Server");
    EXPECT_EQ(update->isEnabled(), findCommand(cmd::UpdateServer)->available);

    // A map whose points could not be brought up to date is not published.
    w.frame.document().setSyncFailed(true);
    w.frame.updateCommandStates();
    EXPECT_FALSE(update->isEnabled());
    EXPECT_FALSE(w.frame.runCommand(cmd::UpdateServer));
}

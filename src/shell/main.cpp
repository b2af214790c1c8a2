// quenlar-map-designer: the desktop program.

#include "platform/AppSettings.h"
#include "platform/DisplaySettings.h"
#include "shell/AppIcon.h"
#include "shell/VelmImagePane.h"
#include "shell/TaskProgressDialog.h"
#include "shell/VelmFrame.h"
#include "shell/WebMapHost.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QElapsedTimer clock;
    clock.start();
    velm::prepareWebEngine();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quenlar Map Designer");
    QApplication::setOrganizationName("Quenlar");
    QApplication::setApplicationVersion(velm::kAppVersion);
    QApplication::setWindowIcon(velm::appIcon());
    QGuiApplication::setDesktopFileName("quenlar-map-designer");

    QCommandLineParser parser;
    parser.setApplicationDescription("Calibrate pictures of maps against the earth and publish them.");
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption verbose("verbose", "Print start-up timings on standard error.");
    parser.addOption(verbose);
    // Commands that no menu carries (batch publishing) are reached from here.
    QCommandLineOption command("command",
                               "Run a command once the window is up: 'batch' publishes every map of a folder, or "
                               "the number of any command of the program.",
                               "name");
    parser.addOption(command);
    parser.addPositionalArgument("file", "A map (.velm), a picture, a track file, map::ID or clipboard::.", "[file]");
    parser.process(app);
    const bool timings = parser.isSet(verbose);
    auto mark = [&](const char *what) {
        if (timings)
            std::fprintf(stderr, "start-up: %-28s %6lld ms\n", what, static_cast<long long>(clock.elapsed()));
    };
    mark("application ready");

    velm::CVelmFrame::loadStoredSettings();

    velm::InstanceLauncher launcher;
    velm::MessageBoxPrompt prompt;
    velm::CVelmFrame frame(launcher, prompt);
    mark("main window created");
    QObject::connect(frame.picturePane(), &velm::CVelmImagePane::firstPainted, &frame,
                     [&] { mark("main window painted"); }, Qt::SingleShotConnection);

    int startCommand = 0;
    if (parser.isSet(command)) {
        const QString name = parser.value(command);
        startCommand = name == "batch" ? int(velm::cmd::BatchSync) : name.toInt();
        if (!velm::findCommand(startCommand)) {
            std::fprintf(stderr, "quenlar-map-designer: unknown command '%s'\n", qPrintable(name));
            return 2;
        }
    }

    const QStringList files = parser.positionalArguments();
    frame.show();
    // At most once a day, on a thread of its own; silent unless a newer version is out.
    frame.startAutomaticUpdateCheck();
    if (!files.isEmpty()) {
        // Shown first, so that messages of the open have a window to sit on.
        frame.OpenDocumentFile(files.first());
        mark("document opened");
    }
    if (startCommand) {
        // Once the event loop runs, so that the window is on the screen.
        QTimer::singleShot(0, &frame, [&frame, startCommand] {
            frame.updateCommandStates();
            frame.runCommand(startCommand);
        });
    }
    return app.exec();
}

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

    const QStringList files = parser.positionalArguments();
    frame.show();
    if (!files.isEmpty()) {
        // Shown first, so that messages of the open have a window to sit on.
        frame.OpenDocumentFile(files.first());
        mark("document opened");
    }
    return app.exec();
}

// Widget tests run with a real QApplication on the offscreen platform.

#include "platform/Deployment.h"
#include "shell/WebMapHost.h"
#include "support/LoopbackDevServer.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings and data of the tests stay away from the user's own.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QDir(home.path()).filePath("config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", QDir(home.path()).filePath("data").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", QDir(home.path()).filePath("cache").toLocal8Bit());
    // No deployment file: the map server is a loopback port where nothing listens,
    // so opening a map tries its server and fails at once. Tests that need a server
    // start one and point the settings at it.
    qputenv("VELM_DEPLOYMENT", QDir(home.path()).filePath("config/no-deployment.ini").toLocal8Bit());
    {
        velm::Deployment offline;
        offline.mapServerHost = "127.0.0.1";
        offline.mapServerPort = velm::testing::closedLoopbackPort();
        velm::setDeployment(offline);
    }
    velm::prepareWebEngine();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

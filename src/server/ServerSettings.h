#pragma once
// Where the map server is and how long to wait for it. Held for the run; every run
// starts from the deployment's values (only the identity is stored between runs).

#include <string>

namespace velm {

struct ServerSettings {
    std::string serverHost;
    int port = 80;
    std::string scheme = "http";
    int timeoutSeconds = 60;
    std::string ftpServer;
    std::string ftpUser;
    std::string ftpPassword; // shown hidden in the settings dialog; never stored
    std::string defaultHttpPath;
    std::string lastBatchFolder;

    // The deployment's defaults.
    static ServerSettings defaults();
};

// The settings of this run.
ServerSettings &serverSettings();

// Empty for the deployment's own map server, else the host with every ".com" removed:
// it keeps the published addresses of different servers apart.
std::string serverTag(const ServerSettings &settings);

// The user ID sent to the server: 2 when nobody is logged in (0 is sent as 2).
int userIdForServer();

} // namespace velm

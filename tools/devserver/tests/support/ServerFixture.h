#pragma once
// A devserver in a temporary data folder with one registered user, shared by the tests
// of one suite (started in SetUpTestSuite, stopped in TearDownTestSuite).

#include "support/DevServerProcess.h"
#include "support/TestClient.h"

#include <memory>
#include <string>
#include <vector>

namespace devserver::testing {

struct ServerWithUser {
    ServerWithUser(const std::string &email, const std::string &password,
                   const std::vector<std::string> &serverArgs = {})
        : dataDir(folder.path() + "/data")
        , userId(addUser(dataDir, email, password))
        , server(std::make_unique<DevServerProcess>(dataDir, serverArgs))
        , client(server->port())
    {
    }

    TempFolder folder;
    std::string dataDir;
    long long userId;
    std::unique_ptr<DevServerProcess> server;
    TestClient client;
};

} // namespace devserver::testing

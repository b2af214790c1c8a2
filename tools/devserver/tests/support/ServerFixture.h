#pragma once
// A devserver in a temporary data folder with one registered user, shared by the tests
// of one suite (started in SetUpTestSuite, stopped in TearDownTestSuite).

#include "support/DevServerProcess.h"
#include "support/TestClient.h"

#include <gtest/gtest.h>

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

// A suite's server with its one user: a suite starts it in its SetUpTestSuite with
// startServer(email, password).
class UserServerTest : public ::testing::Test {
protected:
    static void startServer(const std::string &email, const std::string &password)
    {
        env = std::make_unique<ServerWithUser>(email, password);
    }
    static void TearDownTestSuite() { env.reset(); }

    void SetUp() override
    {
        ASSERT_GT(env->userId, 0) << "add-user failed";
        ASSERT_TRUE(env->server->started()) << env->server->startError();
    }

    static TestClient &client() { return env->client; }
    static long long user() { return env->userId; }

    inline static std::unique_ptr<ServerWithUser> env;
};

} // namespace devserver::testing

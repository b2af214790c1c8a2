#pragma once
// One devserver in a temporary data folder for all tests of a suite: started before
// the suite's first test, stopped after its last.

#include "support/DevServerProcess.h"
#include "support/TestClient.h"

#include <gtest/gtest.h>

#include <memory>

namespace devserver::testing {

class SharedServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = std::make_unique<TempFolder>();
        server = std::make_unique<DevServerProcess>(folder->path() + "/data");
    }
    static void TearDownTestSuite()
    {
        server.reset();
        folder.reset();
    }
    void SetUp() override { ASSERT_TRUE(server->started()) << server->startError(); }
    static TestClient client() { return TestClient(server->port()); }

    inline static std::unique_ptr<TempFolder> folder;
    inline static std::unique_ptr<DevServerProcess> server;
};

} // namespace devserver::testing

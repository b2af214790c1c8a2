// Linked into the core test programs: every run gets a private, empty home for the
// per-user files, so that no test reads or changes the user's own configuration,
// deployment file, data or caches, and helper processes started by a test inherit the
// same isolation through the environment.
//
// The deployment file named by VELM_DEPLOYMENT does not exist, so the built-in
// defaults (the development server on loopback) apply; tests that need other values
// set them themselves.

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

class IsolatedHome : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(m_dir->isValid()) << "cannot create a temporary folder";
        const QDir home(m_dir->path());
        for (const char *sub : {"config", "data", "cache"})
            ASSERT_TRUE(home.mkpath(sub));
        qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
        qputenv("XDG_DATA_HOME", home.filePath("data").toLocal8Bit());
        qputenv("XDG_CACHE_HOME", home.filePath("cache").toLocal8Bit());
        qputenv("VELM_DEPLOYMENT", home.filePath("config/no-deployment.ini").toLocal8Bit());
    }
    void TearDown() override { m_dir.reset(); }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

[[maybe_unused]] ::testing::Environment *const g_isolatedHome =
    ::testing::AddGlobalTestEnvironment(new IsolatedHome);

} // namespace

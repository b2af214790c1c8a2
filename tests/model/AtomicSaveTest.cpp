// A process killed while saving leaves either the previous or the new document,
// never a broken one.

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// About 0.75 MB: a save takes a while. Grown once, the map is at the most points a
// map can have, and still opens.
constexpr int kPoints = 5000;

fs::path writeBigDocument(const fs::path &dir)
{
    const fs::path doc = dir / "big.velm";
    std::ofstream out(doc, std::ios::binary);
    out << "<document sizex=\"4000\" sizey=\"3000\" p1=\"4\" p2=\"2\" algorithm=\"0\">";
    for (int i = 0; i < kPoints; ++i)
        out << "<point x=\"" << i % 4000 << "\" y=\"" << i % 3000 << "\" lat=\"" << 46 + i * 1e-6 << "\" lon=\""
            << 7 + i * 1e-6 << "\" use=\"0\"/>";
    out << "</document>";
    return doc;
}

std::string readAll(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

// A full disk, made certain with a file size limit: the save fails and the previous
// document is still there, byte for byte.
TEST(AtomicSave, FailedWriteKeepsThePreviousDocument)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const fs::path dir = folder.path().toStdString();
    const fs::path doc = writeBigDocument(dir);
    // Saved once normally, so the file is in the program's own form.
    pid_t pid = fork();
    if (pid == 0) {
        execl(VELM_SAVE_LOOP, VELM_SAVE_LOOP, "--grow-once", doc.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string before = readAll(doc);

    pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN); // writes beyond the limit fail instead of killing
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = before.size() + 1000;
        setrlimit(RLIMIT_FSIZE, &limit);
        execl(VELM_SAVE_LOOP, VELM_SAVE_LOOP, "--grow-once", doc.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the save should have failed";
    EXPECT_EQ(readAll(doc), before);
}

TEST(AtomicSave, KilledWhileSavingLeavesAWholeDocument)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const fs::path dir = folder.path().toStdString();
    const fs::path doc = writeBigDocument(dir);
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> delay(0, 400);
    for (int round = 0; round < 12; ++round) {
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(pipeFds[1], STDOUT_FILENO);
            close(pipeFds[0]);
            execl(VELM_SAVE_LOOP, VELM_SAVE_LOOP, doc.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(pipeFds[1]);
        char buf[16] = {};
        ASSERT_GT(read(pipeFds[0], buf, sizeof buf), 0) << "the saving process did not start";
        close(pipeFds[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay(rng)));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);

        TiXmlDocument xml;
        ASSERT_TRUE(xml.LoadFile(doc.c_str(), TIXML_ENCODING_UTF8)) << "round " << round << ": " << xml.ErrorDesc();
        const TiXmlElement *root = xml.RootElement();
        ASSERT_NE(root, nullptr);
        ASSERT_NE(root->Attribute("signature"), nullptr);
        int points = 0;
        for (const TiXmlElement *p = root->FirstChildElement("point"); p; p = p->NextSiblingElement("point"))
            ++points;
        EXPECT_EQ(points, kPoints) << "round " << round;
    }
}

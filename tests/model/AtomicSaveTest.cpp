// A process killed while saving leaves either the previous or the new document,
// never a broken one.

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(AtomicSave, KilledWhileSavingLeavesAWholeDocument)
{
    char tmpl[] = "/tmp/velm-atomic-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    const fs::path doc = dir / "big.velm";
    constexpr int kPoints = 20000; // about 3 MB: a save takes a while
    {
        std::ofstream out(doc, std::ios::binary);
        out << "<document sizex=\"4000\" sizey=\"3000\" p1=\"4\" p2=\"2\" algorithm=\"0\">";
        for (int i = 0; i < kPoints; ++i)
            out << "<point x=\"" << i % 4000 << "\" y=\"" << i % 3000 << "\" lat=\"" << 46 + i * 1e-6 << "\" lon=\""
                << 7 + i * 1e-6 << "\" use=\"0\"/>";
        out << "</document>";
    }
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
    fs::remove_all(dir);
}

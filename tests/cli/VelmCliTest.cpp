// Runs the velm executable as a user would, through a shell with redirections.

#include "model/VelmDoc.h"
#include "platform/UserPrompt.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kSample = std::string(VELM_SAMPLE_DIR) + "/sample.velm";

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

std::string readFile(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class VelmCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/velm-cli-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir); }

    Result run(const std::vector<std::string> &args, const std::string &input = "")
    {
        std::ofstream(dir / "in.txt", std::ios::binary) << input;
        std::string cmd = environment + quote(VELM_EXE);
        for (const auto &a : args)
            cmd += " " + quote(a);
        cmd += " < " + quote((dir / "in.txt").string()) + " > " + quote((dir / "out.txt").string()) + " 2> " +
               quote((dir / "err.txt").string());
        const int raw = std::system(cmd.c_str());
        Result r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = readFile(dir / "out.txt");
        r.err = readFile(dir / "err.txt");
        return r;
    }

    std::string writeMap(const std::string &name, const std::string &text)
    {
        std::ofstream(dir / name) << text;
        return (dir / name).string();
    }

    // Stores `userId` as the logged-in user in a settings folder of this test, which
    // the following runs use.
    void storeIdentity(int userId, const std::string &email)
    {
        const fs::path config = dir / "config";
        fs::create_directories(config / "Quenlar");
        std::ofstream(config / "Quenlar" / "QuenlarU.conf")
            << "[General]\nUserId=" << userId << "\nUserEmail=" << email << "\n";
        environment = "XDG_CONFIG_HOME=" + quote(config.string()) + " ";
    }

    fs::path dir;
    std::string environment; // variables set for the runs, "NAME=value "
};

} // namespace

TEST_F(VelmCli, ToGeoOnTiePointsGivesTheirOwnCoordinates)
{
    // The first two points of the sample, then the middle of the picture.
    const Result r = run({"to-geo", kSample}, "119.737965 90.044229\n1849.869955\t140.103920\r\n1000 750\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::istringstream lines(r.out);
    std::string l1, l2, l3;
    std::getline(lines, l1);
    std::getline(lines, l2);
    std::getline(lines, l3);
    EXPECT_EQ(l1, "46.548305000 7.954834000");
    EXPECT_EQ(l2, "46.554802000 8.009329000");
    EXPECT_EQ(l3.size(), 24u);
    EXPECT_EQ(l3.substr(0, 4), "46.5");
}

TEST_F(VelmCli, ToGeoFormats)
{
    const std::string map = writeMap("m.velm",
        "<document p1=\"4\" p2=\"2\" algorithm=\"0\" sizex=\"100\" sizey=\"100\">"
        "<point x=\"0\" y=\"0\" lat=\"-0.5\" lon=\"12.999999999\"/>"
        "<point x=\"10\" y=\"0\" lat=\"-0.5\" lon=\"13.5\"/>"
        "<point x=\"0\" y=\"10\" lat=\"-0.6\" lon=\"12.999999999\"/></document>");
    struct Case {
        const char *format;
        const char *line;
    };
    for (Case c : {Case{"dms", "00,30,00S 12,59,59E\n"}, Case{"ddm", "0,30.000000000S 12,59.999999940E\n"},
                   Case{"dd", "-0.500000 13.000000\n"}}) {
        const Result r = run({"to-geo", "--format", c.format, map}, "0 0\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.line) << c.format;
    }
    const Result bad = run({"to-geo", "--format", "utm", map}, "0 0\n");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("utm"), std::string::npos);
}

TEST_F(VelmCli, BadLinesAreReportedAndTheRestFlows)
{
    const Result r = run({"to-geo", kSample}, "1 2\nabc def\n3\n\n4 5 6\nnan 1\n7 8");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
    for (const char *line : {"line 2:", "line 3:", "line 4:", "line 5:", "line 6:"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << " in " << r.err;
    EXPECT_EQ(r.err.find("line 1:"), std::string::npos);
    EXPECT_EQ(r.err.find("line 7:"), std::string::npos);

    // A line without any break that goes on and on is refused, not buffered.
    const Result longLine = run({"to-picture", kSample}, std::string(200000, '1') + "\n46.54 7.98\n");
    EXPECT_EQ(longLine.status, 2);
    EXPECT_NE(longLine.err.find("line 1: line too long"), std::string::npos);
    EXPECT_EQ(std::count(longLine.out.begin(), longLine.out.end(), '\n'), 1);
}

TEST_F(VelmCli, ToPictureInsideAndClamped)
{
    // Inside at the second point; far outside to the south-east.
    const std::string input = "46.554802 8.009329\n40 10\n";
    const Result r = run({"to-picture", kSample}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string l1, l2;
    std::getline(lines, l1);
    std::getline(lines, l2);
    EXPECT_EQ(l1, "1849.869955 140.103920 1");
    EXPECT_EQ(l2.substr(l2.size() - 2), " 0");

    const Result c = run({"to-picture", "--clamped", kSample}, input);
    EXPECT_EQ(c.status, 0) << c.err;
    std::istringstream clines(c.out);
    std::getline(clines, l1);
    std::getline(clines, l2);
    EXPECT_EQ(l1, "1849.869955 140.103920");
    EXPECT_EQ(l2, "2000.000000 1500.000000");
}

TEST_F(VelmCli, MissingOrBrokenMapAndUsage)
{
    Result r = run({"to-geo", (dir / "nothing.velm").string()}, "1 2\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Cannot open '"), std::string::npos);
    EXPECT_EQ(r.out, "");

    r = run({"to-picture", writeMap("x.velm", "<document><point/>")}, "1 2\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Cannot load '"), std::string::npos);

    r = run({"to-geo", writeMap("y.xml", "<gpx version=\"1.1\"/>")}, "1 2\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("not a map document"), std::string::npos);

    r = run({"to-geo"});
    EXPECT_EQ(r.status, 2);
    r = run({"frobnicate"});
    EXPECT_EQ(r.status, 2);
    r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("to-picture"), std::string::npos);
    r = run({"to-geo", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("--format"), std::string::npos);
}

TEST_F(VelmCli, PointsCheckAndInfo)
{
    Result r = run({"points", kSample});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string header, first;
    std::getline(lines, header);
    std::getline(lines, first);
    EXPECT_EQ(header, "index,x,y,lat,lon,weight,use,acc,error");
    EXPECT_EQ(first.rfind("0,119.737965,90.044229,46.548305,7.954834,17.000000,1,0.000000,", 0), 0u) << first;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 9);

    // Automatic weights: every weight is max(5, residual), none stays 17.
    r = run({"points", "--auto-weights", kSample});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find(",17.000000,"), std::string::npos);

    r = run({"check", kSample});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "OK\n");
    const std::string fourPoints = writeMap("four.velm",
        "<document sizex=\"1000\" sizey=\"1000\" p1=\"4\" p2=\"2\" algorithm=\"0\">"
        "<point x=\"0\" y=\"0\" lat=\"46.1\" lon=\"7\"/><point x=\"1000\" y=\"0\" lat=\"46.1\" lon=\"7.05\"/>"
        "<point x=\"0\" y=\"1000\" lat=\"46.07\" lon=\"7\"/><point x=\"1000\" y=\"1000\" lat=\"46.07\" lon=\"7.05\"/>"
        "</document>");
    r = run({"check", fourPoints});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Not enough points (4), need at least 5\n");

    r = run({"info", kSample});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("0.00 MB (image), tile:0, 2000x1500, 8 points, avg err ", 0), 0u) << r.out;
}

TEST_F(VelmCli, MeshHullGridAndAnalyse)
{
    const std::string square = writeMap("square.velm",
        "<document sizex=\"1000\" sizey=\"1000\" p1=\"4\" p2=\"2\" algorithm=\"1\" name=\"Square\">"
        "<point x=\"0\" y=\"1000\" lat=\"0\" lon=\"0\"/><point x=\"1000\" y=\"1000\" lat=\"0\" lon=\"1\"/>"
        "<point x=\"1000\" y=\"0\" lat=\"1\" lon=\"1\"/><point x=\"0\" y=\"0\" lat=\"1\" lon=\"0\"/>"
        "<point x=\"500\" y=\"500\" lat=\"0.5\" lon=\"0.5\" use=\"0\"/></document>");
    Result r = run({"mesh", square});
    EXPECT_EQ(r.status, 0) << r.err;
    // Keys order points by longitude, then latitude: (0,0) < (1,0) < (0,1) < (1,1).
    // The diagonal runs from the last corner, (1,0), to its opposite, (0,1); the
    // disabled centre takes no part.
    EXPECT_EQ(r.out, "0.000000,0.000000,1.000000,0.000000\n"
                     "0.000000,0.000000,0.000000,1.000000\n"
                     "1.000000,0.000000,0.000000,1.000000\n"
                     "1.000000,0.000000,1.000000,1.000000\n"
                     "0.000000,1.000000,1.000000,1.000000\n");
    r = run({"hull", square});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0.000000,0.000000\n0.000000,1.000000\n1.000000,1.000000\n1.000000,0.000000\n");

    r = run({"grid", square});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--cells-per-degree"), std::string::npos);
    const std::string gridFile = (dir / "out.grid").string();
    r = run({"grid", "--cells-per-degree", "100", "-o", gridFile, square});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string bytes = readFile(gridFile);
    ASSERT_GE(bytes.size(), 48u);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(static_cast<unsigned char>(bytes[2]), 100);
    r = run({"grid", "--cells-per-degree", "100", "-o", (dir / "no" / "such" / "x.grid").string(), square});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot open "), std::string::npos);

    r = run({"analyse", "--p1", "1", "2", kSample});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string header, row;
    std::getline(lines, header);
    std::getline(lines, row);
    EXPECT_EQ(header.rfind(",1.000,1.083,1.167,", 0), 0u) << header;
    EXPECT_EQ(row.rfind("1.000,", 0), 0u);
    EXPECT_EQ(std::count(row.begin(), row.end(), ','), 12);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 13);
    r = run({"analyse", "--p1", "1", kSample});
    EXPECT_EQ(r.status, 2);
}

TEST_F(VelmCli, NewMapAndPackedPoints)
{
    // A tiny picture: the question is answered No without --yes.
    QImage small(60, 60, QImage::Format_RGB32);
    small.fill(Qt::darkGreen);
    const std::string tiny = (dir / "tiny.png").string();
    ASSERT_TRUE(small.save(QString::fromStdString(tiny)));
    Result r = run({"new", tiny});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("This is a very small image, would you like to continue?"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "tiny.velm"));
    r = run({"new", "--yes", tiny});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, (dir / "tiny.velm").string() + "\n");
    EXPECT_TRUE(fs::exists(dir / "tiny.thumb.jpg"));

    // Points kept in the packed data file reach every command.
    velm::CVelmDoc doc;
    velm::SilentPrompt prompt;
    ASSERT_TRUE(doc.OnOpenDocument((dir / "tiny.velm").string(), prompt));
    for (auto [x, y, lat, lon] : {std::tuple{5.0, 5.0, 46.1, 7.0}, {55.0, 5.0, 46.1, 7.01}, {5.0, 55.0, 46.09, 7.0}}) {
        velm::TiePoint t;
        t.x = x;
        t.y = y;
        t.lat = lat;
        t.lon = lon;
        doc.points().add(t);
    }
    doc.setPointsPacked(true);
    ASSERT_TRUE(doc.OnSaveDocument(doc.documentPath(), prompt));
    ASSERT_TRUE(fs::exists(dir / "tiny.emap"));
    r = run({"points", (dir / "tiny.velm").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4);
    r = run({"to-geo", (dir / "tiny.velm").string()}, "55 5\n");
    EXPECT_EQ(r.out, "46.100000000 7.010000000\n");
}

TEST_F(VelmCli, ExportAndImportCsv)
{
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(Qt::white);
    ASSERT_TRUE(picture.save(QString::fromStdString((dir / "m.png").string())));
    Result r = run({"new", "--yes", (dir / "m.png").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string map = (dir / "m.velm").string();
    const std::string csv = (dir / "in.csv").string();
    std::ofstream(csv) << "Lat, Lon, X, Y, Weight\n46.1,7.0,10,10,5\n46.1,7.1,290,10,5\n46.0,7.0,10,190,5\n";
    r = run({"import-csv", map, csv});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "3 points imported into " + map + "\n");
    r = run({"export-csv", map});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string text = readFile(dir / "m.csv");
    EXPECT_EQ(text.rfind("X,Y,Latitude,Longitude,Weight,Use\r\n10.000000,10.000000,46.100000,7.000000,5.000000,yes\r\n", 0),
              0u);
    std::ofstream(csv) << "lat,lon,x,y,weight\n46.1,7.2,50,50,5\n46.1,200,1,1,1\n";
    r = run({"import-csv", map, csv});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error parsing 200"), std::string::npos);
    EXPECT_EQ(r.out, "1 points imported into " + map + "\n");
}

// The stored identity of the last login is the command's identity too: new maps and
// points carry the user's id, and maps with points of a registered user open only
// for their owner.
TEST_F(VelmCli, StoredIdentityOwnsNewMapsAndOpensOwnMaps)
{
    const std::string owned = writeMap("owned.velm",
        "<document p1=\"4\" p2=\"2\" algorithm=\"0\" sizex=\"100\" sizey=\"100\" server-ver=\"2\">"
        "<point x=\"0\" y=\"0\" lat=\"46.1\" lon=\"7.0\" userid=\"42\" acc=\"0\"/>"
        "<point x=\"90\" y=\"0\" lat=\"46.1\" lon=\"7.1\" userid=\"42\" acc=\"0\"/>"
        "<point x=\"0\" y=\"90\" lat=\"46.0\" lon=\"7.0\" userid=\"42\" acc=\"0\"/></document>");
    storeIdentity(2, "");
    Result r = run({"points", owned});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("You do not have access rights to this map"), std::string::npos) << r.err;
    storeIdentity(43, "someone@example.org");
    EXPECT_EQ(run({"points", owned}).status, 2);

    storeIdentity(42, "maker@example.org");
    r = run({"points", owned});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4);

    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(Qt::white);
    ASSERT_TRUE(picture.save(QString::fromStdString((dir / "m.png").string())));
    r = run({"new", "--yes", (dir / "m.png").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string csv = (dir / "in.csv").string();
    std::ofstream(csv) << "lat,lon,x,y,weight\n46.1,7.0,10,10,5\n46.1,7.1,290,10,5\n";
    r = run({"import-csv", (dir / "m.velm").string(), csv});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string saved = readFile(dir / "m.velm");
    const std::string root = saved.substr(0, saved.find('>'));
    EXPECT_NE(root.find(" userid=\"42\""), std::string::npos) << root;
    EXPECT_NE(root.find(" mcid=\"42\""), std::string::npos) << root;
    size_t points = 0;
    for (size_t at = saved.find("<point "); at != std::string::npos; at = saved.find("<point ", at + 1)) {
        ++points;
        const size_t end = saved.find("/>", at);
        EXPECT_NE(saved.substr(at, end - at).find(" userid=\"42\""), std::string::npos) << saved.substr(at, end - at);
    }
    EXPECT_EQ(points, 2u);

    // A picture named relative to the working folder: the map is named absolutely.
    ASSERT_TRUE(picture.save(QString::fromStdString((dir / "rel.png").string())));
    environment = "cd " + quote(dir.string()) + " && " + environment;
    r = run({"new", "--yes", "rel.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, (dir / "rel.velm").string() + "\n");
}

TEST_F(VelmCli, UserMarksListsTheLoggedPositionsOnTheMapAndCountsTheLines)
{
    const std::string map = writeMap("m.velm",
        "<document p1=\"4\" p2=\"2\" algorithm=\"0\" sizex=\"100\" sizey=\"100\">"
        "<point x=\"0\" y=\"0\" lat=\"46.5\" lon=\"7\"/>"
        "<point x=\"100\" y=\"0\" lat=\"46.5\" lon=\"8\"/>"
        "<point x=\"0\" y=\"100\" lat=\"46\" lon=\"7\"/></document>");
    const fs::path data = dir / "data";
    const std::string logs = "12,x,46.25,7.5,10,3.5\n"
                             "13,x,46.25,7.5,50,1\n"  // not accurate enough by default
                             "14,x,40,7.5,1,1\n"      // far from the map
                             "15,x,90,7.5,1,1\n"      // not a latitude
                             "16,x,46.25,7.5,1\n";    // four commas
    // Without a logs folder there is nothing to show.
    environment = "XDG_DATA_HOME=" + quote(data.string()) + " ";
    Result r = run({"user-marks", map});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("0 lines, 0 valid, 0 accepted, 0 user marks"), std::string::npos) << r.err;

    fs::create_directories(data / "Velm" / "Logs");
    std::ofstream(data / "Velm" / "Logs" / "day1.csv") << logs;
    r = run({"user-marks", map});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "12 46.250000 7.500000 10.000000 3.500000\n");
    EXPECT_NE(r.err.find("4 lines, 3 valid, 2 accepted, 1 user marks"), std::string::npos) << r.err;

    // "UserAcc" -1 accepts every accuracy.
    const fs::path config = dir / "config";
    fs::create_directories(config / "Quenlar");
    std::ofstream(config / "Quenlar" / "QuenlarU.conf") << "[General]\nUserAcc=-1\n";
    environment += "XDG_CONFIG_HOME=" + quote(config.string()) + " ";
    r = run({"user-marks", map});
    EXPECT_EQ(r.out, "12 46.250000 7.500000 10.000000 3.500000\n13 46.250000 7.500000 50.000000 1.000000\n");
    EXPECT_NE(r.err.find("4 lines, 3 valid, 3 accepted, 2 user marks"), std::string::npos) << r.err;

    r = run({"user-marks", (dir / "missing.velm").string()});
    EXPECT_EQ(r.status, 2);
}

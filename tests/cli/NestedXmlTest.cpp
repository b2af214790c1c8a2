// Every reader of XML from files and servers, fed a text nested 100,000 levels deep,
// through velm run as a real process: the document, its packed point data, the update
// descriptor, the map server's replies, the places service's reply and track files.
// TinyXML parses each element in a call of its own and ran out of stack at some 37,000
// levels; now each reader ends with its own parse-error message, and track files,
// read level by level, give the track at the bottom. Server replies come from a
// loopback server that answers every request with the same text.

#include "model/PackedPointData.h"
#include "model/ZipArchive.h"
#include "platform/Deployment.h"
#include "server/MapInfo.h"
#include "support/VelmProcess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>

using velm::testing::VelmRun;

namespace {

constexpr int kDepth = 100000;
// The track readers used to fail at some 140,000 levels on the main thread's stack.
constexpr int kTrackDepth = 400000;

std::string repeated(const std::string &unit, int count)
{
    std::string text;
    text.reserve(unit.size() * size_t(count));
    for (int i = 0; i < count; ++i)
        text += unit;
    return text;
}

// `depth` elements inside each other around `inner`, all closed again.
std::string nested(int depth, const std::string &inner = {})
{
    return repeated("<a>", depth) + inner + repeated("</a>", depth);
}

const std::string kDeepKml = "<kml>" +
                             nested(kTrackDepth, "<Placemark><name>Deep</name><LineString><coordinates>"
                                                 "7.0,46.0 7.1,46.1</coordinates></LineString></Placemark>") +
                             "</kml>";

// A loopback HTTP server that answers every GET and POST with one text as XML.
class SameReplyServer {
public:
    explicit SameReplyServer(std::string body) : m_body(std::move(body))
    {
        const auto answer = [this](const httplib::Request &, httplib::Response &res) {
            res.set_content(m_body, "text/xml; charset=utf-8");
        };
        m_server.Get(".*", answer);
        m_server.Post(".*", answer);
        // Bound and listening from here on; connections wait until the thread accepts.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~SameReplyServer()
    {
        m_server.stop();
        m_thread.join();
    }
    SameReplyServer(const SameReplyServer &) = delete;
    SameReplyServer &operator=(const SameReplyServer &) = delete;

    int port() const { return m_port; }

private:
    std::string m_body;
    httplib::Server m_server;
    int m_port = -1;
    std::thread m_thread;
};

void writeFile(const QString &path, const std::string &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes.data(), qint64(bytes.size())), qint64(bytes.size()));
}

void writeZip(const QString &path, const std::string &entry, const std::string &data, const std::string &password = {})
{
    velm::ZipWriter zip;
    ASSERT_EQ(zip.create(path.toStdString(), password), velm::ZipResult::Ok);
    ASSERT_EQ(zip.add(entry, data), velm::ZipResult::Ok);
    ASSERT_EQ(zip.close(), velm::ZipResult::Ok);
}

void copySample(const QString &folder)
{
    ASSERT_TRUE(QFile::copy(VELM_SAMPLE_DIR "/sample.velm", folder + "/sample.velm"));
}

// One run of velm. In the arguments and the expected texts "@" stands for the run's
// folder.
struct ReaderRun {
    const char *reader;
    std::function<void(const QString &folder)> write; // the run's files
    std::string reply;                                // every answer of the server
    QStringList arguments;
    QByteArray input;
    int status;
    std::string error;  // found in standard error
    std::string output; // found in standard output
};

// Runs `run` in a fresh folder with every service of the deployment on a server that
// answers run.reply.
void check(const ReaderRun &run)
{
    SCOPED_TRACE(run.reader);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString at = folder.path();
    const auto expand = [&at](std::string text) {
        for (size_t i = text.find('@'); i != std::string::npos; i = text.find('@', i + at.size()))
            text.replace(i, 1, at.toStdString());
        return text;
    };
    if (run.write)
        run.write(at);
    SameReplyServer server(run.reply);
    const std::string port = std::to_string(server.port());
    writeFile(at + "/deployment.ini", "[server]\nhost=127.0.0.1\nport=" + port + "\n[places]\nhost=127.0.0.1\nport=" +
                                          port + "\n[web]\nsite=http://127.0.0.1:" + port + "/\n");
    QStringList arguments;
    for (const QString &a : run.arguments)
        arguments << QString::fromStdString(expand(a.toStdString()));
    const VelmRun r = velm::testing::runVelmIn(at, arguments, run.input);
    EXPECT_EQ(r.status, run.status) << r.err.toStdString(); // -1: velm crashed
    EXPECT_NE(r.err.toStdString().find(expand(run.error)), std::string::npos) << r.err.toStdString();
    EXPECT_NE(r.out.toStdString().find(expand(run.output)), std::string::npos) << r.out.toStdString();
}

TEST(NestedXml, EachReaderRefusesTheTextWithItsParseErrorAndOrdinaryFilesStillRead)
{
    const std::string deep = nested(kDepth);
    const auto packedPoints = [&deep](const QString &folder) {
        writeFile(folder + "/map.velm", "<document sizex=\"400\" sizey=\"300\" id=\"7\"/>");
        velm::MapInfo info;
        info.id = "7";
        writeZip(folder + "/map.emap", "map.emap.data", "<document>" + deep + "</document>",
                 velm::packingPassword(info, velm::Deployment().packingPasswordSuffix));
    };
    const ReaderRun runs[] = {
        {"document", [&deep](const QString &f) { writeFile(f + "/deep.velm", "<document>" + deep + "</document>"); },
         {}, {"info", "@/deep.velm"}, {}, 2, "Cannot load '@/deep.velm' - Error parsing Element.", ""},
        {"packed point data", packedPoints, {}, {"info", "@/map.velm"}, {}, 2,
         "Cannot load '@/map.emap' - Error parsing Element.", ""},
        {"update descriptor", {}, "<designer latest-version=\"99.0\">" + deep + "</designer>", {"check-update"}, {}, 1,
         "Failed to check update info", ""},
        {"map list (GETMAPS)", {}, "<maps>" + deep + "</maps>", {"catalog"}, {}, 1,
         "velm catalog: Bad server response, invalid XML", ""},
        {"login (RECOVERY)", {}, "<user>" + deep + "</user>", {"login", "--email", "someone@example.org"}, "pw\n", 1,
         "velm login: Bad server response, invalid XML", ""},
        {"map information (DOWNLOADMAPSINFO)", {}, "<maps>" + deep + "</maps>", {"open-server", "1000"}, {}, 1,
         "velm open-server: Bad server response, invalid XML", ""},
        {"places search", copySample, "<PlaceSearchResponse>" + deep + "</PlaceSearchResponse>",
         {"places", "@/sample.velm"}, {}, 1, "Cannot load Google places - file corrupted", ""},
        {"KML track file", [](const QString &f) { writeFile(f + "/deep.kml", kDeepKml); }, {}, {"tracks", "@/deep.kml"},
         {}, 0, "", "@/deep.kml\t0\tDeep\t2\t"},
        {"KMZ track file", [](const QString &f) { writeZip(f + "/deep.kmz", "doc.kml", kDeepKml); }, {},
         {"tracks", "@/deep.kmz"}, {}, 0, "", "@/deep.kmz\t0\tDeep\t2\t"},
        {"ordinary document", copySample, {}, {"info", "@/sample.velm"}, {}, 0, "", "2000x1500, 8 points"},
    };
    for (const ReaderRun &run : runs)
        check(run);
}

// Nesting whose end tags only seem to be there: TinyXML reads each of these units as
// one more open element (the "</a>" lies in a comment, a CDATA section, an attribute
// value, a declaration's value, a character reference that runs on to the next ';',
// or behind a lead byte that takes the next two bytes with it), so a count of tags
// that read them otherwise would let the text through.
TEST(NestedXml, HiddenEndTagsDoNotHideTheNesting)
{
    const char *const units[] = {"<a><!-- </a> -->",        "<a><![CDATA[</a>]]>", "<a b='</a>'>",
                                 "<a><?xml version='</a>'?>", "<a>&#x</a>x;",       "<a>&#</a>#1;",
                                 "<a>\xE0</a"};
    for (const char *unit : units) {
        const std::string text = repeated(unit, kDepth);
        check({unit, [&text](const QString &f) { writeFile(f + "/deep.velm", text); }, {}, {"info", "@/deep.velm"}, {},
               2, "Cannot load '@/deep.velm' - Error parsing Element.", ""});
    }
}

} // namespace

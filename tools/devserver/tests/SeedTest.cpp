// The seed command: a handful of active maps of one user, each with a drawn JPEG
// picture and thumbnail that the server serves at the map's addresses.

#include "support/DevServerProcess.h"
#include "support/MapRequests.h"
#include "support/TestClient.h"

#include "Md5.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace devserver::testing {
namespace {

// Frame width and height read by jpegSize; both stay 0 when no frame header is found.
struct JpegSize {
    int width = 0;
    int height = 0;
};

// The frame size of a baseline or progressive JPEG; zeros when `data` is not one.
JpegSize jpegSize(const std::string &data)
{
    const auto byte = [&data](size_t i) { return static_cast<unsigned char>(data[i]); };
    if (data.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8)
        return {};
    // Walks the segments after the FF D8 start: each is FF, a marker byte and a big-endian length
    // that counts itself but not the marker, so the next starts at i + 2 + length. For C0 or C2
    // the height sits at i+5..6 and the width at i+7..8; the loop needs i + 9 < size so byte i+8
    // exists, and stops with zeros at the first byte that is not FF.
    size_t i = 2;
    while (i + 9 < data.size() && byte(i) == 0xFF) {
        const unsigned marker = byte(i + 1);
        const size_t length = size_t(byte(i + 2)) << 8 | byte(i + 3);
        if (marker == 0xC0 || marker == 0xC2)
            return {int(byte(i + 7)) << 8 | byte(i + 8), int(byte(i + 5)) << 8 | byte(i + 6)};
        i += 2 + length;
    }
    return {};
}

// The path of an "http://host:port/path" address.
std::string pathOf(const std::string &url)
{
    const size_t host = url.find("://");
    const size_t slash = host == std::string::npos ? std::string::npos : url.find('/', host + 3);
    return slash == std::string::npos ? std::string() : url.substr(slash);
}

TEST(Seed, SeededMapsArePublishedWithTheirPicturesAndThumbnails)
{
    TempFolder folder;
    const std::string data = folder.path() + "/data";
    // addUser returns the new user's id, which becomes the maps' creator and their mcid.
    const long long owner = addUser(data, "seed-owner@example.com", "seed-pass");
    ASSERT_GT(owner, 0);
    // The address the maps are published under; the server below serves its paths.
    const std::string base = "http://127.0.0.1:8765/maps9";
    const CommandResult seeded = runDevServerCommand(
        {"seed", "--data", data, "--maps", "3", "--creator", std::to_string(owner), "--base-url", base});
    ASSERT_EQ(seeded.exitCode, 0) << seeded.out;
    EXPECT_EQ(seeded.out, "seeded 3 maps\n");

    DevServerProcess server(data);
    ASSERT_TRUE(server.started()) << server.startError();
    TestClient client(server.port());
    const Reply catalogue = getMaps(client);
    const auto maps = mapsOf(catalogue);
    ASSERT_EQ(maps.size(), 3u) << catalogue.body;
    for (const TiXmlElement *map : maps) {
        const auto a = attributesOf(*map);
        SCOPED_TRACE(a.at("id"));
        EXPECT_EQ(a.at("state"), "A");
        EXPECT_EQ(a.at("mcid"), std::to_string(owner));
        // The picture address is the base URL plus /map<id>.jpg; only its path is requested below,
        // so port 8765 need not be the test server's.
        EXPECT_EQ(a.at("url"), base + "/map" + a.at("id") + ".jpg");

        const Reply picture = client.get(pathOf(a.at("url")));
        ASSERT_EQ(picture.status, 200);
        EXPECT_EQ(picture.header("Content-Type"), "image/jpeg");
        // hashcode, size, sizex and sizey in the catalogue must describe the served bytes: MD5 in
        // hex, byte length and JPEG frame size.
        EXPECT_EQ(md5Hex(picture.body), a.at("hashcode"));
        EXPECT_EQ(std::to_string(picture.body.size()), a.at("size"));
        const JpegSize size = jpegSize(picture.body);
        EXPECT_EQ(std::to_string(size.width), a.at("sizex"));
        EXPECT_EQ(std::to_string(size.height), a.at("sizey"));

        const Reply thumb = client.get(pathOf(a.at("thumburl")));
        ASSERT_EQ(thumb.status, 200);
        const JpegSize edge = jpegSize(thumb.body);
        // Each seeded thumbnail is 96 x 96.
        EXPECT_EQ(edge.width, 96);
        EXPECT_EQ(edge.height, 96);

        // The owner may open it: the points carry the owner as their user.
        const Reply points =
            client.get("/?action=DOWNLOADMAPDATA&id=" + a.at("id") + "&md=1&userid=" + std::to_string(owner));
        ASSERT_TRUE(points.root()) << points.body;
        int count = 0;
        for (const TiXmlElement *p = points.root()->FirstChildElement("point"); p;
             p = p->NextSiblingElement("point"), ++count)
            EXPECT_STREQ(p->Attribute("userid"), std::to_string(owner).c_str());
        // Each seeded map carries four points.
        EXPECT_EQ(count, 4);
    }
    // An ftp base URL is rejected with exit code 2.
    EXPECT_EQ(runDevServerCommand({"seed", "--data", data, "--base-url", "ftp://x/"}).exitCode, 2);
}

TEST(Seed, CatalogueOnlySeedsWriteNoFiles)
{
    TempFolder folder;
    const std::string data = folder.path() + "/data";
    ASSERT_EQ(runDevServerCommand({"seed", "--data", data, "--maps", "5", "--no-pictures"}).exitCode, 0);
    // --no-pictures seeds catalogue entries only: the files folder stays empty, yet all five maps
    // are listed.
    EXPECT_TRUE(std::filesystem::is_empty(data + "/files"));
    DevServerProcess server(data);
    ASSERT_TRUE(server.started()) << server.startError();
    TestClient client(server.port());
    EXPECT_EQ(mapsOf(getMaps(client)).size(), 5u);
}

} // namespace
} // namespace devserver::testing

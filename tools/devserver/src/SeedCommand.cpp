#include "Commands.h"

#include "DataFolder.h"
#include "DataStore.h"
#include "MapStore.h"
#include "JpegImage.h"
#include "Md5.h"
#include "ServerClock.h"
#include "UploadFiles.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace devserver {

namespace {

// Rough boxes of the continents the client knows, so that seeded maps spread over its
// continent filters.
struct Area {
    double lat0, lat1, lon0, lon1;
};
constexpr Area kAreas[] = {
    {43, 48, 5, 16},        // the Alps
    {36, 50, -123, -70},    // North America
    {-45, -5, -75, -40},    // South America
    {-40, -15, 140, 153},   // Australia
    {20, 45, 75, 140},      // Asia
};

const char *const kCategoryWords[] = {"other", "ski", "campus", "park", "city"};

// Four tie points near the corners of the picture, each pixel paired with the position
// of a plain linear calibration (west to east across the width, north to south down
// the height), so a seeded map opens with a sensible calibration. They carry the
// creator as their user.
std::string pointsFor(std::mt19937_64 &random, const MapRecord &map, double span)
{
    std::uniform_real_distribution<double> jitter(0.05, 0.2);
    std::string xml;
    char buffer[256];
    const double corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const auto &corner : corners) {
        const double fx = corner[0] == 0 ? jitter(random) : 1 - jitter(random);
        const double fy = corner[1] == 0 ? jitter(random) : 1 - jitter(random);
        const double aspect = double(map.height) / double(map.width);
        std::snprintf(buffer, sizeof buffer,
                      "<point x=\"%f\" y=\"%f\" lon=\"%f\" lat=\"%f\" weight=\"1.000000\" use=\"1\" "
                      "acc=\"0.000000\" userid=\"%lld\" />",
                      fx * map.width, fy * map.height, map.lon + (fx - 0.5) * span,
                      map.lat - (fy - 0.5) * span * aspect, static_cast<long long>(map.creatorId));
        xml += buffer;
    }
    return xml;
}

// A drawn trail map: a tinted ground by category, a grid, a few coloured trails and a
// title box with the map's name and ID.
RgbImage drawPicture(std::mt19937_64 &random, const MapRecord &map)
{
    static constexpr Rgb kGround[] = {{246, 241, 214}, {236, 243, 250}, {232, 232, 228}, {220, 238, 210},
                                      {242, 232, 216}};
    static constexpr Rgb kTrails[] = {{211, 47, 47}, {21, 101, 192}, {33, 33, 33}, {46, 125, 50}, {239, 108, 0}};
    const int w = int(map.width), h = int(map.height);
    RgbImage image(w, h, kGround[map.category % 5]);
    for (int x = 0; x < w; x += 80)
        image.fillRect(x, 0, 1, h, Rgb{200, 200, 200});
    for (int y = 0; y < h; y += 80)
        image.fillRect(0, y, w, 1, Rgb{200, 200, 200});

    // Trails start near the top and wind their way down, as runs on a slope do.
    std::uniform_int_distribution<int> px(w / 10, w - w / 10), py(100, std::max(101, h / 4));
    std::uniform_int_distribution<int> across(-w / 12, w / 12), down(h / 16, h / 8);
    for (int trail = 0; trail < 7; ++trail) {
        const Rgb colour = kTrails[trail % 5];
        int x = px(random), y = py(random);
        for (int segment = 0; segment < 8 && y < h - 10; ++segment) {
            const int nx = std::clamp(x + across(random), 0, w - 1), ny = std::clamp(y + down(random), 0, h - 1);
            const int steps = std::max(std::abs(nx - x), std::abs(ny - y)) + 1;
            for (int i = 0; i <= steps; ++i)
                image.fillRect(x + (nx - x) * i / steps - 2, y + (ny - y) * i / steps - 2, 5, 5, colour);
            x = nx;
            y = ny;
        }
    }
    const std::string title = map.name;
    const std::string id = "ID " + std::to_string(map.id);
    const int boxWidth = std::max(RgbImage::textWidth(title, 4), RgbImage::textWidth(id, 3)) + 24;
    image.fillRect(12, 12, boxWidth, 76, Rgb{255, 255, 255});
    image.drawText(24, 24, title, 4, Rgb{20, 20, 20});
    image.drawText(24, 60, id, 3, Rgb{90, 90, 90});
    image.fillRect(0, 0, w, 3, Rgb{60, 60, 60});
    image.fillRect(0, h - 3, w, 3, Rgb{60, 60, 60});
    image.fillRect(0, 0, 3, h, Rgb{60, 60, 60});
    image.fillRect(w - 3, 0, 3, h, Rgb{60, 60, 60});
    return image;
}

// The path part of an address ("http://host:port/maps9/" gives "/maps9/").
std::string pathOfUrl(const std::string &url)
{
    const size_t scheme = url.find("://");
    const size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return slash == std::string::npos ? "/" : url.substr(slash);
}

// Writes `bytes` to the uploaded file of `remoteName`, through a temporary file so
// that a reader never sees half a picture.
bool storeFile(const UploadFiles &files, const std::string &remoteName, const std::string &bytes,
               std::string &error)
{
    const auto path = files.locate(remoteName);
    if (!path) {
        error = "cannot store a picture as " + remoteName + " (check --base-url)";
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    const std::filesystem::path temporary = files.temporary() / (path->filename().string() + ".seeding");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        if (!out) {
            error = "cannot write " + temporary.string();
            return false;
        }
    }
    std::filesystem::rename(temporary, *path, ec);
    if (ec) {
        error = "cannot store " + path->string() + ": " + ec.message();
        return false;
    }
    return true;
}

} // namespace

int runSeed(const std::string &dataDir, const SeedOptions &options)
{
    DataFolder folder(dataDir);
    DataStore store;
    std::string error;
    if (!folder.prepare(error) || !store.open(folder.database().string(), error)) {
        std::fprintf(stderr, "quenlar-devserver: %s\n", error.c_str());
        return 1;
    }
    try {
        std::lock_guard lock(store.mutex);
        MapStore maps(store.db);
        ServerClock clock(maps.highestStamp());
        std::mt19937_64 random(20240601); // fixed: the same catalogue on every run
        std::uniform_int_distribution<int> area(0, std::size(kAreas) - 1);
        std::uniform_int_distribution<int> category(0, 4);
        // Drawn pictures stay small enough to download quickly; catalogue-only maps
        // (no pictures) claim the sizes of real scanned maps.
        std::uniform_int_distribution<int> width(800, options.pictures ? 1600 : 8000);
        std::uniform_int_distribution<int> height(options.pictures ? 600 : 800, options.pictures ? 1200 : 8000);
        const UploadFiles files(folder.files(), folder.temporary());
        const std::string picturePath = pathOfUrl(options.baseUrl);
        std::uniform_real_distribution<double> unit(0.0, 1.0);

        Transaction transaction(store.db);
        std::int64_t id = maps.nextId();
        for (std::int64_t n = 0; n < options.maps; ++n, ++id) {
            MapRecord map;
            map.id = id;
            map.category = category(random);
            map.name = "Seed map " + std::to_string(id);
            map.descr = "Generated " + std::string(kCategoryWords[map.category]) + " map number "
                + std::to_string(n + 1) + " for catalogue tests";
            map.keywords = std::string("seed,bench,") + kCategoryWords[map.category];
            map.rating = std::to_string(n % 6);
            map.url = options.baseUrl + "map" + std::to_string(id) + ".jpg";
            map.thumbUrl = options.baseUrl + "map" + std::to_string(id) + ".thumb.jpg";
            map.web = "https://example.org/maps/" + std::to_string(id);
            const Area &a = kAreas[area(random)];
            map.lat = a.lat0 + unit(random) * (a.lat1 - a.lat0);
            map.lon = a.lon0 + unit(random) * (a.lon1 - a.lon0);
            map.width = width(random);
            map.height = height(random);
            if (options.pictures) {
                // The served picture and thumbnail; the stored hash is the picture's MD5.
                const RgbImage picture = drawPicture(random, map);
                const std::string jpeg = encodeJpeg(picture, 90);
                const std::string thumb = encodeJpeg(squareThumbnail(picture, 96), 90);
                std::string error;
                if (jpeg.empty() || thumb.empty()) {
                    std::fprintf(stderr, "quenlar-devserver: cannot encode the picture of map %lld\n",
                                 static_cast<long long>(id));
                    return 1;
                }
                if (!storeFile(files, picturePath + "map" + std::to_string(id) + ".jpg", jpeg, error)
                    || !storeFile(files, picturePath + "map" + std::to_string(id) + ".thumb.jpg", thumb, error)) {
                    std::fprintf(stderr, "quenlar-devserver: %s\n", error.c_str());
                    return 1;
                }
                map.hashCode = md5Hex(jpeg);
                map.size = std::int64_t(jpeg.size());
            } else {
                map.hashCode = md5Hex("seed-map-" + std::to_string(id));
                map.size = map.width * map.height / 4;
            }
            map.tileEdge = 256;
            map.pointsLock = 1;
            map.state = 'A';
            map.creatorId = options.creatorId;
            map.userId = options.creatorId;
            // One stamp per map: the clock runs ahead of the wall clock by one
            // millisecond per map seeded faster than that, no more.
            map.rev = clock.next();
            map.pointsRev = map.rev;
            map.changed = map.rev;
            maps.insert(map);
            maps.setPoints(map.id, pointsFor(random, map, 0.02 + unit(random) * 0.08));
        }
        transaction.commit();
    } catch (const SqlError &e) {
        std::fprintf(stderr, "quenlar-devserver: %s\n", e.what());
        return 1;
    }
    std::printf("seeded %lld maps\n", static_cast<long long>(options.maps));
    return 0;
}

} // namespace devserver

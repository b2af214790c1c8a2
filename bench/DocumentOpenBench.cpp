// Opening a big map and hashing a big file, measured as a user meets them.
//
//   velm_bench_document prepare FOLDER   a 50-megapixel JPEG and a map with 500 points
//   velm_bench_document open FOLDER      open the map (picture decoded, Recalculate):
//                                        wall time and the process's peak memory
//   velm_bench_document md5 FILE         MD5 of a file and its throughput

#include "BenchPictures.h"
#include "model/VelmDoc.h"
#include "platform/FileHash.h"
#include "platform/UserPrompt.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sys/resource.h>

using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

long peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

int prepare(const QString &folder)
{
    QDir().mkpath(folder);
    QImage img = velm::bench::patternedPicture(); // 50 megapixels
    const int w = img.width(), h = img.height();
    const QString picture = QDir(folder).filePath("big.jpg");
    if (!img.save(picture, "jpeg", 90))
        return 1;
    std::ofstream out(QDir(folder).filePath("big.velm").toStdString());
    out << "<document sizex=\"" << w << "\" sizey=\"" << h << "\" image-file=\"big.jpg\" p1=\"4\" p2=\"2\" "
        << "algorithm=\"0\" server-ver=\"2\">";
    for (int i = 0; i < 500; ++i) {
        const double x = (i * 7919) % w, y = (i * 104729) % h;
        out << "<point x=\"" << x << "\" y=\"" << y << "\" lat=\"" << 46.5 - y * 1e-5 << "\" lon=\"" << 7.2 + x * 1.4e-5
            << "\" weight=\"17\" use=\"1\" acc=\"0\" userid=\"0\"/>";
    }
    out << "</document>";
    std::printf("prepared %s (%.1f MB picture)\n", qPrintable(folder), QFileInfo(picture).size() / 1048576.0);
    return 0;
}

int open(const QString &folder)
{
    velm::SilentPrompt prompt;
    velm::CVelmDoc doc;
    const auto start = Clock::now();
    if (!doc.OnOpenDocument(QDir(folder).filePath("big.velm").toStdString(), prompt)) {
        std::fprintf(stderr, "open failed\n");
        return 1;
    }
    const double t = seconds(start);
    std::printf("open 500 points + %dx%d JPEG: %.3f s, peak memory %ld MB, average error %.2f px\n", doc.width(),
                doc.height(), t, peakMegabytes(), doc.points().averageError);
    return 0;
}

int md5(const std::string &file)
{
    std::string digest, error;
    const auto start = Clock::now();
    if (!velm::FileHash(file, digest, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const double t = seconds(start);
    const double mb = double(QFileInfo(QString::fromStdString(file)).size()) / 1e6;
    std::printf("md5 %.0f MB: %.3f s, %.0f MB/s (%s)\n", mb, t, mb / t, digest.c_str());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc == 3 && std::string(argv[1]) == "prepare")
        return prepare(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "open")
        return open(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "md5")
        return md5(argv[2]);
    std::fprintf(stderr, "usage: velm_bench_document prepare|open FOLDER | md5 FILE\n");
    return 2;
}

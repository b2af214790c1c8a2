// The "Server Maps" dialog on a cached catalogue of 10,000 maps: opening it (the
// catalogue from the cache, every map listed and sorted, the first entries drawn)
// and filtering it.
//
//   velm_bench_servermaps PORT

#include "platform/Identity.h"
#include "platform/UserPrompt.h"
#include "server/MapCatalogCache.h"
#include "server/ServerSettings.h"
#include "shell/VelmOpenServerDlg.h"
#include "shell/VelmsListBox.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

struct PrintingPrompt : velm::UserPrompt {
    void warn(const std::string &t) override { std::fprintf(stderr, "%s\n", t.c_str()); }
    void inform(const std::string &) override {}
    Answer ask(const std::string &) override { return Answer::No; }
};

double bestOf(int runs, const std::function<void()> &work)
{
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best * 1000;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The catalogue cache and settings of this run stay in a folder of its own.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QDir(home.path()).filePath("config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", QDir(home.path()).filePath("data").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", QDir(home.path()).filePath("cache").toLocal8Bit());
    QApplication app(argc, argv);
    velm::ServerSettings &s = velm::serverSettings();
    s.serverHost = "127.0.0.1";
    s.port = std::atoi(argv[1]);
    velm::currentIdentity().userId = 100;
    PrintingPrompt prompt;

    std::vector<velm::MapInfo> maps;
    if (!velm::fetchCatalog(true, maps, prompt))
        return 1;

    size_t listed = 0;
    const double open = bestOf(5, [&] {
        velm::CVelmOpenServerDlg dialog(false, "Open Map", prompt);
        if (!dialog.load(false))
            std::exit(1);
        dialog.show();
        QApplication::processEvents();
        listed = dialog.list()->count();
    });

    velm::CVelmOpenServerDlg dialog(false, "Open Map", prompt);
    dialog.load(false);
    dialog.show();
    QApplication::processEvents();
    size_t shown = 0;
    bool negate = false;
    const double filter = bestOf(5, [&] {
        // Alternating texts so that every run filters afresh.
        dialog.filterBox()->setText(negate ? "ski ~europe" : "ski europe");
        negate = !negate;
        dialog.applyFilter();
        QApplication::processEvents();
        shown = dialog.list()->count();
    });
    std::printf("Server Maps dialog: %zu maps cached\n", maps.size());
    std::printf("open (cache, list, sort, first draw): %.1f ms, %zu listed (best of 5)\n", open, listed);
    std::printf("filter: %.1f ms, %zu shown (best of 5)\n", filter, shown);
    return 0;
}

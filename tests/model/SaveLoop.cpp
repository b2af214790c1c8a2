// Test helper: opens a map document and saves it again and again, changing a point
// each time, until it is killed. Prints "running" once the first save is done.
// With --grow-once it doubles the points and saves once (exit status 1 when the
// save fails), for running under a file size limit.

#include "model/VelmDoc.h"
#include "platform/UserPrompt.h"

#include <QCoreApplication>

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool growOnce = argc == 3 && std::string(argv[1]) == "--grow-once";
    if (argc != 2 && !growOnce)
        return 2;
    const char *path = argv[argc - 1];
    velm::CVelmDoc doc;
    std::string error;
    if (!doc.LoadCalibrationFile(path, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 3;
    }
    velm::SilentPrompt prompt;
    if (growOnce) {
        const velm::TiePointSet copy = doc.points();
        for (size_t i = 0; i < copy.size(); ++i)
            doc.points().add(copy[i]);
        return doc.OnSaveDocument(path, prompt) ? 0 : 1;
    }
    for (long i = 0;; ++i) {
        doc.points().edit(0).x = double(i % 1000);
        if (!doc.OnSaveDocument(path, prompt))
            return 1;
        if (i == 0) {
            std::printf("running\n");
            std::fflush(stdout);
        }
    }
}

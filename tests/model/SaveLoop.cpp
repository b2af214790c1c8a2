// Test helper: opens a map document and saves it again and again, changing a point
// each time, until it is killed. Prints "running" once the first save is done.

#include "model/VelmDoc.h"
#include "platform/UserPrompt.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    velm::CVelmDoc doc;
    std::string error;
    if (!doc.LoadCalibrationFile(argv[1], error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    velm::SilentPrompt prompt;
    for (long i = 0;; ++i) {
        doc.points().edit(0).x = double(i % 1000);
        if (!doc.OnSaveDocument(argv[1], prompt))
            return 1;
        if (i == 0) {
            std::printf("running\n");
            std::fflush(stdout);
        }
    }
}

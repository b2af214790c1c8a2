#include "Commands.h"

#include "DevServer.h"
#include "RequestLog.h"

#include <csignal>
#include <cstdio>
#include <ctime>
#include <pthread.h>

#include <atomic>
#include <thread>

namespace devserver {

int runServer(const ServerOptions &options)
{
    // SIGINT and SIGTERM are taken by a waiting thread rather than a handler, so that
    // stopping the server happens in ordinary code. They are blocked before any other
    // thread starts so that every thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    DevServer server(options);
    std::string error;
    if (!server.prepare(error)) {
        std::fprintf(stderr, "quenlar-devserver: %s\n", error.c_str());
        return 1;
    }

    std::atomic<bool> finished{false};
    std::thread signalWaiter([&] {
        const timespec poll{0, 200 * 1000 * 1000};
        while (!finished) {
            const int signal = sigtimedwait(&stopSignals, nullptr, &poll);
            if (signal > 0) {
                logLine("stopping on signal " + std::to_string(signal));
                break;
            }
        }
        // A stop that arrives before the listening loop has started is lost by the
        // HTTP server, so it is repeated until the loop has really ended.
        const timespec retry{0, 50 * 1000 * 1000};
        while (!finished) {
            server.stop();
            nanosleep(&retry, nullptr);
        }
    });

    // Tests start the server on port 0 and read this line to learn the port.
    std::printf("listening on %s:%d\n", options.host.c_str(), server.port());
    std::fflush(stdout);
    logLine("listening on " + options.host + ":" + std::to_string(server.port()) + ", data in "
            + options.dataDir);

    const bool ok = server.run();
    finished = true;
    signalWaiter.join();
    logLine("stopped");
    return ok ? 0 : 1;
}

} // namespace devserver

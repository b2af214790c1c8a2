#pragma once
// One running devserver: the data folder, the database, the credentials and every
// route on one cpp-httplib server.

#include "ServerOptions.h"

#include <memory>
#include <string>

namespace devserver {

class DevServer {
public:
    explicit DevServer(ServerOptions options);
    ~DevServer();

    // Prepares the data folder and the database, reads the credentials, registers the
    // routes and binds the socket. Returns false with a reason.
    bool prepare(std::string &error);
    // The bound port (the chosen one when the options asked for 0).
    int port() const;
    // Serves until stop() is called.
    bool run();
    // Safe to call from another thread.
    void stop();

private:
    struct State;
    ServerOptions options_;
    std::unique_ptr<State> state_;
};

} // namespace devserver

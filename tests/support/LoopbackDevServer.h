#pragma once
// The real quenlar-devserver for client tests: its own temporary data folder, port 0
// on 127.0.0.1 (the port read from its "listening on" line), stopped with SIGTERM
// when the object goes. Also a loopback port on which nothing listens, for tests of
// the network being down.

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <string>

namespace velm::testing {

class LoopbackDevServer {
public:
    explicit LoopbackDevServer(const QStringList &extraArguments = {});
    // Picks a free loopback port and lets `prepare` fill the data folder (users,
    // seeded maps whose addresses name that port) before the server starts on it.
    // `prepare` returns an error text, empty on success.
    using Prepare = std::function<std::string(const QString &dataFolder, int port)>;
    explicit LoopbackDevServer(const Prepare &prepare);
    ~LoopbackDevServer();
    LoopbackDevServer(const LoopbackDevServer &) = delete;
    LoopbackDevServer &operator=(const LoopbackDevServer &) = delete;

    bool started() const { return m_port > 0; }
    // Why the server did not start, with what it wrote to standard error.
    std::string startError() const { return m_error; }
    int port() const { return m_port; }
    // "http://127.0.0.1:PORT"
    std::string base() const;
    // The server's data folder (users, maps, "files/" with the uploads).
    QString dataFolder() const { return m_data.filePath("data"); }
    // The request log so far, one line per request.
    QString requestLog() const;
    // Sends a request that names `marker` and waits until the log shows it, so that
    // every request answered before is in the log too. False when it never shows.
    bool waitForLogMarker(const std::string &marker) const;

private:
    void start(const QStringList &arguments);

    QTemporaryDir m_data;
    QProcess m_process;
    int m_port = 0;
    std::string m_error;
};

// A loopback port that refuses connections (it was free a moment ago).
int closedLoopbackPort();

// Runs a quenlar-devserver command (add-user, seed, ...) with `input` on its standard
// input; an error text naming the command, empty on success.
std::string runDevServerTool(const QStringList &args, const QByteArray &input = {});

// The ids the server gives the two users of `twoUsersWithMaps`.
inline constexpr int kFirstUserId = 100;
inline constexpr int kSecondUserId = 101;

// Prepares a server with two users ("owner@example.org", "other@example.org", password
// "pw"): three maps of the first with pictures served on the server's port, and
// `otherMaps` maps of the second without pictures, whose addresses name that port too
// when `otherAddressesOnPort` is set.
LoopbackDevServer::Prepare twoUsersWithMaps(int otherMaps, bool otherAddressesOnPort);

} // namespace velm::testing

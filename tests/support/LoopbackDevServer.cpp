/*
 * Runs the development server executable as a child process for one test, with its data folder and
 * its standard error log (server.log) inside a temporary folder. One constructor lets the server
 * choose a port and reads it from the first line the server prints. The other picks a closed
 * loopback port first, so that a Prepare callback can fill the data folder with addresses on that
 * port before the server starts. Failures are kept as a message in m_error, where an empty string
 * means success. The destructor stops the server, asking first and then forcing it.
 */
#include "support/LoopbackDevServer.h"

#include "platform/HttpExchange.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velm::testing {

namespace {
// Bounds both the wait for the server's first line and the wait for a log marker to appear.
constexpr int kStartMilliseconds = 30000;
}

LoopbackDevServer::LoopbackDevServer(const QStringList &extraArguments)
{
    if (!m_data.isValid()) {
        m_error = "cannot create a data folder";
        return;
    }
    start(QStringList{"--port", "0", "--data", m_data.filePath("data")} + extraArguments);
}

LoopbackDevServer::LoopbackDevServer(const Prepare &prepare)
{
    if (!m_data.isValid()) {
        m_error = "cannot create a data folder";
        return;
    }
    // Chosen before preparing so that seeded addresses can name it; the port is only closed, not
    // held, until the server binds it.
    const int port = closedLoopbackPort();
    m_error = prepare(m_data.filePath("data"), port);
    if (!m_error.empty())
        return;
    start(QStringList{"--port", QString::number(port), "--data", m_data.filePath("data")});
}

void LoopbackDevServer::start(const QStringList &arguments)
{
    m_process.setProgram(DEVSERVER_EXE);
    m_process.setArguments(arguments);
    m_process.setStandardErrorFile(m_data.filePath("server.log"));
    m_process.start();
    // waitForReadyRead can return on a partial line, so the loop waits until a whole line is
    // there; 30 s without new output counts as failure, and the log is read into the message.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(kStartMilliseconds)) {
            m_process.waitForFinished(1000);
            QFile log(m_data.filePath("server.log"));
            log.open(QIODevice::ReadOnly);
            m_error = "the development server did not start: " + log.readAll().toStdString();
            return;
        }
    }
    const QByteArray line = m_process.readLine().trimmed(); // "listening on 127.0.0.1:PORT"
    if (!line.startsWith("listening on ")) {
        m_error = "unexpected first line: " + line.toStdString();
        return;
    }
    m_port = line.mid(line.lastIndexOf(':') + 1).toInt();
}

LoopbackDevServer::~LoopbackDevServer()
{
    // Nothing to stop when the start failed or the server has already exited.
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // Forced kill only if the server has not exited 10 s after terminate.
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

std::string LoopbackDevServer::base() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

QString LoopbackDevServer::requestLog() const
{
    QFile log(m_data.filePath("server.log"));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

bool LoopbackDevServer::waitForLogMarker(const std::string &marker) const
{
    HttpRequest request;
    request.host = "127.0.0.1";
    request.port = m_port;
    request.target = "/test/empty?marker=" + marker;
    request.timeoutSeconds = 20;
    if (!HttpExchange::perform(request).ok)
        return false;
    // The server writes a request's line once its reply has gone out.
    QElapsedTimer waited;
    waited.start();
    // The trailing space keeps marker "1" from matching a logged "marker=12".
    const QString needle = QString::fromStdString("marker=" + marker + " ");
    while (!requestLog().contains(needle)) {
        if (waited.elapsed() > kStartMilliseconds)
            return false;
        QThread::msleep(10);
    }
    return true;
}

int closedLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname then reports.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    // Stays 0 when bind or getsockname fails.
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd); // never listened on: connections are refused
    return port;
}

std::string runDevServerTool(const QStringList &args, const QByteArray &input)
{
    QProcess p;
    p.start(DEVSERVER_EXE, args);
    p.write(input);
    p.closeWriteChannel();
    // A timeout or a nonzero exit gives a message with the tool's standard error; success gives an
    // empty string.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return "quenlar-devserver " + args.join(' ').toStdString() + " failed: " + p.readAllStandardError().toStdString();
    return {};
}

LoopbackDevServer::Prepare twoUsersWithMaps(int otherMaps, bool otherAddressesOnPort)
{
    // Adds two users with password "pw" given on standard input, seeds 3 maps with pictures for
    // the first user, then otherMaps maps without pictures for the second; the first failing
    // step's message ends the preparation.
    return [otherMaps, otherAddressesOnPort](const QString &data, int port) {
        for (const char *mail : {"owner@example.org", "other@example.org"})
            if (auto e = runDevServerTool({"add-user", "--data", data, mail}, "pw\n"); !e.empty())
                return e;
        const QString base = QStringLiteral("http://127.0.0.1:%1/maps9/").arg(port);
        if (auto e = runDevServerTool({"seed", "--data", data, "--maps", "3", "--creator",
                                       QString::number(kFirstUserId), "--base-url", base});
            !e.empty())
            return e;
        QStringList other{"seed", "--data", data, "--maps", QString::number(otherMaps), "--creator",
                          QString::number(kSecondUserId), "--no-pictures"};
        if (otherAddressesOnPort)
            other << "--base-url" << base;
        return runDevServerTool(other);
    };
}

} // namespace velm::testing

#pragma once
// Runs the velm command as a real process for tests, with the deployment file, the
// configuration and the data of one test folder (VELM_EXE names the executable).

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace velm::testing {

struct VelmRun {
    int status = -1; // -1: did not finish normally
    QString out, err;
};

// "folder/deployment.ini", "folder/config" and "folder/data"; `input` on its standard input.
// The command chooses its own Qt platform when none is set, offscreen where it draws.
inline VelmRun runVelmIn(const QString &folder, const QStringList &arguments, const QByteArray &input = {},
                         int timeoutMilliseconds = 120000)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VELM_DEPLOYMENT", folder + "/deployment.ini");
    env.insert("XDG_CONFIG_HOME", folder + "/config");
    env.insert("XDG_DATA_HOME", folder + "/data");
    process.setProcessEnvironment(env);
    process.start(VELM_EXE, arguments);
    process.write(input);
    process.closeWriteChannel();
    VelmRun run;
    if (!process.waitForFinished(timeoutMilliseconds) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.status = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace velm::testing

#include "platform/AppPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace velm {

QString appDataFolder(const QString &subfolder, QString *error)
{
    const auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return QString();
    };
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return fail(QStringLiteral("Cannot locate the personal data folder"));
    const QString path = QDir(base).filePath(subfolder);
    // The folder and each one above it up to the data folder must be a folder: a file
    // of that name (a download named like one of our folders, say) is in the way and
    // is never taken as the folder, nor removed.
    for (QString at = path; at.size() > base.size(); at = QFileInfo(at).path()) {
        const QFileInfo info(at);
        if (info.exists() && !info.isDir())
            return fail(QStringLiteral("Cannot create the folder '%1': a file of that name is in the way").arg(at));
    }
    if (!QDir().mkpath(path) || !QFileInfo(path).isDir())
        return fail(QStringLiteral("Cannot create the folder '%1'").arg(path));
    return path;
}

} // namespace velm

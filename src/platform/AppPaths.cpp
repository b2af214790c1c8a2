#include "platform/AppPaths.h"

#include <QDir>
#include <QStandardPaths>

namespace velm {

QString appDataFolder(const QString &subfolder)
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return {};
    const QString path = QDir(base).filePath(subfolder);
    if (!QDir().mkpath(path))
        return {};
    return path;
}

} // namespace velm

#include "overlays/elevation/ElevationData.h"

#include "model/VelmDoc.h"

#include <QFileInfo>
#include <QString>

namespace velm {

bool ElevationAllowed(const CVelmDoc &)
{
    // Elevation data is not available yet: the terrain tiles are not read and no grid
    // is built, so no map carries elevation data and publishing removes any it had.
    return false;
}

std::string ElevationCachePath(const CVelmDoc &doc)
{
    const std::string &path = doc.documentPath();
    if (path.empty())
        return {};
    const QFileInfo file(QString::fromStdString(path));
    const QString suffix = file.suffix();
    if (suffix.isEmpty())
        return path + ".ele";
    return path.substr(0, path.size() - size_t(suffix.toStdString().size()) - 1) + ".ele";
}

} // namespace velm

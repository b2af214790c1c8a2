/*
 * Writes the bytes through QSaveFile, which writes a temporary file and replaces the target only
 * on commit; at each failing step the error string is copied out and false is returned.
 */
#include "platform/SafeFile.h"

#include <QSaveFile>
#include <QString>

namespace velm {

bool writeFileAtomically(const std::string &path, std::string_view data, std::string *error, bool *openFailed)
{
    // Cleared first, so it reads true only when opening fails.
    if (openFailed)
        *openFailed = false;
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString().toStdString();
        if (openFailed)
            *openFailed = true;
        return false;
    }
    const qint64 size = static_cast<qint64>(data.size());
    if (file.write(data.data(), size) != size) {
        if (error)
            *error = file.errorString().toStdString();
        // Discards the temporary file so the target keeps its old contents.
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString().toStdString();
        return false;
    }
    return true;
}

} // namespace velm

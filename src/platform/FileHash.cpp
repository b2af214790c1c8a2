#include "platform/FileHash.h"

#include <QCryptographicHash>
#include <QFile>

namespace velm {

bool FileHash(const std::string &path, std::string &digest, std::string &error)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        error = "Error opening file " + path;
        return false;
    }
    QCryptographicHash md5(QCryptographicHash::Md5);
    QByteArray block(1048576, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(block.data(), block.size());
        if (got < 0) {
            error = "Error reading file";
            return false;
        }
        if (got == 0)
            break;
        md5.addData(QByteArrayView(block.constData(), got));
    }
    digest = md5.result().toHex().toStdString();
    return true;
}

std::string MemoryHash(std::string_view data)
{
    return QCryptographicHash::hash(QByteArrayView(data.data(), qsizetype(data.size())), QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

} // namespace velm

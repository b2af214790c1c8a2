/*
 * Computes digests with QCryptographicHash and returns them as lower-case hexadecimal: MD5 or
 * SHA-256 for a file read in blocks, and MD5 for a block of memory.
 */
#include "platform/FileHash.h"

#include <QCryptographicHash>
#include <QFile>

namespace velm {

bool FileHash(const std::string &path, std::string &digest, std::string &error, HashAlgorithm algorithm)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        error = "Error opening file " + path;
        return false;
    }
    QCryptographicHash hash(algorithm == HashAlgorithm::Sha256 ? QCryptographicHash::Sha256
                                                               : QCryptographicHash::Md5);
    // One 1 MiB buffer is reused for every read, so memory use stays fixed whatever the file's
    // size.
    QByteArray block(1048576, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(block.data(), block.size());
        if (got < 0) {
            error = "Error reading file";
            return false;
        }
        // A read of 0 bytes is the end of the file. An empty file therefore gives the digest of no
        // data.
        if (got == 0)
            break;
        hash.addData(QByteArrayView(block.constData(), got));
    }
    digest = hash.result().toHex().toStdString();
    return true;
}

std::string MemoryHash(std::string_view data)
{
    return QCryptographicHash::hash(QByteArrayView(data.data(), qsizetype(data.size())), QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

} // namespace velm

// File digests against the published test vectors, also across the 1 MiB blocks the
// file is read in.

#include "platform/FileHash.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velm;

namespace {

// Writes the bytes under the temporary folder and returns the path, or an empty string if opening
// fails or fewer bytes were written, which the callers' ASSERT_FALSE checks catch.
std::string writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    return path.toStdString();
}

} // namespace

TEST(FileHash, DigestsOfEachAlgorithm)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string abc = writeFile(dir, "abc", "abc");
    // Longer than two blocks, so that the pieces must be joined in order.
    QByteArray big(2 * 1048576 + 12345, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char(i * 7 + i / 1000);
    const std::string large = writeFile(dir, "large", big);
    ASSERT_FALSE(abc.empty());
    ASSERT_FALSE(large.empty());

    struct Case {
        std::string path;
        HashAlgorithm algorithm;
        std::string expected;
    };
    // The "abc" digests are the well-known ones; for the large file QCryptographicHash over the
    // bytes in memory gives the expected hex, in lower case.
    const Case cases[] = {
        {abc, HashAlgorithm::Md5, "900150983cd24fb0d6963f7d28e17f72"},
        {abc, HashAlgorithm::Sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {large, HashAlgorithm::Md5, QCryptographicHash::hash(big, QCryptographicHash::Md5).toHex().toStdString()},
        {large, HashAlgorithm::Sha256,
         QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex().toStdString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path + (c.algorithm == HashAlgorithm::Md5 ? " MD5" : " SHA-256"));
        std::string digest, error;
        ASSERT_TRUE(FileHash(c.path, digest, error, c.algorithm)) << error;
        EXPECT_EQ(digest, c.expected);
    }

    std::string digest, error;
    const std::string missing = dir.filePath("missing").toStdString();
    // A missing file makes FileHash return false with exactly this message.
    EXPECT_FALSE(FileHash(missing, digest, error, HashAlgorithm::Sha256));
    EXPECT_EQ(error, "Error opening file " + missing);
}

#pragma once
// Uploads to the upload host: whether a file of a name exists there, whether the
// stored file equals a local one, and streaming a local file up under a name.

#include <QDateTime>

#include <string>

namespace velm {

class CPgTaskProgress;

class CVelmUpload {
public:
    virtual ~CVelmUpload() = default;
    // Sends the file at `localPath` to be stored as `remoteName`; `displayName` is
    // what the progress text calls it.
    virtual bool Upload(const std::string &remoteName, const std::string &localPath,
                        const std::string &displayName) = 0;
    virtual bool Exists(const std::string &remoteName) = 0;
    // True when the stored file of that name has the local file's MD5.
    virtual bool Validate(const std::string &remoteName, const std::string &localPath) = 0;
};

// The upload host of the deployment, over HTTP with its Basic credentials.
class CVelmHttpUpload : public CVelmUpload {
public:
    // With a progress object, Upload reports "Sending '%s' ...   %ld%%" and its
    // percentage after every block, stops when the task is stopped, and adds its
    // error text to the task's errors.
    explicit CVelmHttpUpload(CPgTaskProgress *progress = nullptr);

    bool Upload(const std::string &remoteName, const std::string &localPath,
                const std::string &displayName) override;
    bool Exists(const std::string &remoteName) override;
    bool Validate(const std::string &remoteName, const std::string &localPath) override;

    // Why the last operation failed; empty after a failed MD5 computation.
    const std::string &errorText() const { return m_errorText; }

private:
    // The MD5 of a local file. Checking a file with Validate and then sending it reads
    // it once: the digest of the last file is kept while its size and time stay.
    bool digestOf(const std::string &localPath, std::string &digest);

    std::string m_errorText;
    CPgTaskProgress *m_progress = nullptr;
    bool m_percentages = false;
    struct Digest {
        std::string path;
        qint64 size = -1;
        QDateTime modified;
        std::string md5;
    } m_lastDigest;
};

} // namespace velm

#include "server/VelmUpload.h"

#include "platform/Deployment.h"
#include "platform/FileHash.h"
#include "platform/HttpExchange.h"
#include "platform/PgTask.h"
#include "server/ServerSettings.h"
#include "server/UploadReply.h"

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace velm {

namespace {

// The file goes up in reads of this size, with the progress reported after each.
constexpr std::size_t kBlockSize = 4096;
// The upload host answers with one small element.
constexpr std::int64_t kLargestReply = 64 * 1024;

// Bytes a remote name keeps as they are in the query: the unreserved characters and
// the path characters that mean nothing special there. Everything else (blanks, "%",
// "&", "=", "+", "#", non-ASCII bytes) is written as %XX, which the host decodes, so
// ordinary names such as "/maps9/map12.jpg" go out unchanged and no name can add a
// parameter of its own.
bool keptInQuery(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '-': case '.': case '_': case '~': case '/': case ':': case '@': case '!': case '$':
    case '\'': case '(': case ')': case '*': case ',': case ';':
        return true;
    default:
        return false;
    }
}

std::string queryEscaped(const std::string &name)
{
    static const char *const kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (keptInQuery(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// A POST to the upload host of the deployment with its Basic credentials. Port 0 in
// the deployment means the map server port of the server settings.
HttpRequest uploadHostRequest(const std::string &pathAndQuery)
{
    const Deployment &d = deployment();
    const ServerSettings &settings = serverSettings();
    HttpRequest request;
    request.scheme = d.uploadScheme;
    request.host = d.uploadHost;
    request.port = d.uploadPort > 0 ? d.uploadPort : settings.port;
    request.verb = "POST";
    request.target = "/" + pathAndQuery;
    request.timeoutSeconds = settings.timeoutSeconds;
    request.user = d.uploadUser;
    request.password = d.uploadPassword;
    request.maxBodyBytes = kLargestReply;
    return request;
}

// Reads the file in blocks for the exchange and reports the share sent after each
// block. The text only changes with the percentage, so it is built once per step.
class BlockReader {
public:
    BlockReader(QFile &file, std::int64_t total, const std::string &displayName, CPgTaskProgress *progress,
                bool percentages)
        : m_file(file)
        , m_total(total)
        , m_displayName(displayName)
        , m_progress(progress)
        , m_percentages(percentages)
    {
    }

    // Fills `buffer` from the file, one block read at a time; a negative result stops
    // the exchange (read error, or the task was stopped). Each read asks for a whole
    // block whatever room the exchange offers: a block that does not fit waits in
    // m_block for the next call.
    std::int64_t read(char *buffer, std::size_t capacity)
    {
        std::size_t placed = handOver(buffer, capacity);
        while (!m_atEnd && placed < capacity) {
            const bool direct = capacity - placed >= kBlockSize;
            char *target = direct ? buffer + placed : m_block;
            const qint64 got = m_file.read(target, qint64(kBlockSize));
            if (got < 0) {
                m_readFailed = true;
                return -1;
            }
            m_sent += got;
            if (std::size_t(got) < kBlockSize)
                m_atEnd = true;
            if (direct) {
                placed += std::size_t(got);
            } else {
                m_blockStart = 0;
                m_blockEnd = std::size_t(got);
                placed += handOver(buffer + placed, capacity - placed);
            }
            if (!report())
                return -1;
        }
        return std::int64_t(placed);
    }

    // Sets the progress text for what has been sent so far; false when the task
    // was stopped.
    bool report()
    {
        if (!m_progress)
            return true;
        // An empty file is all sent at once.
        const long percent = m_total > 0 ? long((m_sent * 200 + m_total) / (m_total * 2)) : 100;
        if (percent != m_textPercent) {
            char number[32];
            std::snprintf(number, sizeof number, "%ld", percent);
            m_text = "Sending '" + m_displayName + "' ...   " + number + "%";
            m_textPercent = percent;
        }
        if (!m_progress->SetProgress(m_text, m_percentages ? int(percent) : -1)) {
            m_stopped = true;
            return false;
        }
        return true;
    }

    bool readFailed() const { return m_readFailed; }
    bool stopped() const { return m_stopped; }

private:
    // Copies what is left of the last block into `buffer`.
    std::size_t handOver(char *buffer, std::size_t capacity)
    {
        const std::size_t n = std::min(capacity, m_blockEnd - m_blockStart);
        std::memcpy(buffer, m_block + m_blockStart, n);
        m_blockStart += n;
        return n;
    }

    QFile &m_file;
    std::int64_t m_total;
    const std::string &m_displayName;
    CPgTaskProgress *m_progress;
    bool m_percentages;
    std::int64_t m_sent = 0;
    bool m_atEnd = false;
    bool m_readFailed = false;
    bool m_stopped = false;
    long m_textPercent = -1;
    std::string m_text;
    char m_block[kBlockSize];
    std::size_t m_blockStart = 0;
    std::size_t m_blockEnd = 0;
};

} // namespace

CVelmHttpUpload::CVelmHttpUpload(CPgTaskProgress *progress)
    : m_progress(progress)
    , m_percentages(progress != nullptr)
{
}

bool CVelmHttpUpload::Exists(const std::string &remoteName)
{
    m_errorText.clear();
    const HttpResult reply = HttpExchange::perform(uploadHostRequest("designer/upload/exist.php?name=" +
                                                                     queryEscaped(remoteName)));
    if (!reply.ok)
        m_errorText = reply.error;
    return reply.ok && reply.status == 200 && reply.body == "<yes/>";
}

bool CVelmHttpUpload::digestOf(const std::string &localPath, std::string &digest)
{
    const QFileInfo file(QString::fromStdString(localPath));
    if (m_lastDigest.path == localPath && m_lastDigest.size == file.size() &&
        m_lastDigest.modified == file.lastModified() && file.exists()) {
        digest = m_lastDigest.md5;
        return true;
    }
    std::string hashError;
    if (!FileHash(localPath, digest, hashError))
        return false;
    m_lastDigest = {localPath, file.size(), file.lastModified(), digest};
    return true;
}

bool CVelmHttpUpload::Validate(const std::string &remoteName, const std::string &localPath)
{
    m_errorText.clear();
    std::string digest;
    if (!digestOf(localPath, digest))
        return false;
    const HttpResult reply = HttpExchange::perform(uploadHostRequest(
        "designer/upload/validate.php?hash=" + digest + "&name=" + queryEscaped(remoteName)));
    if (!reply.ok)
        m_errorText = reply.error;
    return reply.ok && reply.status == 200 && reply.body == "<ok/>";
}

bool CVelmHttpUpload::Upload(const std::string &remoteName, const std::string &localPath,
                             const std::string &displayName)
{
    m_errorText.clear();
    std::string digest;
    if (!digestOf(localPath, digest))
        return false;

    const auto fail = [this](const std::string &text) {
        m_errorText = text;
        if (m_progress)
            m_progress->AddError(m_errorText);
        return false;
    };

    // Opened for reading only: others may go on reading the file meanwhile.
    QFile file(QString::fromStdString(localPath));
    if (!file.open(QIODevice::ReadOnly))
        return fail("Error opening file " + localPath);
    const std::int64_t total = file.size();

    HttpRequest request =
        uploadHostRequest("designer/upload/uploada.php?hash=" + digest + "&name=" + queryEscaped(remoteName));
    // A large file may take longer than the time-out to send: only connecting is
    // limited.
    request.dataTimeouts = false;
    request.headers = {{"Connection", "Keep-Alive"}, {"Expect", "100-Continue"}};

    BlockReader reader(file, total, displayName, m_progress, m_percentages);
    if (total == 0 && !reader.report())
        return fail("Stopped");
    request.bodySource.length = total;
    request.bodySource.read = [&reader](char *buffer, std::size_t capacity) { return reader.read(buffer, capacity); };

    const HttpResult reply = HttpExchange::perform(request);
    if (reader.readFailed())
        return fail("Error reading file");
    if (!reply.ok)
        return fail(reply.error);
    if (std::string error = uploadReplyError(reply.body); !error.empty())
        return fail(error);
    return true;
}

} // namespace velm

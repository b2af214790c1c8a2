/*
 * Serves the upload host's three POST operations and the GET of stored uploads. Each operation
 * handler checks the Basic credentials first. It then passes the fault taken for that operation,
 * together with the real answer, to answerWithFault. The real answers resolve the query's "name"
 * through UploadFiles::locate and reply with small XML documents built by XmlWriter. An upload
 * streams its body into an IncomingFile in the temporary folder and compares the body's MD5 with
 * the query's "hash". Only then, under the store lock and the quota check, is the file renamed
 * into its place.
 */
#include "UploadHostRoutes.h"

#include "ActionFaults.h"
#include "Md5.h"
#include "OptionalBody.h"
#include "QueryString.h"
#include "UploadCredentials.h"
#include "UploadFiles.h"
#include "XmlWriter.h"

#include <httplib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <memory>
#include <system_error>

namespace devserver {

namespace {

constexpr const char *kXmlType = "text/xml; charset=utf-8";

// Status 401 with a Basic challenge, so that HTTP clients can send the request again with
// credentials.
void refuseCredentials(httplib::Response &res)
{
    res.status = 401;
    res.set_header("WWW-Authenticate", "Basic realm=\"quenlar-devserver upload\"");
    res.set_content("authorization required\n", "text/plain");
}

// The message goes through XmlWriter::attribute, which escapes it, so any text is allowed. For
// example, errorXml(5, "bad or missing hash") gives `<error code="5" message="bad or missing
// hash"/>`.
std::string errorXml(int code, const std::string &message)
{
    XmlWriter xml;
    xml.open("error").attribute("code", std::int64_t(code)).attribute("message", message).closeEmpty();
    return xml.take();
}

// Sets only the body and its type and leaves the status alone, so protocol refusals go out with
// the status the request would otherwise get.
void replyError(httplib::Response &res, int code, const std::string &message)
{
    res.set_content(errorXml(code, message), kXmlType);
}

// The reply of an operation failed on purpose: the host's storage failure.
std::string injectedFailure()
{
    return errorXml(UploadErrorCode::StorageFailure, "fault injected");
}

// The answer to a GET of one of the upload operations: 405, with an Allow header naming POST.
void refuseMethod(httplib::Response &res)
{
    res.status = 405;
    res.set_header("Allow", "POST");
    res.set_content("use POST\n", "text/plain");
}

// 32 hexadecimal digits, returned in lower case; empty text otherwise.
std::string normalisedMd5(const std::string *hash)
{
    // A null pointer (parameter absent) or any length other than 32 is refused before the
    // characters are looked at. "0123456789ABCDEF0123456789ABCDEF" comes back in lower case, while
    // a single non-hex character anywhere makes the whole result empty.
    if (!hash || hash->size() != 32)
        return {};
    std::string out;
    for (const char c : *hash) {
        // Casting to unsigned char keeps isxdigit and tolower defined for bytes above 0x7f.
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return {};
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// The query of an upload host request. Clients append the remote name to it as it is,
// without escaping, so a "+" in a name is a "+", not a blank.
QueryParams uploadQuery(const httplib::Request &req)
{
    return QueryParams::fromTarget(req.target, false);
}

// Only regular files count. A folder of that name, or a failed status query (its error kept in ec
// instead of thrown), reads as not stored.
bool isStoredFile(const std::filesystem::path &path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// Receives an upload body into a temporary file while computing its MD5.
class IncomingFile {
public:
    // mkstemp replaces the six X's in place and creates the file. On failure path_ stays empty, so
    // opened() reports false and the destructor has nothing to remove.
    explicit IncomingFile(const std::filesystem::path &folder)
    {
        std::string pattern = (folder / "upload-XXXXXX").string();
        fd_ = mkstemp(pattern.data());
        if (fd_ >= 0)
            path_ = pattern;
    }
    // Unless moveTo succeeded, the temporary file is removed. The error_code overload keeps the
    // destructor from throwing.
    ~IncomingFile()
    {
        if (fd_ >= 0)
            close(fd_);
        if (!path_.empty() && !kept_)
            std::filesystem::remove(path_, ignored_);
    }
    bool opened() const { return fd_ >= 0; }
    // The MD5 and byte count cover every received byte, even after a failed disk write. ok_
    // latches false at the first failed or zero-byte write. The loop resumes after partial writes
    // until all `size` bytes are written.
    bool write(const char *data, size_t size)
    {
        md5_.update(data, size);
        size_ += size;
        while (ok_ && size > 0) {
            const ssize_t written = ::write(fd_, data, size);
            if (written <= 0) {
                ok_ = false;
                break;
            }
            data += written;
            size -= static_cast<size_t>(written);
        }
        return true; // keep reading the body even after a failure, so the reply can be sent
    }
    // Sets fd_ to -1 so that the destructor does not close the descriptor again. Returns true only
    // when every write and the close succeeded. Call it only on an opened file, and before moveTo.
    bool finish()
    {
        const bool closed = ::close(fd_) == 0;
        fd_ = -1;
        return ok_ && closed;
    }
    std::string digest() { return md5_.hexDigest(); }
    std::uintmax_t size() const { return size_; }
    // Creates any missing parent folders, then renames. If either step fails, kept_ stays false so
    // the destructor deletes the temporary file, and `error` carries the system's message.
    bool moveTo(const std::filesystem::path &target, std::string &error)
    {
        std::error_code ec;
        std::filesystem::create_directories(target.parent_path(), ec);
        if (!ec)
            std::filesystem::rename(path_, target, ec);
        if (ec) {
            error = ec.message();
            return false;
        }
        kept_ = true;
        return true;
    }

private:
    int fd_ = -1;
    std::filesystem::path path_;
    Md5 md5_;
    std::uintmax_t size_ = 0;
    // Cleared by the first failed write and reported by finish.
    bool ok_ = true;
    // Set once the file has been renamed into place; from then on the destructor leaves it.
    bool kept_ = false;
    std::error_code ignored_;
};

// The extension is compared in lower case: "MAP.JPG" gives image/jpeg. For "x.tar.gz" only ".gz"
// is looked at, so that file is served as application/octet-stream.
const char *contentTypeFor(const std::filesystem::path &path)
{
    std::string ext = path.extension().string();
    for (char &c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".jpg" || ext == ".jpeg")
        return "image/jpeg";
    if (ext == ".png")
        return "image/png";
    if (ext == ".gif")
        return "image/gif";
    if (ext == ".bmp")
        return "image/bmp";
    if (ext == ".json")
        return "application/json";
    if (ext == ".xml")
        return "text/xml";
    if (ext == ".html" || ext == ".htm")
        return "text/html";
    if (ext == ".txt")
        return "text/plain";
    return "application/octet-stream";
}

void answerExist(const httplib::Request &req, httplib::Response &res, const UploadFiles &files)
{
    const QueryParams params = uploadQuery(req);
    const std::string *name = params.find("name");
    const auto path = name ? files.locate(*name) : std::nullopt;
    // A missing name, or one that locate refuses, is a BadName error rather than "<no/>".
    if (!path)
        return replyError(res, UploadErrorCode::BadName, "bad or missing file name");
    res.set_content(isStoredFile(*path) ? "<yes/>" : "<no/>", kXmlType);
}

void answerValidate(const httplib::Request &req, httplib::Response &res, const UploadFiles &files)
{
    const QueryParams params = uploadQuery(req);
    const std::string hash = normalisedMd5(params.find("hash"));
    // The hash is checked before the name, so a request that is bad in both is answered BadHash.
    if (hash.empty())
        return replyError(res, UploadErrorCode::BadHash, "bad or missing hash");
    const std::string *name = params.find("name");
    const auto path = name ? files.locate(*name) : std::nullopt;
    if (!path)
        return replyError(res, UploadErrorCode::BadName, "bad or missing file name");
    if (!isStoredFile(*path))
        return replyError(res, UploadErrorCode::FileNotFound, "file not found");
    // Hashes the whole stored file. A read failure is a StorageFailure, kept apart from a
    // mismatch.
    const auto stored = md5HexOfFile(path->string());
    if (!stored)
        return replyError(res, UploadErrorCode::StorageFailure, "cannot read file");
    if (*stored != hash)
        return replyError(res, UploadErrorCode::HashMismatch, "hash mismatch");
    res.set_content("<ok/>", kXmlType);
}

// Reads the body of an upload (`drain` reads and drops it) and stores it when its MD5
// is the query's "hash".
void storeUpload(const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader,
                 const std::function<void()> &drain, const UploadFiles &files)
{
    const QueryParams params = uploadQuery(req);
    const std::string hash = normalisedMd5(params.find("hash"));
    const std::string *name = params.find("name");
    const auto path = name ? files.locate(*name) : std::nullopt;
    // As in validate, a bad hash is reported ahead of a bad name. The body is drained before
    // either refusal.
    if (hash.empty() || !path) {
        drain();
        return hash.empty() ? replyError(res, UploadErrorCode::BadHash, "bad or missing hash")
                            : replyError(res, UploadErrorCode::BadName, "bad or missing file name");
    }

    IncomingFile incoming(files.temporary());
    if (!incoming.opened()) {
        drain();
        return replyError(res, UploadErrorCode::StorageFailure, "cannot create a temporary file");
    }
    // Without an announced body, reader is never called, so the file stays empty and its digest is
    // that of zero bytes.
    if (announcesBody(req))
        reader([&incoming](const char *data, size_t size) { return incoming.write(data, size); });
    // finish has to come before the digest check and the move. It closes the descriptor, and a
    // write failure during the body surfaces here as StorageFailure.
    if (!incoming.finish())
        return replyError(res, UploadErrorCode::StorageFailure, "cannot write the file");
    // This check runs before the store lock is taken, so a corrupted body never reaches the quota
    // check or the upload folder. The destructor deletes it.
    if (incoming.digest() != hash)
        return replyError(res, UploadErrorCode::UploadCorrupted, "MD5 of the received data differs");
    std::string error;
    // The value from lockStore lives until return, so the quota check and the rename both happen
    // while it is held. The size checked is the bytes received: a 2 MB body is checked as 2 MB for
    // the target path.
    const auto storing = files.lockStore();
    if (!files.withinQuota(*path, incoming.size()))
        return replyError(res, UploadErrorCode::QuotaExceeded, "storage quota exceeded");
    if (!incoming.moveTo(*path, error))
        return replyError(res, UploadErrorCode::StorageFailure, "cannot store the file: " + error);
    res.set_content("<ok/>", kXmlType);
}

} // namespace

void registerUploadHostRoutes(httplib::Server &server, const UploadFiles &files,
                              const UploadCredentials &credentials, ActionFaults &faults)
{
    // Requests refused for their credentials are answered so whatever the faults.
    postRoute(server, "/designer/upload/exist.php", [&](const httplib::Request &req, httplib::Response &res) {
        // The handlers keep references to files, credentials and faults, so these must outlive the
        // server's use of them. faults.take is reached only once the credentials are accepted.
        if (!credentials.accepts(req))
            return refuseCredentials(res);
        answerWithFault(faults.take(ActionFaults::Exist), res, injectedFailure(),
                        [&] { answerExist(req, res, files); });
    });

    postRoute(server, "/designer/upload/validate.php", [&](const httplib::Request &req, httplib::Response &res) {
        if (!credentials.accepts(req))
            return refuseCredentials(res);
        answerWithFault(faults.take(ActionFaults::Validate), res, injectedFailure(),
                        [&] { answerValidate(req, res, files); });
    });

    // This is httplib's content-receiving handler form, so the body is not read before the handler
    // runs. It reaches storeUpload through reader or is thrown away by drain.
    server.Post("/designer/upload/uploada.php", [&](const httplib::Request &req, httplib::Response &res,
                                                    const httplib::ContentReader &reader) {
        // Refusals still read the whole body, so that the client is not cut off while
        // sending and reliably sees the reply.
        const auto drain = [&] {
            if (announcesBody(req))
                reader([](const char *, size_t) { return true; });
        };
        if (!credentials.accepts(req)) {
            drain();
            return refuseCredentials(res);
        }
        // For faults other than Error and Drop, the body is left unread here, for storeUpload's
        // reader if answerWithFault runs it.
        const ActionFault fault = faults.take(ActionFaults::Upload);
        // An upload failed without being carried out is still read to its end, so that
        // the client fails on the reply, not while sending.
        if (fault == ActionFault::Error || fault == ActionFault::Drop)
            drain();
        answerWithFault(fault, res, injectedFailure(), [&] { storeUpload(req, res, reader, drain, files); });
    });

    // httplib tries handlers in registration order. GETs of the three operation paths therefore
    // get 405 instead of reaching the catch-all file route, as long as this function runs before
    // registerUploadedFileRoutes.
    const auto wrongMethod = [](const httplib::Request &, httplib::Response &res) { refuseMethod(res); };
    server.Get("/designer/upload/(exist|validate|uploada)\\.php", wrongMethod);
}

void registerUploadedFileRoutes(httplib::Server &server, const UploadFiles &files)
{
    // "/.+" matches every path except "/" itself. locate maps the decoded path to a file or
    // refuses it.
    server.Get("/.+", [&files](const httplib::Request &req, httplib::Response &res) {
        // req.path is already percent-decoded, so "%2e%2e" arrives as ".." and is refused.
        const auto path = files.locate(req.path);
        std::error_code ec;
        // On error file_size only sets ec. No path, an error and a non-regular file all give the
        // same 404.
        const auto size = path ? std::filesystem::file_size(*path, ec) : 0;
        if (!path || ec || !isStoredFile(*path)) {
            res.status = 404;
            res.set_content("not found\n", "text/plain");
            return;
        }
        // The stream is shared with the provider lambda, which runs after this handler has
        // returned. The shared_ptr keeps the stream open for the whole transfer.
        auto in = std::make_shared<std::ifstream>(*path, std::ios::binary);
        if (!*in) {
            res.status = 404;
            res.set_content("not found\n", "text/plain");
            return;
        }
        res.set_content_provider(static_cast<size_t>(size), contentTypeFor(*path),
                                 [in](size_t offset, size_t length, httplib::DataSink &sink) {
                                     char buffer[65536];
                                     in->seekg(static_cast<std::streamoff>(offset));
                                     in->read(buffer, static_cast<std::streamsize>(
                                                          std::min(length, sizeof buffer)));
                                     const auto got = in->gcount();
                                     if (got <= 0)
                                         return false;
                                     sink.write(buffer, static_cast<size_t>(got));
                                     return true;
                                 });
    });
}

} // namespace devserver

#pragma once
// The upload host. All three operations are POST requests with the upload Basic
// credentials (anything else: status 401) and answer status 200 with a small XML
// document:
//
//   /designer/upload/exist.php?name=N            -> <yes/> or <no/>
//   /designer/upload/validate.php?hash=H&name=N  -> <ok/> when the stored file's MD5 is H
//   /designer/upload/uploada.php?hash=H&name=N   -> <ok/> once the body, whose MD5 must
//                                                   be H, is stored as N
//
// Refusals are <error code="C" message="..."/> (see UploadErrorCode). Uploaded files
// are served back by registerUploadedFileRoutes at "/" + N without the leading "/".

namespace httplib {
class Server;
}

namespace devserver {

class ActionFaults;
class UploadCredentials;
class UploadFiles;

// Codes of the upload host's <error/> replies.
namespace UploadErrorCode {
inline constexpr int FileNotFound = 1;
inline constexpr int HashMismatch = 2;     // validate: stored file differs
inline constexpr int UploadCorrupted = 3;  // upload: body's MD5 differs from "hash"
inline constexpr int BadName = 4;
inline constexpr int BadHash = 5;
inline constexpr int StorageFailure = 6;
inline constexpr int QuotaExceeded = 7;    // upload: storing it would exceed --upload-quota-mb
} // namespace UploadErrorCode

// A request with the credentials gets the fault that `faults` holds for its operation
// ("exist", "validate", "upload"); an injected error is a storage failure (code 6).
void registerUploadHostRoutes(httplib::Server &server, const UploadFiles &files,
                              const UploadCredentials &credentials, ActionFaults &faults);

// GET of any other path: the uploaded file of that name. Register it last, since it
// matches every path.
void registerUploadedFileRoutes(httplib::Server &server, const UploadFiles &files);

} // namespace devserver

#pragma once
// The Basic credentials of the upload host (also asked for by the location lookup).
// They come from the devserver's options; the development default is a public,
// clearly named placeholder, never a real secret.

#include <string>

namespace httplib {
struct Request;
}

namespace devserver {

// "quenlar-dev:dev-upload-1" is 24 bytes, so its Base64 form has the 32 characters
// that the client's credential setting holds.
inline constexpr const char *kDevelopmentUploadUser = "quenlar-dev";
inline constexpr const char *kDevelopmentUploadPassword = "dev-upload-1";

class UploadCredentials {
public:
    UploadCredentials(const std::string &user, const std::string &password);

    // True when the request's "Authorization" header carries exactly these
    // credentials. The token comparison does not stop at the first differing byte.
    bool accepts(const httplib::Request &request) const;

    const std::string &user() const { return user_; }

private:
    std::string user_;
    std::string token_; // Base64 of "user:password"
};

std::string base64Encode(const std::string &bytes);

} // namespace devserver

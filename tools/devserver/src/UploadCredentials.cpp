/*
 * Checks the HTTP Basic credentials of a request against a token built once from the user and
 * password. The constructor stores the Base64 of "user:password", and accepts parses the
 * Authorization header and compares its token with that stored value.
 */
#include "UploadCredentials.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cctype>
#include <vector>

namespace devserver {

std::string base64Encode(const std::string &bytes)
{
    // EVP_EncodeBlock writes four characters for each started group of three bytes, plus a
    // terminating NUL, hence the extra byte; 24 bytes need 33. The returned length excludes the
    // NUL.
    std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
    const int length = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char *>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    return std::string(reinterpret_cast<const char *>(out.data()), static_cast<size_t>(length));
}

UploadCredentials::UploadCredentials(const std::string &user, const std::string &password)
    : user_(user)
    , token_(base64Encode(user + ":" + password))
{
}

bool UploadCredentials::accepts(const httplib::Request &request) const
{
    // A missing or repeated Authorization header is refused outright.
    if (request.get_header_value_count("Authorization") != 1)
        return false;
    const std::string header = request.get_header_value("Authorization");
    // The scheme name is case-insensitive; one or more blanks separate it from the token.
    constexpr std::string_view scheme = "basic";
    if (header.size() <= scheme.size())
        return false;
    for (size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(header[i])) != scheme[i])
            return false;
    // The scheme must be followed by at least one blank; "Basic  abc  " yields the token "abc"
    // once leading and trailing blanks are skipped.
    size_t start = scheme.size();
    if (header[start] != ' ')
        return false;
    while (start < header.size() && header[start] == ' ')
        ++start;
    size_t end = header.size();
    while (end > start && header[end - 1] == ' ')
        --end;
    const std::string_view token(header.data() + start, end - start);
    // Tokens of different length return early; equal lengths are compared with CRYPTO_memcmp over
    // every byte.
    if (token.size() != token_.size())
        return false;
    return CRYPTO_memcmp(token.data(), token_.data(), token_.size()) == 0;
}

} // namespace devserver

#pragma once
// MD5 digests as the upload protocol uses them: 32 lower-case hexadecimal digits.
// Computed with OpenSSL's libcrypto, which the HTTP library already depends on.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace devserver {

class Md5 {
public:
    Md5();
    ~Md5();
    Md5(const Md5 &) = delete;
    Md5 &operator=(const Md5 &) = delete;

    void update(const void *data, size_t size);
    // The digest of everything given so far; the object is finished afterwards.
    std::string hexDigest();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

std::string md5Hex(std::string_view data);
// The digest of a file's content, or nothing when it cannot be read.
std::optional<std::string> md5HexOfFile(const std::string &path);

// The SHA-256 of a file's content as 64 lower-case hexadecimal digits (the update
// descriptor announces it), or nothing when it cannot be read.
std::optional<std::string> sha256HexOfFile(const std::string &path);

// Lower-case hexadecimal text of raw bytes.
std::string toHex(const unsigned char *data, size_t size);

} // namespace devserver

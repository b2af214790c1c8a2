/*
 * Computes hexadecimal digests with libcrypto's EVP interface. An Md5 object holds one MD5 context
 * from construction on, is fed by update and is read once by hexDigest. The file functions read in
 * 64 KiB chunks, and every digest is turned into text by toHex.
 */
#include "Md5.h"

#include <openssl/evp.h>

#include <fstream>
#include <stdexcept>

namespace devserver {

// Keeps the OpenSSL context type out of the header, which only sees an incomplete Context behind a
// unique_ptr.
struct Md5::Context {
    EVP_MD_CTX *ctx = nullptr;
};

Md5::Md5()
    : context_(std::make_unique<Context>())
{
    // The digest is initialised here, so update may follow construction directly; an allocation
    // failure or a libcrypto without MD5 throws.
    context_->ctx = EVP_MD_CTX_new();
    if (!context_->ctx || EVP_DigestInit_ex(context_->ctx, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 is not available in libcrypto");
}

Md5::~Md5()
{
    EVP_MD_CTX_free(context_->ctx);
}

void Md5::update(const void *data, size_t size)
{
    EVP_DigestUpdate(context_->ctx, data, size);
}

std::string Md5::hexDigest()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context_->ctx, digest, &size);
    return toHex(digest, size);
}

std::string md5Hex(std::string_view data)
{
    Md5 md5;
    md5.update(data.data(), data.size());
    return md5.hexDigest();
}

std::optional<std::string> sha256HexOfFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    char buffer[65536];
    // The last read stops short and sets the fail state, but gcount still reports its bytes, so
    // the tail is hashed before the loop ends; an empty file gives the digest of zero bytes.
    while (in) {
        in.read(buffer, sizeof buffer);
        EVP_DigestUpdate(ctx.get(), buffer, static_cast<size_t>(in.gcount()));
    }
    // The end-of-file state that ends every loop is not bad; only a real read error yields
    // nothing.
    if (in.bad())
        return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &size);
    return toHex(digest, size);
}

std::optional<std::string> md5HexOfFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    Md5 md5;
    char buffer[65536];
    while (in) {
        in.read(buffer, sizeof buffer);
        md5.update(buffer, static_cast<size_t>(in.gcount()));
    }
    if (in.bad())
        return std::nullopt;
    return md5.hexDigest();
}

// Each byte gives two digits, high half first: 0x3f gives "3f".
std::string toHex(const unsigned char *data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0x0f];
    }
    return out;
}

} // namespace devserver

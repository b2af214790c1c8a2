/*
 * Makes and checks the stored password hashes: hashPassword draws a random salt, runs PBKDF2
 * through derive and joins the iteration count, hex salt and hex key, while verifyPassword splits
 * that text again, refuses any field out of shape, derives with the stored salt and count and
 * compares the keys in constant time. burnPasswordWork runs the same derivation with a zero salt
 * and the default count, so a login for an unknown address costs about as much time as a real
 * check.
 */
#include "PasswordHash.h"

#include "Md5.h"
#include "NumberText.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <vector>

namespace devserver {

namespace {

constexpr size_t kSaltBytes = 16;
constexpr size_t kKeyBytes = 32;
// Upper bound on the iteration count read back from a stored entry, so a stored text cannot ask
// for unbounded work at login.
constexpr int kMaxIterations = 10000000;

bool derive(const std::string &password, const std::vector<unsigned char> &salt, int iterations,
            unsigned char *key)
{
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                             static_cast<int>(salt.size()), iterations, EVP_sha256(),
                             static_cast<int>(kKeyBytes), key)
        == 1;
}

// Decodes pairs of lowercase hex digits into bytes, so "0aff" becomes {0x0a, 0xff}; an odd length
// or any other character, uppercase digits included, gives false.
bool fromHex(const std::string &hex, std::vector<unsigned char> &out)
{
    if (hex.size() % 2 != 0)
        return false;
    out.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        int value = 0;
        for (size_t j = 0; j < 2; ++j) {
            const char c = hex[i + j];
            int digit = -1;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            if (digit < 0)
                return false;
            value = value * 16 + digit;
        }
        out.push_back(static_cast<unsigned char>(value));
    }
    return true;
}

} // namespace

std::string hashPassword(const std::string &password, int iterations)
{
    std::vector<unsigned char> salt(kSaltBytes);
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
        return {};
    unsigned char key[kKeyBytes];
    if (!derive(password, salt, iterations, key))
        return {};
    return "pbkdf2-sha256$" + std::to_string(iterations) + "$" + toHex(salt.data(), salt.size())
        + "$" + toHex(key, kKeyBytes);
}

bool verifyPassword(const std::string &password, const std::string &stored)
{
    // Split "pbkdf2-sha256$iterations$salt$key".
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        // On the last field find gives npos, and substr(start, npos - start) takes the rest. So
        // "a$b$c$d" yields four parts, and a trailing "$" adds an empty fifth part, which the
        // count check below refuses.
        const size_t dollar = stored.find('$', start);
        parts.push_back(stored.substr(start, dollar - start));
        if (dollar == std::string::npos)
            break;
        start = dollar + 1;
    }
    if (parts.size() != 4 || parts[0] != "pbkdf2-sha256")
        return false;
    const auto iterations = parseInt32(parts[1]);
    std::vector<unsigned char> salt, expected;
    if (!iterations || *iterations < 1 || *iterations > kMaxIterations || !fromHex(parts[2], salt)
        || !fromHex(parts[3], expected) || expected.size() != kKeyBytes)
        return false;
    unsigned char key[kKeyBytes];
    if (!derive(password, salt, *iterations, key))
        return false;
    // CRYPTO_memcmp looks at all 32 bytes whatever the first difference, which keeps the promise
    // of constant time made in the header.
    return CRYPTO_memcmp(key, expected.data(), kKeyBytes) == 0;
}

void burnPasswordWork(const std::string &password)
{
    const std::vector<unsigned char> salt(kSaltBytes, 0);
    unsigned char key[kKeyBytes];
    derive(password, salt, kPasswordIterations, key);
}

} // namespace devserver

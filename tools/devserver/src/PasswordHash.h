#pragma once
// Salted password hashes for the devserver's users: PBKDF2-HMAC-SHA256 from OpenSSL's
// libcrypto, 16 random salt bytes, a 32-byte key. The stored text carries the
// parameters so that they can change without invalidating older entries:
//
//     pbkdf2-sha256$<iterations>$<salt hex>$<key hex>

#include <string>

namespace devserver {

inline constexpr int kPasswordIterations = 600000;

// A new stored hash of `password` with a fresh salt; empty text if libcrypto fails.
std::string hashPassword(const std::string &password, int iterations = kPasswordIterations);

// True when `password` matches `stored`. The comparison takes the same time whatever
// the position of the first differing byte.
bool verifyPassword(const std::string &password, const std::string &stored);

// Spends the same work as a real verification; used for unknown e-mail addresses so
// that the reply time does not tell which addresses exist.
void burnPasswordWork(const std::string &password);

} // namespace devserver

/*
 * Adds a user or sets a new password for an existing one. The address is normalised and checked,
 * and a new password is read and hashed, before the data folder is opened and the record is
 * written under the store lock. Exit status 2 means a bad address; 1 means any other failure.
 */
#include "Commands.h"

#include "DataFolder.h"
#include "DataStore.h"
#include "PasswordHash.h"
#include "PasswordPrompt.h"
#include "UserStore.h"

#include <cstdio>

namespace devserver {

namespace {

// Rejects an address that has no text before or after its first "@", is longer than 254
// characters, or contains spaces, control characters or DEL; "a@b" passes.
bool plausibleEmail(const std::string &email)
{
    const size_t at = email.find('@');
    if (at == std::string::npos || at == 0 || at + 1 >= email.size() || email.size() > 254)
        return false;
    for (const char c : email)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return false;
    return true;
}

} // namespace

int runAddUser(const std::string &dataDir, const std::string &email)
{
    const std::string key = UserStore::normalisedEmail(email);
    if (!plausibleEmail(key)) {
        std::fprintf(stderr, "quenlar-devserver: \"%s\" is not an e-mail address\n", email.c_str());
        return 2;
    }
    std::string error;
    const auto password = readNewPassword(error);
    if (!password) {
        std::fprintf(stderr, "quenlar-devserver: %s\n", error.c_str());
        return 1;
    }
    // An empty result is treated as a hashing failure.
    const std::string hash = hashPassword(*password);
    if (hash.empty()) {
        std::fprintf(stderr, "quenlar-devserver: cannot hash the password\n");
        return 1;
    }

    DataFolder folder(dataDir);
    DataStore store;
    if (!folder.prepare(error) || !store.open(folder.database().string(), error)) {
        std::fprintf(stderr, "quenlar-devserver: %s\n", error.c_str());
        return 1;
    }
    try {
        std::lock_guard lock(store.mutex);
        const std::int64_t id = UserStore(store.db).addOrUpdate(key, hash);
        std::printf("user %s has id %lld\n", key.c_str(), static_cast<long long>(id));
    } catch (const SqlError &e) {
        std::fprintf(stderr, "quenlar-devserver: %s\n", e.what());
        return 1;
    }
    return 0;
}

} // namespace devserver

#pragma once
// The devserver's users: an e-mail address (kept in lower case, compared ignoring
// case) and a salted password hash. User IDs start at 100, well away from 0 and 2,
// which the client uses for "nobody logged in". Callers hold the DataStore lock.

#include <cstdint>
#include <optional>
#include <string>

namespace devserver {

class Database;

struct StoredUser {
    std::int64_t id = 0;
    std::string passwordHash;
};

class UserStore {
public:
    explicit UserStore(Database &db);

    // Adds the user, or replaces the password of an existing one (keeping its ID).
    // Returns the user's ID.
    std::int64_t addOrUpdate(const std::string &email, const std::string &passwordHash);
    std::optional<StoredUser> findByEmail(const std::string &email);
    bool exists(std::int64_t id);

    // Lower case and without surrounding blanks: the form addresses are stored in.
    static std::string normalisedEmail(const std::string &email);

private:
    Database &db_;
};

} // namespace devserver

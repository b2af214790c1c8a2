#include "UserStore.h"

#include "ServerClock.h"
#include "Sqlite.h"

#include <cctype>

namespace devserver {

UserStore::UserStore(Database &db)
    : db_(db)
{
}

// Trims with isspace and lowercases byte by byte; an address made only of blanks becomes empty.
std::string UserStore::normalisedEmail(const std::string &email)
{
    size_t start = 0;
    size_t end = email.size();
    while (start < end && std::isspace(static_cast<unsigned char>(email[start])))
        ++start;
    while (end > start && std::isspace(static_cast<unsigned char>(email[end - 1])))
        --end;
    std::string out = email.substr(start, end - start);
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::int64_t UserStore::addOrUpdate(const std::string &email, const std::string &passwordHash)
{
    const std::string key = normalisedEmail(email);
    Transaction transaction(db_);
    if (const auto existing = findByEmail(key)) {
        Statement s(db_, "UPDATE users SET password_hash = ?2 WHERE id = ?1");
        s.bind(1, existing->id).bind(2, std::string_view(passwordHash));
        s.run();
        transaction.commit();
        return existing->id;
    }
    // A new ID is one above the highest, but never below 100. An empty table or a highest ID of 57
    // gives 100; a highest of 140 gives 141.
    Statement highest(db_, "SELECT MAX(id) FROM users");
    highest.step();
    // MAX over an empty table is NULL, which is read here as 0.
    const std::int64_t top = highest.columnIsNull(0) ? 0 : highest.columnInt(0);
    const std::int64_t id = top < 100 ? 100 : top + 1;
    Statement s(db_, "INSERT INTO users (id, email, password_hash, created) VALUES (?1, ?2, ?3, ?4)");
    s.bind(1, id)
        .bind(2, std::string_view(key))
        .bind(3, std::string_view(passwordHash))
        .bind(4, ServerClock::wallMilliseconds());
    s.run();
    transaction.commit();
    return id;
}

std::optional<StoredUser> UserStore::findByEmail(const std::string &email)
{
    Statement s(db_, "SELECT id, password_hash FROM users WHERE email = ?1");
    // Normalising an already normalised address changes nothing, so callers may pass either form.
    s.bind(1, std::string_view(normalisedEmail(email)));
    if (!s.step())
        return std::nullopt;
    return StoredUser{s.columnInt(0), s.columnText(1)};
}

bool UserStore::exists(std::int64_t id)
{
    Statement s(db_, "SELECT 1 FROM users WHERE id = ?1");
    s.bind(1, id);
    return s.step();
}

} // namespace devserver

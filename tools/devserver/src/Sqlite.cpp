/*
 * Wraps one SQLite connection in Database, prepared statements in Statement and write transactions
 * in Transaction, turning failures into SqlError with SQLite's message. Statement and Transaction
 * keep a reference to their Database, so it must outlive them.
 */
#include "Sqlite.h"

namespace devserver {

Database::~Database()
{
    if (db_)
        sqlite3_close_v2(db_);
}

bool Database::open(const std::string &path, std::string &error)
{
    // FULLMUTEX opens the connection in serialized mode, so several server threads may share it.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    // SQLite usually returns a handle even when opening fails; lastError reads its message and the
    // destructor closes it.
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        error = "cannot open database " + path + ": " + lastError();
        return false;
    }
    // Another devserver command (add-user, seed) may write while the server runs.
    sqlite3_busy_timeout(db_, 5000);
    try {
        // WAL lets readers go on while another connection writes; foreign keys stay off on a
        // connection unless switched on like this.
        execute("PRAGMA journal_mode=WAL");
        execute("PRAGMA foreign_keys=ON");
    } catch (const SqlError &e) {
        error = e.what();
        return false;
    }
    return true;
}

void Database::execute(const char *sql)
{
    char *message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        throw SqlError(text);
    }
}

std::string Database::lastError() const
{
    return db_ ? sqlite3_errmsg(db_) : "no database";
}

Statement::Statement(Database &db, const char *sql)
    : db_(db)
{
    if (sqlite3_prepare_v2(db.handle(), sql, -1, &stmt_, nullptr) != SQLITE_OK)
        throw SqlError("cannot prepare statement: " + db.lastError());
}

Statement::~Statement()
{
    sqlite3_finalize(stmt_);
}

Statement &Statement::bind(int index, std::int64_t value)
{
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK)
        throw SqlError("bind failed: " + db_.lastError());
    return *this;
}

Statement &Statement::bind(int index, double value)
{
    if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK)
        throw SqlError("bind failed: " + db_.lastError());
    return *this;
}

Statement &Statement::bind(int index, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite copy the text, so the viewed string may end before the
    // statement runs.
    if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8)
        != SQLITE_OK)
        throw SqlError("bind failed: " + db_.lastError());
    return *this;
}

Statement &Statement::bindNull(int index)
{
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK)
        throw SqlError("bind failed: " + db_.lastError());
    return *this;
}

bool Statement::step()
{
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throw SqlError("statement failed: " + db_.lastError());
}

void Statement::run()
{
    while (step()) {
    }
}

void Statement::reset()
{
    sqlite3_reset(stmt_);
    // Clearing the bindings after reset keeps a reused statement from running with the previous
    // call's values.
    sqlite3_clear_bindings(stmt_);
}

std::int64_t Statement::columnInt(int column) const
{
    return sqlite3_column_int64(stmt_, column);
}

double Statement::columnDouble(int column) const
{
    return sqlite3_column_double(stmt_, column);
}

std::string Statement::columnText(int column) const
{
    // The text is fetched before its byte count, as SQLite requires for the count to match the
    // converted text; NULL gives an empty string, which columnIsNull tells apart.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, column));
    const int size = sqlite3_column_bytes(stmt_, column);
    return text ? std::string(text, static_cast<size_t>(size)) : std::string();
}

bool Statement::columnIsNull(int column) const
{
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

Transaction::Transaction(Database &db)
    : db_(db)
{
    // IMMEDIATE takes the write lock at once, so a busy database fails here, after the busy
    // timeout, rather than at the first write inside the transaction.
    db_.execute("BEGIN IMMEDIATE");
}

Transaction::~Transaction()
{
    // An uncommitted transaction is rolled back, including one whose COMMIT threw, because done_
    // is set only after COMMIT returns.
    if (!done_) {
        try {
            db_.execute("ROLLBACK");
        } catch (const SqlError &) {
            // Nothing more can be done; the connection reports it on the next use.
        }
    }
}

void Transaction::commit()
{
    db_.execute("COMMIT");
    done_ = true;
}

} // namespace devserver

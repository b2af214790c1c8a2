#pragma once
// A thin RAII layer over SQLite: one connection, prepared statements with positional
// binds. Every statement the devserver runs goes through Statement, so values always
// travel as bound parameters, never as SQL text.
//
// Errors are reported with SqlError; the store classes catch it and turn it into a
// failure value, so no exception leaves them.

#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace devserver {

class SqlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Database {
public:
    Database() = default;
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Opens (creating if needed) the database file. Returns false with a reason.
    bool open(const std::string &path, std::string &error);
    // Runs a fixed statement that takes no parameters (schema, pragmas, BEGIN/COMMIT).
    void execute(const char *sql);
    sqlite3 *handle() const { return db_; }
    std::string lastError() const;

private:
    sqlite3 *db_ = nullptr;
};

class Statement {
public:
    Statement(Database &db, const char *sql);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // Binds are 1-based, as in SQLite.
    Statement &bind(int index, std::int64_t value);
    Statement &bind(int index, double value);
    Statement &bind(int index, std::string_view text);
    Statement &bindNull(int index);

    // Advances to the next row: true while a row is available, false when done.
    bool step();
    // Runs a statement that returns no rows.
    void run();
    void reset();

    std::int64_t columnInt(int column) const;
    double columnDouble(int column) const;
    std::string columnText(int column) const;
    bool columnIsNull(int column) const;

private:
    Database &db_;
    sqlite3_stmt *stmt_ = nullptr;
};

// BEGIN IMMEDIATE on construction, ROLLBACK on destruction unless commit() was called.
class Transaction {
public:
    explicit Transaction(Database &db);
    ~Transaction();
    void commit();

private:
    Database &db_;
    bool done_ = false;
};

} // namespace devserver

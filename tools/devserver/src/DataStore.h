#pragma once
// The devserver's SQLite database and the lock that serialises every use of it.
//
// One connection is shared by all request threads; holding `mutex` while working on it
// also makes a read-check-write sequence (a revision check followed by the update)
// atomic with respect to other requests.

#include "Sqlite.h"

#include <mutex>
#include <string>

namespace devserver {

struct DataStore {
    Database db;
    std::mutex mutex;

    // Opens the database file and creates or upgrades the schema.
    bool open(const std::string &path, std::string &error);
};

} // namespace devserver

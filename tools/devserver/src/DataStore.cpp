/*
 * Opens the devserver's SQLite database and applies the schema. Every table and index is created
 * with IF NOT EXISTS, so opening an existing database keeps its data and adds only what is
 * missing. New maps default to state 'P', lp defaults to 1, and every other map column defaults to
 * empty text or zero except changed, which every insert into maps must supply. In places, place_id
 * and reference must each be unique.
 */
#include "DataStore.h"

namespace devserver {

namespace {

// Users, maps and the places of the places service. Map and user IDs come from the stores (users from 100, maps from
// 1000) so that one is never mistaken for the other. "changed" is the server stamp
// of the map's last change of any kind; the catalogue's "since" filter reads it.
const char *const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS users (
    id            INTEGER PRIMARY KEY,
    email         TEXT NOT NULL UNIQUE,
    password_hash TEXT NOT NULL,
    created       INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS maps (
    id        INTEGER PRIMARY KEY,
    name      TEXT NOT NULL DEFAULT '',
    descr     TEXT NOT NULL DEFAULT '',
    keywords  TEXT NOT NULL DEFAULT '',
    rating    TEXT NOT NULL DEFAULT '',
    price     TEXT NOT NULL DEFAULT '',
    url       TEXT NOT NULL DEFAULT '',
    origurl   TEXT NOT NULL DEFAULT '',
    thumburl  TEXT NOT NULL DEFAULT '',
    hashcode  TEXT NOT NULL DEFAULT '',
    uid       TEXT NOT NULL DEFAULT '',
    web       TEXT NOT NULL DEFAULT '',
    mph       TEXT NOT NULL DEFAULT '',
    tw        TEXT NOT NULL DEFAULT '',
    ski       TEXT NOT NULL DEFAULT '',
    rev       INTEGER NOT NULL DEFAULT 0,
    pointsrev INTEGER NOT NULL DEFAULT 0,
    ele       INTEGER NOT NULL DEFAULT 0,
    size      INTEGER NOT NULL DEFAULT 0,
    tzip      INTEGER NOT NULL DEFAULT 0,
    sizex     INTEGER NOT NULL DEFAULT 0,
    sizey     INTEGER NOT NULL DEFAULT 0,
    o         INTEGER NOT NULL DEFAULT 0,
    lat       REAL NOT NULL DEFAULT 0,
    lon       REAL NOT NULL DEFAULT 0,
    userid    INTEGER NOT NULL DEFAULT 0,
    mcid      INTEGER NOT NULL DEFAULT 0,
    mt        INTEGER NOT NULL DEFAULT 0,
    lp        INTEGER NOT NULL DEFAULT 1,
    src       INTEGER NOT NULL DEFAULT 0,
    tile      INTEGER NOT NULL DEFAULT 0,
    grid      INTEGER NOT NULL DEFAULT 0,
    state     TEXT NOT NULL DEFAULT 'P',
    changed   INTEGER NOT NULL,
    points    TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS maps_changed ON maps(changed, id);
CREATE INDEX IF NOT EXISTS maps_hashcode ON maps(hashcode);
CREATE TABLE IF NOT EXISTS places (
    id        INTEGER PRIMARY KEY,
    place_id  TEXT NOT NULL UNIQUE,
    reference TEXT NOT NULL UNIQUE,
    name      TEXT NOT NULL,
    lat       REAL NOT NULL,
    lon       REAL NOT NULL,
    vicinity  TEXT NOT NULL DEFAULT '',
    types     TEXT NOT NULL DEFAULT '',
    phone     TEXT NOT NULL DEFAULT '',
    website   TEXT NOT NULL DEFAULT '',
    country   TEXT NOT NULL DEFAULT '',
    rating    TEXT NOT NULL DEFAULT '',
    added     INTEGER NOT NULL DEFAULT 0
);
PRAGMA user_version = 1;
)sql";

} // namespace

// Works in two steps: open the file, then run kSchema. Either failure returns false with error
// set, so callers can print it and stop. A true result means the users, maps and places tables
// exist.
bool DataStore::open(const std::string &path, std::string &error)
{
    if (!db.open(path, error))
        return false;
    try {
        db.execute(kSchema);
    } catch (const SqlError &e) {
        // The SqlError message is prefixed so the report shows that the schema step failed, not
        // the open.
        error = std::string("cannot create the database schema: ") + e.what();
        return false;
    }
    return true;
}

} // namespace devserver

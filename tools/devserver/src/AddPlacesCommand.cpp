/*
 * Reads tab-separated place lines from standard input, checks each one, and inserts all of them
 * into the places table of the data folder's database in one transaction. Nothing is written
 * unless every line passes, because the first bad line ends the command with status 1 before the
 * store is touched.
 */
#include "Commands.h"

#include "DataFolder.h"
#include "DataStore.h"
#include "NumberText.h"
#include "PlaceStore.h"

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace devserver {

namespace {

// Splits on every tab and keeps empty fields, so "a\t\tb" gives three fields and a line without
// tabs gives one; the result is never empty, which makes f[0] below always valid.
std::vector<std::string> splitTabs(const std::string &line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    fields.push_back(line.substr(start));
    return fields;
}

} // namespace

int runAddPlaces(const std::string &dataDir)
{
    DataFolder folder(dataDir);
    DataStore store;
    std::string error;
    if (!folder.prepare(error) || !store.open(folder.database().string(), error)) {
        std::fprintf(stderr, "quenlar-devserver: %s\n", error.c_str());
        return 1;
    }
    std::vector<PlaceRecord> places;
    long lineNumber = 0;
    for (std::string line; std::getline(std::cin, line);) {
        ++lineNumber;
        // Drops a trailing carriage return so that files with CRLF line endings parse the same.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> f = splitTabs(line);
        const auto lat = f.size() > 2 ? parseFiniteDouble(f[1]) : std::nullopt;
        const auto lon = f.size() > 2 ? parseFiniteDouble(f[2]) : std::nullopt;
        if (f[0].empty() || !lat || !lon || *lat < -90 || *lat > 90 || *lon < -180 || *lon > 180) {
            std::fprintf(stderr, "quenlar-devserver: line %ld: need NAME, LAT and LON separated by tabs\n", lineNumber);
            return 1;
        }
        PlaceRecord p;
        p.name = f[0];
        p.lat = *lat;
        p.lon = *lon;
        // Optional columns past the end of the line read as empty text.
        const auto field = [&f](size_t i) { return i < f.size() ? f[i] : std::string(); };
        p.vicinity = field(3);
        p.types = field(4);
        // Commas in TYPES become spaces, so "cafe,bar" is stored as "cafe bar".
        for (char &c : p.types)
            if (c == ',')
                c = ' ';
        p.phone = field(5);
        p.website = field(6);
        p.country = field(7);
        p.rating = field(8);
        places.push_back(std::move(p));
    }
    try {
        // The store lock is held for the whole transaction, and commit is reached only if every
        // insert succeeds.
        std::lock_guard lock(store.mutex);
        Transaction transaction(store.db);
        PlaceStore placeStore(store.db);
        for (const PlaceRecord &p : places)
            placeStore.insert(p);
        transaction.commit();
    } catch (const SqlError &e) {
        std::fprintf(stderr, "quenlar-devserver: %s\n", e.what());
        return 1;
    }
    std::printf("%zu places added\n", places.size());
    return 0;
}

} // namespace devserver

#include "MapStore.h"

#include "Sqlite.h"

namespace devserver {

namespace {

// The columns in the order readRow and bindRow use them.
#define DEVSERVER_MAP_COLUMNS                                                                      \
    "id, name, descr, keywords, rating, price, url, origurl, thumburl, hashcode, uid, web, mph, "   \
    "tw, ski, rev, pointsrev, ele, size, tzip, sizex, sizey, o, lat, lon, userid, mcid, mt, lp, "   \
    "src, tile, grid, state, changed"

MapRecord readRow(const Statement &s)
{
    MapRecord m;
    int c = 0;
    m.id = s.columnInt(c++);
    m.name = s.columnText(c++);
    m.descr = s.columnText(c++);
    m.keywords = s.columnText(c++);
    m.rating = s.columnText(c++);
    m.price = s.columnText(c++);
    m.url = s.columnText(c++);
    m.origUrl = s.columnText(c++);
    m.thumbUrl = s.columnText(c++);
    m.hashCode = s.columnText(c++);
    m.upgradeId = s.columnText(c++);
    m.web = s.columnText(c++);
    m.phone = s.columnText(c++);
    m.twitter = s.columnText(c++);
    m.skiReport = s.columnText(c++);
    m.rev = s.columnInt(c++);
    m.pointsRev = s.columnInt(c++);
    m.elevationRev = s.columnInt(c++);
    m.size = s.columnInt(c++);
    m.tilesSize = s.columnInt(c++);
    m.width = s.columnInt(c++);
    m.height = s.columnInt(c++);
    m.orientation = s.columnInt(c++);
    m.lat = s.columnDouble(c++);
    m.lon = s.columnDouble(c++);
    m.userId = s.columnInt(c++);
    m.creatorId = s.columnInt(c++);
    m.category = s.columnInt(c++);
    m.pointsLock = s.columnInt(c++);
    m.tileSource = s.columnInt(c++);
    m.tileEdge = s.columnInt(c++);
    m.grid = s.columnInt(c++);
    const std::string state = s.columnText(c++);
    m.state = state.empty() ? 'A' : state.front();
    m.changed = s.columnInt(c++);
    return m;
}

// Binds parameters 1 to 34 in column order.
void bindRow(Statement &s, const MapRecord &m)
{
    int i = 1;
    s.bind(i++, m.id);
    s.bind(i++, std::string_view(m.name));
    s.bind(i++, std::string_view(m.descr));
    s.bind(i++, std::string_view(m.keywords));
    s.bind(i++, std::string_view(m.rating));
    s.bind(i++, std::string_view(m.price));
    s.bind(i++, std::string_view(m.url));
    s.bind(i++, std::string_view(m.origUrl));
    s.bind(i++, std::string_view(m.thumbUrl));
    s.bind(i++, std::string_view(m.hashCode));
    s.bind(i++, std::string_view(m.upgradeId));
    s.bind(i++, std::string_view(m.web));
    s.bind(i++, std::string_view(m.phone));
    s.bind(i++, std::string_view(m.twitter));
    s.bind(i++, std::string_view(m.skiReport));
    s.bind(i++, m.rev);
    s.bind(i++, m.pointsRev);
    s.bind(i++, m.elevationRev);
    s.bind(i++, m.size);
    s.bind(i++, m.tilesSize);
    s.bind(i++, m.width);
    s.bind(i++, m.height);
    s.bind(i++, m.orientation);
    s.bind(i++, m.lat);
    s.bind(i++, m.lon);
    s.bind(i++, m.userId);
    s.bind(i++, m.creatorId);
    s.bind(i++, m.category);
    s.bind(i++, m.pointsLock);
    s.bind(i++, m.tileSource);
    s.bind(i++, m.tileEdge);
    s.bind(i++, m.grid);
    s.bind(i++, std::string_view(&m.state, 1));
    s.bind(i++, m.changed);
}

} // namespace

MapStore::MapStore(Database &db)
    : db_(db)
{
}

std::optional<MapRecord> MapStore::find(std::int64_t id)
{
    Statement s(db_, "SELECT " DEVSERVER_MAP_COLUMNS " FROM maps WHERE id = ?1");
    s.bind(1, id);
    if (!s.step())
        return std::nullopt;
    return readRow(s);
}

std::vector<MapRecord> MapStore::findByHash(const std::string &hashCode)
{
    Statement s(db_, "SELECT " DEVSERVER_MAP_COLUMNS
                     " FROM maps WHERE hashcode = ?1 AND state <> 'D' ORDER BY id");
    s.bind(1, std::string_view(hashCode));
    std::vector<MapRecord> maps;
    while (s.step())
        maps.push_back(readRow(s));
    return maps;
}

std::vector<MapRecord> MapStore::changedSince(std::int64_t since, std::int64_t limit)
{
    Statement s(db_, "SELECT " DEVSERVER_MAP_COLUMNS
                     " FROM maps WHERE changed > ?1 ORDER BY changed, id LIMIT ?2");
    s.bind(1, since);
    s.bind(2, limit > 0 ? limit : std::int64_t(-1)); // SQLite: a negative limit is no limit
    std::vector<MapRecord> maps;
    while (s.step())
        maps.push_back(readRow(s));
    return maps;
}

void MapStore::insert(const MapRecord &map)
{
    Statement s(db_, "INSERT INTO maps (" DEVSERVER_MAP_COLUMNS ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
                     "?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, "
                     "?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, ?33, ?34)");
    bindRow(s, map);
    s.run();
}

void MapStore::update(const MapRecord &map)
{
    Statement s(db_, "UPDATE maps SET name = ?2, descr = ?3, keywords = ?4, rating = ?5, "
                     "price = ?6, url = ?7, origurl = ?8, thumburl = ?9, hashcode = ?10, uid = ?11, "
                     "web = ?12, mph = ?13, tw = ?14, ski = ?15, rev = ?16, pointsrev = ?17, "
                     "ele = ?18, size = ?19, tzip = ?20, sizex = ?21, sizey = ?22, o = ?23, "
                     "lat = ?24, lon = ?25, userid = ?26, mcid = ?27, mt = ?28, lp = ?29, "
                     "src = ?30, tile = ?31, grid = ?32, state = ?33, changed = ?34 WHERE id = ?1");
    bindRow(s, map);
    s.run();
}

std::int64_t MapStore::nextId()
{
    Statement s(db_, "SELECT MAX(id) FROM maps");
    s.step();
    const std::int64_t highest = s.columnIsNull(0) ? 0 : s.columnInt(0);
    return highest < 1000 ? 1000 : highest + 1;
}

std::int64_t MapStore::highestStamp()
{
    Statement s(db_, "SELECT MAX(MAX(changed), MAX(rev), MAX(pointsrev)) FROM maps");
    s.step();
    return s.columnIsNull(0) ? 0 : s.columnInt(0);
}

std::optional<std::string> MapStore::points(std::int64_t id)
{
    Statement s(db_, "SELECT points FROM maps WHERE id = ?1");
    s.bind(1, id);
    if (!s.step())
        return std::nullopt;
    return s.columnText(0);
}

void MapStore::setPoints(std::int64_t id, const std::string &pointsXml)
{
    Statement s(db_, "UPDATE maps SET points = ?2 WHERE id = ?1");
    s.bind(1, id);
    s.bind(2, std::string_view(pointsXml));
    s.run();
}

} // namespace devserver

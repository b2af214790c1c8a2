#pragma once
// The metadata of one map: what the server knows about it (ID, revisions, owner,
// state, picture addresses), what the user enters (name, description, keywords,
// contact data, category) and what the program measures (picture size, centre,
// picture hash). The same record, with the same XML attributes, lives in the map
// document, in the local catalogue cache, in publishing requests and in the
// server's replies.

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

class TiXmlElement;

namespace velm {

// Kind of map ("mt").
enum MapCategory : int {
    MapCategoryOther = 0,
    MapCategorySki = 1,
    MapCategoryCampus = 2,
    MapCategoryPark = 3,
    MapCategoryCity = 4,
};

// Publication state ("state", written as one letter).
enum MapState : int {
    MapStateActive = 0,
    MapStatePending = 1,
    MapStateDeleted = 2,
    MapStateHold = 3,
};

// Whether the tie points may still be changed on the server ("lp").
enum PointsLock : int {
    PointsLockUnlocked = 0,
    PointsLockOnHold = 1,
    PointsLockLocked = 2,
};

class MapInfo {
public:
    // Texts travel as UTF-8 in XML and are held as UTF-16 here.
    QString name;
    QString description;
    QString keywords;     // separated by commas and blanks
    QString rating;       // as the server gives it
    QString price;        // as the server gives it
    QString pictureUrl;
    QString origUrl;      // only overwritten by a non-empty value from a reply
    QString thumbnailUrl;
    QString hashCode;     // MD5 of the picture file, 32 lower-case hex digits
    QString id;           // server map ID; empty: never published
    QString localId;      // document file name, for a map without a server ID
    QString upgradeId;    // sent once with the next update, then cleared
    QString webPage;
    QString phone;
    QString twitter;
    QString skiReport;    // ski conditions page, only for category Ski

    // Server time stamps in milliseconds since 1970-01-01 UTC; 0: none yet.
    qint64 revision = 0;
    qint64 pointsRevision = 0;
    qint64 pointsStamp = 0;       // points revision last uploaded or received
    qint64 elevationRevision = 0; // 0: none, 1: made locally, else: published revision

    int width = 0;       // picture size in pixels
    int height = 0;
    int orientation = 0; // Exif orientation tag of the picture file, 0 when none
    int pictureSize = 0; // bytes of the picture file
    int tilesSize = 0;   // bytes of the tile archive, 0 when none
    int tileSize = 0;    // tile edge in pixels, 0 when the map has no tiles

    double latitude = 0;  // centre: mean of the enabled tie points
    double longitude = 0;

    QString userId;    // user who last updated the map
    QString creatorId; // user who created the map

    qint64 installDateTime = 0; // carried unchanged, never set here

    // Plain ints rather than the enums: files and replies may carry any value.
    int category = MapCategoryOther;
    int state = MapStateActive;
    int pointsLock = PointsLockOnHold;
    int tileSource = 0;         // online tile source of the picture, 0: user's picture
    int gridCellsPerDegree = 0; // calibration look-up grid, 0: none

    // Fills the record from the attributes of `e`. Texts and 64-bit values are
    // replaced (absent reads as empty or 0), except "origurl", "localid" and "uid",
    // which only a non-empty value replaces; an absent or unreadable 32-bit or
    // floating-point attribute leaves its field as it was.
    void readXml(const TiXmlElement &e);
    // Sets the attributes on `e`, which should be a fresh element: TinyXML keeps an
    // existing attribute in its place and attributes that are left out here are not
    // removed. `localForm` is for the document and the catalogue cache; false gives
    // the form sent to the server. Always succeeds.
    bool writeXml(TiXmlElement &e, bool localForm) const;

    // Copies every stored field except revision, pointsRevision and origUrl, which
    // belong to this record's own history with the server.
    void copyFrom(const MapInfo &other);

    QString categoryText() const;
    QString stateText() const;
    QString lockText() const;
    QString continentText() const;
    QString sizeText() const;

    // Search words of the record, built on first use and then kept. Reading XML and
    // copyFrom drop the kept list; code that changes name, description, keywords,
    // state, category, the centre or elevationRevision directly calls
    // invalidateKeywords() before filtering again. Not safe for concurrent first use.
    const QStringList &keywordList() const;
    void invalidateKeywords() { m_keywords.reset(); }

    // True when the name begins with `word`, or `word` equals the map, user or
    // creator ID, or one of the search words; case is ignored throughout.
    bool matchesFilter(const QString &word) const;

private:
    mutable std::optional<QStringList> m_keywords;
};

} // namespace velm

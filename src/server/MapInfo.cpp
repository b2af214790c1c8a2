#include "server/MapInfo.h"

#include "platform/NumberText.h"

#include <tinyxml.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>

namespace velm {

namespace {

// ---- reading -------------------------------------------------------------------

enum class NullText { IsEmpty, Kept };

// The raw UTF-8 value of attribute `name`; an absent attribute reads as empty. The
// server writes "null" for a missing value, so that exact text reads as empty too,
// unless the caller keeps it (a map may really be called "null").
std::string_view rawValue(const TiXmlElement &e, const char *name, NullText null = NullText::IsEmpty)
{
    const char *value = e.Attribute(name);
    if (!value)
        return {};
    const std::string_view text(value);
    if (null == NullText::IsEmpty && text == "null")
        return {};
    return text;
}

QString textValue(const TiXmlElement &e, const char *name, NullText null = NullText::IsEmpty)
{
    const std::string_view raw = rawValue(e, name, null);
    return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

// Fields the server does not always send keep what they had unless a value comes.
void assignIfNotEmpty(QString &field, const QString &value)
{
    if (!value.isEmpty())
        field = value;
}

// The number at the start of `text`: leading blanks, an optional sign, then decimal
// digits up to the first other character. No digits give 0; a value beyond the
// 64-bit range stops at the nearest limit.
qint64 parseLeadingInt64(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate towards the sign's own limit so that the most negative value fits.
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    qint64 value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        if (negative) {
            if (value < (kMin + digit) / 10)
                return kMin;
            value = value * 10 - digit;
        } else {
            if (value > (kMax - digit) / 10)
                return kMax;
            value = value * 10 + digit;
        }
    }
    return value;
}

// Revisions and time stamps: a negative value means "none".
qint64 readStamp(std::string_view text)
{
    const qint64 value = parseLeadingInt64(text);
    return value < 0 ? 0 : value;
}

// 32-bit and floating-point fields keep their value when the attribute is absent or
// does not begin with a number.
void readInt(const TiXmlElement &e, const char *name, int &field)
{
    if (const char *value = e.Attribute(name))
        if (const std::optional<int> number = parseIntPrefix(value))
            field = *number;
}

void readDouble(const TiXmlElement &e, const char *name, double &field)
{
    if (const char *value = e.Attribute(name))
        if (const std::optional<double> number = parseDoublePrefix(value))
            field = *number;
}

// Only the first character counts; anything unknown is an active map.
int stateFromText(std::string_view text)
{
    if (text.empty())
        return MapStateActive;
    switch (text.front()) {
    case 'D': return MapStateDeleted;
    case 'H': return MapStateHold;
    case 'P': return MapStatePending;
    default: return MapStateActive;
    }
}

// ---- writing -------------------------------------------------------------------

void setText(TiXmlElement &e, const char *name, const QString &value)
{
    e.SetAttribute(name, value.toUtf8().constData());
}

void setTextIfNotEmpty(TiXmlElement &e, const char *name, const QString &value)
{
    if (!value.isEmpty())
        setText(e, name, value);
}

// std::to_string writes plain decimal digits whatever the locale.
void setNumber(TiXmlElement &e, const char *name, qint64 value)
{
    e.SetAttribute(name, std::to_string(value).c_str());
}

void setCoordinate(TiXmlElement &e, const char *name, double value)
{
    e.SetAttribute(name, formatFixed(value, 6).c_str());
}

// Values the server does not know are sent as Hold, the most careful state.
const char *stateLetter(int state)
{
    switch (state) {
    case MapStateActive: return "A";
    case MapStatePending: return "P";
    case MapStateDeleted: return "D";
    default: return "H";
    }
}

// ---- display -------------------------------------------------------------------

struct ContinentBox {
    const char *text;
    double minLatitude, maxLatitude, minLongitude, maxLongitude;
};

// Tested in this order, so Europe wins where it overlaps Asia.
constexpr ContinentBox kContinents[] = {
    {"Europe", 36, 90, -15, 60},
    {"North America", 20, 90, -160, -50},
    {"South America", -58, 14, -90, -30},
    {"Australia", -50, -8, 110, 180},
    {"Asia", 0, 90, 58, 142},
};

// Comparisons with NaN are false, so a coordinate that is not a number fits no box.
bool holds(const ContinentBox &box, double latitude, double longitude)
{
    return latitude >= box.minLatitude && latitude <= box.maxLatitude
        && longitude >= box.minLongitude && longitude <= box.maxLongitude;
}

// Search words are separated by commas and blanks; empty pieces are no words.
void appendWords(QStringList &words, const QString &text)
{
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != u',' && text[i] != u' ')
            continue;
        if (i > start)
            words << text.mid(start, i - start);
        start = i + 1;
    }
}

bool equalsIgnoringCase(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

void MapInfo::readXml(const TiXmlElement &e)
{
    name = textValue(e, "name", NullText::Kept);
    description = textValue(e, "descr");
    keywords = textValue(e, "keywords");
    price = textValue(e, "price");
    pictureUrl = textValue(e, "url");
    userId = textValue(e, "userid");
    creatorId = textValue(e, "mcid");
    assignIfNotEmpty(origUrl, textValue(e, "origurl"));
    thumbnailUrl = textValue(e, "thumburl");
    hashCode = textValue(e, "hashcode");
    id = textValue(e, "id");
    if (id.isEmpty())
        id = textValue(e, "mapid"); // the name some replies use
    rating = textValue(e, "rating");
    webPage = textValue(e, "web");
    phone = textValue(e, "mph");
    twitter = textValue(e, "tw");
    skiReport = textValue(e, "ski");
    assignIfNotEmpty(localId, textValue(e, "localid"));
    assignIfNotEmpty(upgradeId, textValue(e, "uid"));

    pointsRevision = readStamp(rawValue(e, "pointsrev"));
    // A negative stamp stands for "the points revision itself".
    const qint64 stamp = parseLeadingInt64(rawValue(e, "pts"));
    pointsStamp = stamp < 0 ? pointsRevision : stamp;
    std::string_view rev = rawValue(e, "rev");
    if (rev.empty())
        rev = rawValue(e, "maprev"); // the name some replies use
    revision = readStamp(rev);
    elevationRevision = readStamp(rawValue(e, "ele"));
    installDateTime = readStamp(rawValue(e, "install_date_time"));

    readInt(e, "size", pictureSize);
    readInt(e, "tzip", tilesSize);
    readInt(e, "sizex", width);
    readInt(e, "sizey", height);
    readInt(e, "o", orientation);
    readDouble(e, "lat", latitude);
    readDouble(e, "lon", longitude);
    readInt(e, "mt", category);
    readInt(e, "lp", pointsLock);
    readInt(e, "src", tileSource);
    readInt(e, "tile", tileSize);
    readInt(e, "grid", gridCellsPerDegree);
    state = stateFromText(rawValue(e, "state"));

    invalidateKeywords();
}

bool MapInfo::writeXml(TiXmlElement &e, bool localForm) const
{
    setText(e, "name", name);
    setText(e, "id", id);
    setText(e, "descr", description);
    setText(e, "userid", userId);
    setText(e, "keywords", keywords);
    setText(e, "price", price);
    setText(e, "hashcode", hashCode);
    // The creator and the local identity mean nothing to the server.
    if (localForm) {
        setText(e, "mcid", creatorId);
        setTextIfNotEmpty(e, "localid", localId);
    }
    setTextIfNotEmpty(e, "uid", upgradeId);
    setText(e, "url", pictureUrl);
    setTextIfNotEmpty(e, "origurl", origUrl);
    setText(e, "thumburl", thumbnailUrl);
    setText(e, "rating", rating);
    setText(e, "web", webPage);
    setText(e, "mph", phone);
    // Requests always carry both, so that a value the user emptied reaches the
    // server too; local files leave them out when empty.
    if (localForm) {
        setTextIfNotEmpty(e, "tw", twitter);
        setTextIfNotEmpty(e, "ski", skiReport);
    } else {
        setText(e, "tw", twitter);
        setText(e, "ski", skiReport);
    }
    setNumber(e, "pointsrev", pointsRevision);
    setNumber(e, "pts", pointsStamp);
    setNumber(e, "rev", revision);
    if (elevationRevision != 0)
        setNumber(e, "ele", elevationRevision);
    setNumber(e, "size", pictureSize);
    if (tilesSize != 0)
        setNumber(e, "tzip", tilesSize);
    setNumber(e, "sizex", width);
    setNumber(e, "sizey", height);
    setNumber(e, "o", orientation);
    setCoordinate(e, "lat", latitude);
    setCoordinate(e, "lon", longitude);
    setNumber(e, "mt", category);
    setNumber(e, "lp", pointsLock);
    setNumber(e, "src", tileSource);
    setNumber(e, "tile", tileSize);
    setNumber(e, "grid", gridCellsPerDegree);
    e.SetAttribute("state", stateLetter(state));
    if (localForm && installDateTime != 0)
        setNumber(e, "install_date_time", installDateTime);
    return true;
}

void MapInfo::copyFrom(const MapInfo &other)
{
    // Take everything the other record stores, then put back this record's own
    // history with the server. The kept search words described the old fields.
    const qint64 ownRevision = revision;
    const qint64 ownPointsRevision = pointsRevision;
    const QString ownOrigUrl = origUrl;
    *this = other;
    revision = ownRevision;
    pointsRevision = ownPointsRevision;
    origUrl = ownOrigUrl;
    invalidateKeywords();
}

QString MapInfo::categoryText() const
{
    switch (category) {
    case MapCategoryOther: return QStringLiteral("Other");
    case MapCategorySki: return QStringLiteral("Ski");
    case MapCategoryCampus: return QStringLiteral("Campus");
    case MapCategoryPark: return QStringLiteral("Park");
    case MapCategoryCity: return QStringLiteral("City");
    default: return QStringLiteral("Undefined");
    }
}

QString MapInfo::stateText() const
{
    switch (state) {
    case MapStateActive: return QStringLiteral("Active");
    case MapStatePending: return QStringLiteral("Pending");
    case MapStateDeleted: return QStringLiteral("Deleted");
    case MapStateHold: return QStringLiteral("Hold");
    default: return QStringLiteral("??");
    }
}

QString MapInfo::lockText() const
{
    switch (pointsLock) {
    case PointsLockUnlocked: return QStringLiteral("unlocked");
    case PointsLockOnHold: return QStringLiteral("on hold");
    case PointsLockLocked: return QStringLiteral("locked");
    default: return QStringLiteral("??");
    }
}

QString MapInfo::continentText() const
{
    for (const ContinentBox &box : kContinents)
        if (holds(box, latitude, longitude))
            return QString::fromLatin1(box.text);
    return QStringLiteral("unknown continent");
}

QString MapInfo::sizeText() const
{
    constexpr double kMegabyte = 1048576.0;
    std::string text = formatFixed(pictureSize / kMegabyte, 2) + " MB (image)";
    if (tilesSize != 0)
        text += ", " + formatFixed(tilesSize / kMegabyte, 2) + " MB (tiles)";
    text += ", tile:" + std::to_string(tileSize);
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

const QStringList &MapInfo::keywordList() const
{
    if (!m_keywords) {
        QStringList words;
        for (const QString &text : {name, description, keywords, stateText(), categoryText(), continentText()})
            appendWords(words, text);
        if (elevationRevision != 0)
            words << QStringLiteral("elevation");
        m_keywords = std::move(words);
    }
    return *m_keywords;
}

bool MapInfo::matchesFilter(const QString &word) const
{
    if (name.startsWith(word, Qt::CaseInsensitive))
        return true;
    for (const QString *identity : {&id, &userId, &creatorId})
        if (equalsIgnoringCase(word, *identity))
            return true;
    for (const QString &keyword : keywordList())
        if (equalsIgnoringCase(word, keyword))
            return true;
    return false;
}

} // namespace velm

#include "model/ZipArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <vector>

namespace velm {

namespace {

// Record signatures and fixed sizes of the ZIP format.
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kMaxCommentSize = 0xFFFF;
constexpr std::size_t kEncryptionHeaderSize = 12;

// General purpose flags.
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
constexpr std::uint16_t kFlagStrongEncryption = 0x0040;
constexpr std::uint16_t kFlagUtf8 = 0x0800;

constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;

// Version 2.0 (deflate, traditional encryption); made on Unix, so that readers take
// the permission bits from the upper half of the external attributes.
constexpr std::uint16_t kVersionNeeded = 20;
constexpr std::uint16_t kVersionMadeBy = (3 << 8) | 20;
constexpr std::uint32_t kRegularFileMode = 0100000;
constexpr std::uint32_t kMemoryEntryMode = kRegularFileMode | 0644;

// The plain format's limits. The all-ones values announce ZIP64 records, so they are
// not used for real counts, sizes or offsets.
constexpr std::size_t kMaxEntries = 0xFFFE;
constexpr std::uint64_t kMaxSize = 0xFFFFFFFEu;
constexpr std::size_t kMaxNameSize = 0xFFFF;

// Bytes moved per read, write and codec step.
constexpr std::size_t kChunkSize = 64 * 1024;

std::uint16_t le16(const unsigned char *p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t le32(const unsigned char *p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void putLe16(std::string &out, std::uint32_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void putLe32(std::string &out, std::uint32_t v)
{
    putLe16(out, v & 0xFFFF);
    putLe16(out, v >> 16);
}

const unsigned char *bytes(const std::string &s, std::size_t at = 0)
{
    return reinterpret_cast<const unsigned char *>(s.data()) + at;
}

// MS-DOS time stamps: local time, date in the high word, two-second resolution,
// years 1980 to 2107. Times outside that range are clamped to it.
std::uint32_t toDosTime(const QDateTime &when)
{
    const QDateTime local = when.toLocalTime();
    const QDate date = local.date();
    const QTime time = local.time();
    if (!local.isValid() || date.year() < 1980)
        return (1u << 21) | (1u << 16); // 1980-01-01 00:00:00
    if (date.year() > 2107)
        return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
    return (static_cast<std::uint32_t>(date.year() - 1980) << 25) |
           (static_cast<std::uint32_t>(date.month()) << 21) |
           (static_cast<std::uint32_t>(date.day()) << 16) |
           (static_cast<std::uint32_t>(time.hour()) << 11) |
           (static_cast<std::uint32_t>(time.minute()) << 5) |
           static_cast<std::uint32_t>(time.second() / 2);
}

QDateTime fromDosTime(std::uint32_t dos)
{
    const QDate date(1980 + static_cast<int>(dos >> 25), (dos >> 21) & 0x0F, (dos >> 16) & 0x1F);
    const QTime time((dos >> 11) & 0x1F, (dos >> 5) & 0x3F, (dos & 0x1F) * 2);
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time);
}

// Unix permission bits of a file, from Qt's owner/group/other flags.
std::uint32_t unixMode(QFileDevice::Permissions p)
{
    const auto bits = static_cast<std::uint32_t>(p.toInt());
    return kRegularFileMode | (((bits >> 12) & 7) << 6) | (((bits >> 4) & 7) << 3) | (bits & 7);
}

// The traditional PKWARE stream cipher: three keys advanced by every plain byte,
// the keystream byte derived from the third key.
class TraditionalCipher {
public:
    explicit TraditionalCipher(std::string_view password)
    {
        for (char c : password)
            advance(static_cast<unsigned char>(c));
    }

    void encrypt(unsigned char *data, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i) {
            const unsigned char plain = data[i];
            data[i] = plain ^ keystreamByte();
            advance(plain);
        }
    }

    void decrypt(unsigned char *data, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i) {
            data[i] ^= keystreamByte();
            advance(data[i]);
        }
    }

private:
    static std::uint32_t crcStep(std::uint32_t crc, unsigned char b)
    {
        static const z_crc_t *const table = get_crc_table();
        return static_cast<std::uint32_t>(table[(crc ^ b) & 0xFF]) ^ (crc >> 8);
    }

    unsigned char keystreamByte() const
    {
        const std::uint32_t t = (m_keys[2] | 2) & 0xFFFF;
        return static_cast<unsigned char>((t * (t ^ 1)) >> 8);
    }

    void advance(unsigned char plain)
    {
        m_keys[0] = crcStep(m_keys[0], plain);
        m_keys[1] = (m_keys[1] + (m_keys[0] & 0xFF)) * 134775813u + 1;
        m_keys[2] = crcStep(m_keys[2], static_cast<unsigned char>(m_keys[1] >> 24));
    }

    std::array<std::uint32_t, 3> m_keys{0x12345678, 0x23456789, 0x34567890};
};

// Random bytes for encryption headers, from one generator seeded once per run.
void fillRandom(unsigned char *out, std::size_t size)
{
    static std::mutex mutex;
    static std::mt19937 engine{std::random_device{}()};
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<unsigned char>(engine() & 0xFF);
}

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

void dropLeadingSeparators(std::string_view &s)
{
    while (!s.empty() && isSeparator(s.front()))
        s.remove_prefix(1);
}

bool isAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// True when `name` is UTF-8 that decodes without replacement and has no NUL.
bool isCleanUtf8(const std::string &name)
{
    const QByteArray raw(name.data(), static_cast<qsizetype>(name.size()));
    return !name.empty() && name.find('\0') == std::string::npos &&
           QString::fromUtf8(raw).toUtf8() == raw;
}

QString toQString(const std::string &s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Receives the uncompressed bytes of an entry in order; false means it failed.
using ByteSink = std::function<bool(const char *data, std::size_t size)>;

// Checks and counts what an entry's data turns into, and passes it on.
class VerifyingOutput {
public:
    VerifyingOutput(const ByteSink &sink, std::uint64_t declaredSize)
        : m_sink(sink), m_declaredSize(declaredSize)
    {
    }

    // Stops at the declared size, so that a small entry cannot inflate to a huge one.
    ZipResult put(const unsigned char *data, std::size_t size)
    {
        if (size == 0)
            return ZipResult::Ok;
        if (size > m_declaredSize - m_total)
            return ZipResult::Corrupt;
        m_crc = crc32(m_crc, data, static_cast<uInt>(size));
        m_total += size;
        return m_sink(reinterpret_cast<const char *>(data), size) ? ZipResult::Ok
                                                                  : ZipResult::WriteError;
    }

    std::uint64_t total() const { return m_total; }
    std::uint32_t crc() const { return static_cast<std::uint32_t>(m_crc); }

private:
    const ByteSink &m_sink;
    std::uint64_t m_declaredSize;
    std::uint64_t m_total = 0;
    uLong m_crc = crc32(0, nullptr, 0);
};

// Reads an entry's stored bytes from the archive, decrypting them when needed.
class EntryInput {
public:
    EntryInput(QFile &file, std::uint64_t remaining, TraditionalCipher *cipher)
        : m_file(file), m_remaining(remaining), m_cipher(cipher)
    {
    }

    std::uint64_t remaining() const { return m_remaining; }

    // Reads the next piece of at most `capacity` bytes (the file is positioned).
    ZipResult read(unsigned char *buffer, std::size_t capacity, std::size_t &size)
    {
        size = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, m_remaining));
        const qint64 got = m_file.read(reinterpret_cast<char *>(buffer), static_cast<qint64>(size));
        if (got != static_cast<qint64>(size))
            return ZipResult::ReadError;
        if (m_cipher)
            m_cipher->decrypt(buffer, size);
        m_remaining -= size;
        return ZipResult::Ok;
    }

private:
    QFile &m_file;
    std::uint64_t m_remaining;
    TraditionalCipher *m_cipher;
};

ZipResult copyStored(EntryInput &in, VerifyingOutput &out)
{
    std::vector<unsigned char> buffer(kChunkSize);
    while (in.remaining() > 0) {
        std::size_t size = 0;
        if (ZipResult r = in.read(buffer.data(), buffer.size(), size); r != ZipResult::Ok)
            return r;
        if (ZipResult r = out.put(buffer.data(), size); r != ZipResult::Ok)
            return r;
    }
    return ZipResult::Ok;
}

// Ends a zlib stream however the function using it returns.
struct InflateGuard {
    z_stream &stream;
    ~InflateGuard() { inflateEnd(&stream); }
};

struct DeflateGuard {
    z_stream &stream;
    ~DeflateGuard() { deflateEnd(&stream); }
};

// Inflates a raw deflate stream. Every step either consumes input or produces
// output, the input is bounded by the stored size and the output by the declared
// size, so hostile data ends in an error rather than a loop.
ZipResult inflateAll(EntryInput &in, VerifyingOutput &out)
{
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return ZipResult::Flate;
    InflateGuard guard{z};
    std::vector<unsigned char> input(kChunkSize), output(kChunkSize);
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (z.avail_in == 0) {
            if (in.remaining() == 0)
                return ZipResult::Corrupt; // the data ends before the stream does
            std::size_t size = 0;
            if (ZipResult r = in.read(input.data(), input.size(), size); r != ZipResult::Ok)
                return r;
            z.next_in = input.data();
            z.avail_in = static_cast<uInt>(size);
        }
        z.next_out = output.data();
        z.avail_out = static_cast<uInt>(output.size());
        status = inflate(&z, Z_NO_FLUSH);
        if (status == Z_MEM_ERROR)
            return ZipResult::NoMemory;
        if (status != Z_OK && status != Z_STREAM_END)
            return ZipResult::Corrupt; // bad data, a preset dictionary, or no progress
        const std::size_t produced = output.size() - z.avail_out;
        if (ZipResult r = out.put(output.data(), produced); r != ZipResult::Ok)
            return r;
    }
    return ZipResult::Ok;
}

// Where the bytes of a new entry come from.
class EntrySource {
public:
    virtual ~EntrySource() = default;
    // Fills up to `capacity` bytes; 0 at the end, -1 on a read error.
    virtual qint64 read(char *buffer, std::size_t capacity) = 0;
};

class MemorySource : public EntrySource {
public:
    MemorySource(const void *data, std::size_t size)
        : m_data(static_cast<const char *>(data)), m_left(size)
    {
    }

    qint64 read(char *buffer, std::size_t capacity) override
    {
        const std::size_t n = std::min(capacity, m_left);
        if (n > 0)
            std::copy_n(m_data, n, buffer);
        m_data += n;
        m_left -= n;
        return static_cast<qint64>(n);
    }

private:
    const char *m_data;
    std::size_t m_left;
};

class FileSource : public EntrySource {
public:
    explicit FileSource(QFile &file) : m_file(file) {}

    qint64 read(char *buffer, std::size_t capacity) override
    {
        return m_file.read(buffer, static_cast<qint64>(capacity));
    }

private:
    QFile &m_file;
};

} // namespace

const char *zipResultText(ZipResult code)
{
    switch (code) {
    case ZipResult::Ok: return "Success";
    case ZipResult::DuplicateHandle: return "Culdn't duplicate handle";
    case ZipResult::NoFile: return "Couldn't create/open file";
    case ZipResult::NoMemory: return "Failed to allocate memory";
    case ZipResult::TooLarge: return "Entry larger than allowed";
    case ZipResult::WriteError: return "Error writing to file";
    case ZipResult::NotFound: return "File not found in the zipfile";
    case ZipResult::MoreData: return "Still more data to unzip";
    case ZipResult::Corrupt: return "Zipfile is corrupt or not a zipfile";
    case ZipResult::ReadError: return "Error reading file";
    case ZipResult::Password: return "Correct password required";
    case ZipResult::BadArguments: return "Caller: faulty arguments";
    case ZipResult::NotMemoryZip: return "Caller: can only get memory of a memory zipfile";
    case ZipResult::MemorySize: return "Caller: not enough space allocated for memory zipfile";
    case ZipResult::PreviousError: return "Caller: there was a previous error";
    case ZipResult::Ended: return "Caller: additions to the zip have already been ended";
    case ZipResult::MisSize: return "Zip-bug: the anticipated size turned out wrong";
    case ZipResult::PartialUnzip: return "Caller: the file had already been partially unzipped";
    case ZipResult::ModeMix: return "Caller: mixing creation and opening of zip";
    case ZipResult::NotInitialised: return "Zip-bug: internal initialisation not completed";
    case ZipResult::Seek: return "Zip-bug: trying to seek the unseekable";
    case ZipResult::NoChange: return "Zip-bug: tried to change mind, but not allowed";
    case ZipResult::Flate: return "Zip-bug: an internal error during flation";
    }
    return "unknown zip result code";
}

std::string safeEntryName(std::string_view name)
{
    std::string_view s = name;
    if (s.size() >= 2 && isAsciiLetter(s[0]) && s[1] == ':')
        s.remove_prefix(2);
    dropLeadingSeparators(s);
    std::size_t cut = 0;
    for (std::string_view step : {"\\..\\", "\\../", "/../", "/..\\"}) {
        const std::size_t at = s.rfind(step);
        if (at != std::string_view::npos)
            cut = std::max(cut, at + step.size());
    }
    s.remove_prefix(cut);
    // "a/..//b" would otherwise come out as the absolute "/b".
    dropLeadingSeparators(s);
    return std::string(s);
}

bool hasParentComponent(std::string_view name)
{
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !isSeparator(name[end]))
            ++end;
        if (name.substr(start, end - start) == "..")
            return true;
        start = end + 1;
    }
    return false;
}

bool isStoredEntryName(std::string_view name)
{
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    for (std::string_view ext : {".z", ".zip", ".zoo", ".arc", ".lzh", ".arj", ".gz", ".tgz"})
        if (lower.size() >= ext.size() && lower.compare(lower.size() - ext.size(), ext.size(), ext) == 0)
            return true;
    return false;
}

// ---------------------------------------------------------------------------------
// ZipHandle: public operations record their result; the other side's operations
// answer ModeMix.

ZipHandle::~ZipHandle() = default;

ZipResult ZipHandle::getEntry(int index, ZipEntryInfo &info)
{
    return record(doGetEntry(index, info));
}

ZipResult ZipHandle::extract(int index, void *buffer, std::size_t length)
{
    return record(doExtract(index, buffer, length));
}

ZipResult ZipHandle::extract(int index, std::string &out, std::uint64_t maxSize)
{
    return record(doExtract(index, out, maxSize));
}

ZipResult ZipHandle::extractToFile(int index, const std::string &targetPath)
{
    return record(doExtractToFile(index, targetPath));
}

ZipResult ZipHandle::extractToFolder(int index, const std::string &folder)
{
    return record(doExtractToFolder(index, folder));
}

ZipResult ZipHandle::add(const std::string &name, const void *data, std::size_t length)
{
    return record(doAdd(name, data, length));
}

ZipResult ZipHandle::add(const std::string &name, std::string_view data)
{
    return record(doAdd(name, data.data(), data.size()));
}

ZipResult ZipHandle::addFile(const std::string &name, const std::string &sourcePath)
{
    return record(doAddFile(name, sourcePath));
}

ZipResult ZipHandle::close()
{
    return record(doClose());
}

ZipResult ZipHandle::doGetEntry(int, ZipEntryInfo &) { return ZipResult::ModeMix; }
ZipResult ZipHandle::doExtract(int, void *, std::size_t) { return ZipResult::ModeMix; }
ZipResult ZipHandle::doExtract(int, std::string &, std::uint64_t) { return ZipResult::ModeMix; }
ZipResult ZipHandle::doExtractToFile(int, const std::string &) { return ZipResult::ModeMix; }
ZipResult ZipHandle::doExtractToFolder(int, const std::string &) { return ZipResult::ModeMix; }
ZipResult ZipHandle::doAdd(const std::string &, const void *, std::size_t) { return ZipResult::ModeMix; }
ZipResult ZipHandle::doAddFile(const std::string &, const std::string &) { return ZipResult::ModeMix; }

namespace {

// One entry as the central directory describes it: read from an archive, or kept
// for the directory while an archive is written.
struct CentralEntry {
    std::string name; // decoded and made safe when read
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t dosTime = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
    std::uint32_t localOffset = 0;
    std::uint32_t attributes = 0;
};

} // namespace

// ---------------------------------------------------------------------------------
// ZipReader

namespace {

// What the end-of-central-directory record says.
struct EndRecord {
    std::uint64_t position = 0;
    std::uint16_t entries = 0;
    std::uint32_t directorySize = 0;
    std::uint32_t directoryOffset = 0;
};

bool readAt(QFile &file, std::uint64_t offset, void *buffer, std::size_t size)
{
    return file.seek(static_cast<qint64>(offset)) &&
           file.read(static_cast<char *>(buffer), static_cast<qint64>(size)) == static_cast<qint64>(size);
}

// Finds the end record: the archive comment may itself contain the record's
// signature, so the search goes back from the end of the file through the largest
// possible comment and takes the last record whose comment length is exactly the
// number of bytes that follow it and which describes a plausible directory (one that
// fits before the record and starts with a directory record, or an empty one right
// before the record). Archives with stray bytes after their comment (appended by a
// download or a careless tool) are still read, as other zip readers do: when no
// record ends exactly at the end of the file, the last plausible one whose comment
// fits is taken.
std::optional<EndRecord> findEndRecord(QFile &file)
{
    const std::uint64_t fileSize = static_cast<std::uint64_t>(file.size());
    if (fileSize < kEndRecordSize)
        return std::nullopt;
    const std::size_t tailSize =
        static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kEndRecordSize + kMaxCommentSize));
    std::string tail(tailSize, '\0');
    const std::uint64_t tailStart = fileSize - tailSize;
    if (!readAt(file, tailStart, tail.data(), tailSize))
        return std::nullopt;
    for (const bool exact : {true, false}) {
        for (std::size_t pos = tailSize - kEndRecordSize + 1; pos-- > 0;) {
            const unsigned char *p = bytes(tail, pos);
            if (le32(p) != kEndSignature)
                continue;
            const std::size_t recordEnd = pos + kEndRecordSize + le16(p + 20);
            if (exact ? recordEnd != tailSize : recordEnd > tailSize)
                continue;
            EndRecord end;
            end.position = tailStart + pos;
            end.entries = le16(p + 10);
            end.directorySize = le32(p + 12);
            end.directoryOffset = le32(p + 16);
            const bool singleDisk = le16(p + 4) == 0 && le16(p + 6) == 0 && le16(p + 8) == end.entries;
            const bool plain = end.entries != 0xFFFF && end.directorySize != 0xFFFFFFFFu &&
                               end.directoryOffset != 0xFFFFFFFFu;
            const bool fits = std::uint64_t{end.directoryOffset} + end.directorySize <= end.position &&
                              std::uint64_t{end.entries} * kCentralHeaderSize <= end.directorySize;
            if (!singleDisk || !plain || !fits)
                continue;
            // An empty directory has no record to check: it must end where the end record
            // starts, as it does in every empty archive.
            if (end.entries == 0 && std::uint64_t{end.directoryOffset} + end.directorySize != end.position)
                continue;
            if (end.entries > 0) {
                unsigned char signature[4];
                if (!readAt(file, end.directoryOffset, signature, sizeof signature) ||
                    le32(signature) != kCentralSignature)
                    continue;
            }
            return end;
        }
    }
    return std::nullopt;
}

// Parses the central directory; nullopt when any record does not fit or lacks its
// signature.
std::optional<std::vector<CentralEntry>> parseDirectory(const std::string &dir, std::size_t count)
{
    std::vector<CentralEntry> entries;
    entries.reserve(count);
    std::size_t pos = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (dir.size() - pos < kCentralHeaderSize)
            return std::nullopt;
        const unsigned char *p = bytes(dir, pos);
        if (le32(p) != kCentralSignature)
            return std::nullopt;
        const std::size_t nameSize = le16(p + 28);
        const std::size_t recordSize = kCentralHeaderSize + nameSize + le16(p + 30) + le16(p + 32);
        if (dir.size() - pos < recordSize)
            return std::nullopt;
        CentralEntry e;
        e.flags = le16(p + 8);
        e.method = le16(p + 10);
        e.dosTime = le32(p + 12);
        e.crc = le32(p + 16);
        e.compressedSize = le32(p + 20);
        e.uncompressedSize = le32(p + 24);
        e.attributes = le32(p + 38);
        e.localOffset = le32(p + 42);
        const QString decoded = QString::fromUtf8(dir.data() + pos + kCentralHeaderSize,
                                                  static_cast<qsizetype>(nameSize));
        e.name = safeEntryName(decoded.toStdString());
        entries.push_back(std::move(e));
        pos += recordSize;
    }
    return entries;
}

} // namespace

struct ZipReader::Impl {
    QFile file;
    std::string password;
    std::vector<CentralEntry> entries;
    std::uint64_t dataEnd = 0; // entry data lies before the central directory

    ZipResult load();
    ZipResult entryAt(int index, const CentralEntry *&entry) const;
    ZipResult dataStart(const CentralEntry &e, std::uint64_t &start);
    ZipResult extract(const CentralEntry &e, const ByteSink &sink);
    ZipResult extractToPath(const CentralEntry &e, const QString &target);
};

ZipResult ZipReader::Impl::load()
{
    const std::optional<EndRecord> end = findEndRecord(file);
    if (!end)
        return ZipResult::NoFile;
    std::string dir(end->directorySize, '\0');
    if (!readAt(file, end->directoryOffset, dir.data(), dir.size()))
        return ZipResult::NoFile;
    std::optional<std::vector<CentralEntry>> parsed = parseDirectory(dir, end->entries);
    if (!parsed)
        return ZipResult::NoFile;
    entries = std::move(*parsed);
    dataEnd = end->directoryOffset;
    return ZipResult::Ok;
}

ZipResult ZipReader::Impl::entryAt(int index, const CentralEntry *&entry) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= entries.size())
        return ZipResult::BadArguments;
    entry = &entries[static_cast<std::size_t>(index)];
    return ZipResult::Ok;
}

// Reads the local header and returns where the entry's stored bytes begin. The
// sizes come from the central directory; the local header only adds the length of
// its name and extra field.
ZipResult ZipReader::Impl::dataStart(const CentralEntry &e, std::uint64_t &start)
{
    unsigned char header[kLocalHeaderSize];
    if (std::uint64_t{e.localOffset} + kLocalHeaderSize > dataEnd)
        return ZipResult::Corrupt;
    if (!readAt(file, e.localOffset, header, sizeof header))
        return ZipResult::ReadError;
    if (le32(header) != kLocalSignature)
        return ZipResult::Corrupt;
    start = std::uint64_t{e.localOffset} + kLocalHeaderSize + le16(header + 26) + le16(header + 28);
    if (start + e.compressedSize > dataEnd)
        return ZipResult::Corrupt;
    return file.seek(static_cast<qint64>(start)) ? ZipResult::Ok : ZipResult::ReadError;
}

ZipResult ZipReader::Impl::extract(const CentralEntry &e, const ByteSink &sink)
{
    if (e.method != kMethodStored && e.method != kMethodDeflated)
        return ZipResult::Corrupt;
    const bool encrypted = (e.flags & kFlagEncrypted) != 0;
    if (encrypted && (e.flags & kFlagStrongEncryption))
        return ZipResult::Corrupt;
    if (encrypted && password.empty())
        return ZipResult::Password;
    std::uint64_t start = 0;
    if (ZipResult r = dataStart(e, start); r != ZipResult::Ok)
        return r;

    std::uint64_t stored = e.compressedSize;
    std::optional<TraditionalCipher> cipher;
    if (encrypted) {
        if (stored < kEncryptionHeaderSize)
            return ZipResult::Corrupt;
        unsigned char header[kEncryptionHeaderSize];
        if (file.read(reinterpret_cast<char *>(header), sizeof header) != sizeof header)
            return ZipResult::ReadError;
        cipher.emplace(password);
        cipher->decrypt(header, sizeof header);
        // The last header byte repeats the CRC's high byte, or for entries written
        // with a data descriptor the high byte of the modification time.
        const unsigned char check = header[kEncryptionHeaderSize - 1];
        const bool matches = check == (e.crc >> 24) ||
                             ((e.flags & kFlagDataDescriptor) && check == ((e.dosTime >> 8) & 0xFF));
        if (!matches)
            return ZipResult::Password;
        stored -= kEncryptionHeaderSize;
    }

    EntryInput input(file, stored, cipher ? &*cipher : nullptr);
    VerifyingOutput output(sink, e.uncompressedSize);
    ZipResult r = e.method == kMethodStored ? copyStored(input, output) : inflateAll(input, output);
    if (r == ZipResult::Ok && (output.total() != e.uncompressedSize || output.crc() != e.crc))
        r = ZipResult::Corrupt;
    // A wrong password passes the one-byte check once in 256 tries and then yields
    // garbage; for an encrypted entry that is the likelier cause of bad data.
    if (encrypted && r == ZipResult::Corrupt)
        r = ZipResult::Password;
    return r;
}

// Extracts into a temporary file next to `target`, which takes its place only when
// the entry was extracted and verified completely.
ZipResult ZipReader::Impl::extractToPath(const CentralEntry &e, const QString &target)
{
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return ZipResult::NoFile;
    const ByteSink sink = [&out](const char *data, std::size_t size) {
        return out.write(data, static_cast<qint64>(size)) == static_cast<qint64>(size);
    };
    const ZipResult r = extract(e, sink);
    if (r != ZipResult::Ok) {
        out.cancelWriting();
        return r;
    }
    return out.commit() ? ZipResult::Ok : ZipResult::WriteError;
}

ZipReader::ZipReader() = default;
ZipReader::~ZipReader() = default;

ZipResult ZipReader::open(const std::string &path, const std::string &password)
{
    if (m)
        return record(ZipResult::NoChange);
    auto impl = std::make_unique<Impl>();
    impl->file.setFileName(toQString(path));
    impl->password = password;
    if (!impl->file.open(QIODevice::ReadOnly))
        return record(ZipResult::NoFile);
    ZipResult r = ZipResult::Ok;
    try {
        r = impl->load();
    } catch (const std::bad_alloc &) {
        r = ZipResult::NoMemory;
    }
    if (r == ZipResult::Ok)
        m = std::move(impl);
    return record(r);
}

bool ZipReader::isOpen() const
{
    return m != nullptr;
}

int ZipReader::count() const
{
    return m ? static_cast<int>(m->entries.size()) : 0;
}

ZipResult ZipReader::doGetEntry(int index, ZipEntryInfo &info)
{
    if (!m)
        return ZipResult::BadArguments;
    if (index == -1) {
        info = ZipEntryInfo{};
        info.index = count();
        return ZipResult::Ok;
    }
    const CentralEntry *e = nullptr;
    if (ZipResult r = m->entryAt(index, e); r != ZipResult::Ok)
        return r;
    info.index = index;
    info.name = e->name;
    info.attributes = e->attributes;
    info.dosTime = e->dosTime;
    info.modified = fromDosTime(e->dosTime);
    info.compressedSize = e->compressedSize;
    info.uncompressedSize = e->uncompressedSize;
    return ZipResult::Ok;
}

ZipResult ZipReader::doExtract(int index, void *buffer, std::size_t length)
{
    const CentralEntry *e = nullptr;
    if (!m)
        return ZipResult::BadArguments;
    if (ZipResult r = m->entryAt(index, e); r != ZipResult::Ok)
        return r;
    if (e->uncompressedSize > length)
        return ZipResult::MemorySize;
    if (!buffer && e->uncompressedSize > 0)
        return ZipResult::BadArguments;
    char *out = static_cast<char *>(buffer);
    const ByteSink sink = [&out](const char *data, std::size_t size) {
        out = std::copy_n(data, size, out);
        return true;
    };
    return m->extract(*e, sink);
}

ZipResult ZipReader::doExtract(int index, std::string &out, std::uint64_t maxSize)
{
    const CentralEntry *e = nullptr;
    if (!m)
        return ZipResult::BadArguments;
    if (ZipResult r = m->entryAt(index, e); r != ZipResult::Ok)
        return r;
    if (e->uncompressedSize > maxSize)
        return ZipResult::TooLarge;
    // The declared size is only a claim: reserve a moderate part of it and let real
    // data grow the text.
    std::string text;
    try {
        text.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(e->uncompressedSize, 16u << 20)));
    } catch (const std::bad_alloc &) {
        return ZipResult::NoMemory;
    }
    const ByteSink sink = [&text](const char *data, std::size_t size) {
        text.append(data, size);
        return true;
    };
    const ZipResult r = m->extract(*e, sink);
    if (r == ZipResult::Ok)
        out = std::move(text);
    return r;
}

ZipResult ZipReader::doExtractToFile(int index, const std::string &targetPath)
{
    const CentralEntry *e = nullptr;
    if (!m)
        return ZipResult::BadArguments;
    if (ZipResult r = m->entryAt(index, e); r != ZipResult::Ok)
        return r;
    if (targetPath.empty())
        return ZipResult::BadArguments;
    return m->extractToPath(*e, toQString(targetPath));
}

ZipResult ZipReader::doExtractToFolder(int index, const std::string &folder)
{
    const CentralEntry *e = nullptr;
    if (!m)
        return ZipResult::BadArguments;
    if (ZipResult r = m->entryAt(index, e); r != ZipResult::Ok)
        return r;
    if (e->name.empty() || hasParentComponent(e->name) || folder.empty())
        return ZipResult::BadArguments;

    QString relative = toQString(e->name);
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QDir root(toQString(folder));
    if (relative.endsWith(QLatin1Char('/')))
        return root.mkpath(relative) ? ZipResult::Ok : ZipResult::NoFile;

    // The checks above already keep the name inside; this one guards the guard.
    QString base = QDir::cleanPath(root.absolutePath());
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    const QString target = QDir::cleanPath(root.absoluteFilePath(relative));
    if (!target.startsWith(base))
        return ZipResult::BadArguments;
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        return ZipResult::NoFile;
    return m->extractToPath(*e, target);
}

ZipResult ZipReader::doClose()
{
    if (!m)
        return ZipResult::BadArguments;
    m.reset();
    return ZipResult::Ok;
}

// ---------------------------------------------------------------------------------
// ZipWriter

namespace {

// Running totals of the entry being written.
struct EntrySums {
    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t uncompressed = 0;
    std::uint64_t compressed = 0;
};

std::string localHeader(const CentralEntry &e)
{
    std::string h;
    putLe32(h, kLocalSignature);
    putLe16(h, kVersionNeeded);
    putLe16(h, e.flags);
    putLe16(h, e.method);
    putLe32(h, e.dosTime);
    putLe32(h, e.crc);
    putLe32(h, e.compressedSize);
    putLe32(h, e.uncompressedSize);
    putLe16(h, static_cast<std::uint32_t>(e.name.size()));
    putLe16(h, 0); // no extra field
    h += e.name;
    return h;
}

void appendCentralRecord(std::string &out, const CentralEntry &e)
{
    putLe32(out, kCentralSignature);
    putLe16(out, kVersionMadeBy);
    putLe16(out, kVersionNeeded);
    putLe16(out, e.flags);
    putLe16(out, e.method);
    putLe32(out, e.dosTime);
    putLe32(out, e.crc);
    putLe32(out, e.compressedSize);
    putLe32(out, e.uncompressedSize);
    putLe16(out, static_cast<std::uint32_t>(e.name.size()));
    putLe16(out, 0); // extra field
    putLe16(out, 0); // comment
    putLe16(out, 0); // disk number
    putLe16(out, 0); // internal attributes
    putLe32(out, e.attributes);
    putLe32(out, e.localOffset);
    out += e.name;
}

std::string endRecord(std::size_t count, std::uint64_t directorySize, std::uint64_t directoryOffset)
{
    std::string r;
    putLe32(r, kEndSignature);
    putLe16(r, 0); // this disk
    putLe16(r, 0); // disk with the central directory
    putLe16(r, static_cast<std::uint32_t>(count));
    putLe16(r, static_cast<std::uint32_t>(count));
    putLe32(r, static_cast<std::uint32_t>(directorySize));
    putLe32(r, static_cast<std::uint32_t>(directoryOffset));
    putLe16(r, 0); // comment
    return r;
}

} // namespace

struct ZipWriter::Impl {
    enum class State { Idle, Writing, Failed, Ended };

    State state = State::Idle;
    std::unique_ptr<QSaveFile> file;
    std::string password;
    std::vector<CentralEntry> entries;
    std::uint64_t position = 0;

    ZipResult readyForEntry() const;
    ZipResult addEntry(const std::string &name, EntrySource &source, std::uint64_t size,
                       std::uint32_t dosTime, std::uint32_t attributes);
    ZipResult writeEntry(CentralEntry &e, EntrySource &source);
    ZipResult readSource(EntrySource &source, std::vector<unsigned char> &input, std::size_t &size,
                         EntrySums &sums);
    ZipResult storeData(EntrySource &source, TraditionalCipher *cipher, EntrySums &sums);
    ZipResult deflateData(EntrySource &source, TraditionalCipher *cipher, EntrySums &sums);
    ZipResult writeOut(unsigned char *data, std::size_t size, TraditionalCipher *cipher, EntrySums &sums);
    bool write(std::string_view data);
    bool patch(std::uint64_t offset, const std::string &data);
    ZipResult fail(ZipResult r);
    void discard();
    ZipResult finish();
};

ZipResult ZipWriter::Impl::readyForEntry() const
{
    switch (state) {
    case State::Idle: return ZipResult::BadArguments;
    case State::Failed: return ZipResult::PreviousError;
    case State::Ended: return ZipResult::Ended;
    case State::Writing: break;
    }
    if (entries.size() >= kMaxEntries)
        return ZipResult::BadArguments;
    return ZipResult::Ok;
}

// Once bytes of a failed entry are in the file, the archive cannot be finished.
ZipResult ZipWriter::Impl::fail(ZipResult r)
{
    state = State::Failed;
    return r;
}

void ZipWriter::Impl::discard()
{
    if (file)
        file->cancelWriting();
    file.reset(); // removes the temporary file
}

bool ZipWriter::Impl::write(std::string_view data)
{
    const qint64 size = static_cast<qint64>(data.size());
    if (file->write(data.data(), size) != size)
        return false;
    position += data.size();
    return true;
}

bool ZipWriter::Impl::patch(std::uint64_t offset, const std::string &data)
{
    const qint64 size = static_cast<qint64>(data.size());
    return file->seek(static_cast<qint64>(offset)) && file->write(data.data(), size) == size &&
           file->seek(static_cast<qint64>(position));
}

ZipResult ZipWriter::Impl::addEntry(const std::string &name, EntrySource &source, std::uint64_t size,
                                    std::uint32_t dosTime, std::uint32_t attributes)
{
    if (ZipResult r = readyForEntry(); r != ZipResult::Ok)
        return r;
    CentralEntry e;
    e.name = name;
    std::replace(e.name.begin(), e.name.end(), '\\', '/');
    if (e.name.size() > kMaxNameSize || !isCleanUtf8(e.name) || size > kMaxSize)
        return ZipResult::BadArguments;
    e.flags = kFlagUtf8 | (password.empty() ? 0 : kFlagEncrypted | kFlagDataDescriptor);
    e.method = isStoredEntryName(e.name) ? kMethodStored : kMethodDeflated;
    e.dosTime = dosTime;
    e.attributes = attributes << 16;
    ZipResult r = ZipResult::Ok;
    try {
        r = writeEntry(e, source);
        if (r == ZipResult::Ok)
            entries.push_back(std::move(e));
    } catch (const std::bad_alloc &) {
        r = ZipResult::NoMemory;
    }
    return r == ZipResult::Ok ? r : fail(r);
}

// Writes local header, data and (when encrypting) the data descriptor of one entry,
// filling in its CRC and sizes. Without encryption the sizes are patched into the
// local header afterwards, so plain archives need no data descriptors.
ZipResult ZipWriter::Impl::writeEntry(CentralEntry &e, EntrySource &source)
{
    if (position > kMaxSize)
        return ZipResult::MisSize;
    e.localOffset = static_cast<std::uint32_t>(position);
    if (!write(localHeader(e)))
        return ZipResult::WriteError;

    EntrySums sums;
    std::optional<TraditionalCipher> cipher;
    if (!password.empty()) {
        // Random bytes, the last one being the check byte for entries with a data
        // descriptor: the high byte of the modification time.
        unsigned char header[kEncryptionHeaderSize];
        fillRandom(header, sizeof header - 1);
        header[kEncryptionHeaderSize - 1] = static_cast<unsigned char>((e.dosTime >> 8) & 0xFF);
        cipher.emplace(password);
        if (ZipResult r = writeOut(header, sizeof header, &*cipher, sums); r != ZipResult::Ok)
            return r;
    }
    TraditionalCipher *const encrypt = cipher ? &*cipher : nullptr;
    const ZipResult written = e.method == kMethodDeflated ? deflateData(source, encrypt, sums)
                                                          : storeData(source, encrypt, sums);
    if (written != ZipResult::Ok)
        return written;
    if (sums.compressed > kMaxSize || sums.uncompressed > kMaxSize)
        return ZipResult::MisSize;
    e.crc = static_cast<std::uint32_t>(sums.crc);
    e.compressedSize = static_cast<std::uint32_t>(sums.compressed);
    e.uncompressedSize = static_cast<std::uint32_t>(sums.uncompressed);

    std::string sizes;
    if (cipher)
        putLe32(sizes, kDescriptorSignature);
    putLe32(sizes, e.crc);
    putLe32(sizes, e.compressedSize);
    putLe32(sizes, e.uncompressedSize);
    const bool done = cipher ? write(sizes) : patch(std::uint64_t{e.localOffset} + 14, sizes);
    if (!done)
        return ZipResult::WriteError;
    // An archive this large could not hold its central directory any more.
    return position > kMaxSize ? ZipResult::MisSize : ZipResult::Ok;
}

// Reads the next piece of the source into `input`, adding it to the CRC and size.
ZipResult ZipWriter::Impl::readSource(EntrySource &source, std::vector<unsigned char> &input,
                                      std::size_t &size, EntrySums &sums)
{
    const qint64 got = source.read(reinterpret_cast<char *>(input.data()), input.size());
    if (got < 0)
        return ZipResult::ReadError;
    size = static_cast<std::size_t>(got);
    sums.crc = crc32(sums.crc, input.data(), static_cast<uInt>(size));
    sums.uncompressed += size;
    return sums.uncompressed > kMaxSize ? ZipResult::MisSize : ZipResult::Ok;
}

ZipResult ZipWriter::Impl::storeData(EntrySource &source, TraditionalCipher *cipher, EntrySums &sums)
{
    std::vector<unsigned char> input(kChunkSize);
    for (;;) {
        std::size_t size = 0;
        if (ZipResult r = readSource(source, input, size, sums); r != ZipResult::Ok)
            return r;
        if (size == 0)
            return ZipResult::Ok;
        if (ZipResult r = writeOut(input.data(), size, cipher, sums); r != ZipResult::Ok)
            return r;
    }
}

ZipResult ZipWriter::Impl::deflateData(EntrySource &source, TraditionalCipher *cipher, EntrySums &sums)
{
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return ZipResult::Flate;
    DeflateGuard guard{z};
    std::vector<unsigned char> input(kChunkSize), output(kChunkSize);
    for (;;) {
        std::size_t size = 0;
        if (ZipResult r = readSource(source, input, size, sums); r != ZipResult::Ok)
            return r;
        const bool last = size == 0;
        z.next_in = input.data();
        z.avail_in = static_cast<uInt>(size);
        do {
            z.next_out = output.data();
            z.avail_out = static_cast<uInt>(output.size());
            if (::deflate(&z, last ? Z_FINISH : Z_NO_FLUSH) == Z_STREAM_ERROR)
                return ZipResult::Flate;
            const std::size_t produced = output.size() - z.avail_out;
            if (ZipResult r = writeOut(output.data(), produced, cipher, sums); r != ZipResult::Ok)
                return r;
        } while (z.avail_out == 0);
        if (last)
            return ZipResult::Ok; // Z_FINISH with room to spare: the stream has ended
    }
}

// Encrypts (when asked) and writes stored bytes of the current entry.
ZipResult ZipWriter::Impl::writeOut(unsigned char *data, std::size_t size, TraditionalCipher *cipher,
                                EntrySums &sums)
{
    if (size == 0)
        return ZipResult::Ok;
    if (cipher)
        cipher->encrypt(data, size);
    sums.compressed += size;
    if (sums.compressed > kMaxSize)
        return ZipResult::MisSize;
    return write(std::string_view(reinterpret_cast<const char *>(data), size)) ? ZipResult::Ok
                                                                                : ZipResult::WriteError;
}

// Writes the central directory and the end record, then puts the archive in place.
ZipResult ZipWriter::Impl::finish()
{
    const std::uint64_t directoryOffset = position;
    std::string directory;
    for (const CentralEntry &e : entries)
        appendCentralRecord(directory, e);
    if (directoryOffset > kMaxSize || directory.size() > kMaxSize)
        return ZipResult::MisSize;
    if (!write(directory) || !write(endRecord(entries.size(), directory.size(), directoryOffset)))
        return ZipResult::WriteError;
    if (!file->commit())
        return ZipResult::WriteError;
    file.reset();
    return ZipResult::Ok;
}

ZipWriter::ZipWriter() : m(std::make_unique<Impl>()) {}

ZipWriter::~ZipWriter()
{
    m->discard();
}

ZipResult ZipWriter::create(const std::string &path, const std::string &password)
{
    if (m->state == Impl::State::Writing || m->state == Impl::State::Failed)
        return record(ZipResult::NoChange);
    *m = Impl{};
    if (path.empty())
        return record(ZipResult::BadArguments);
    m->file = std::make_unique<QSaveFile>(toQString(path));
    if (!m->file->open(QIODevice::WriteOnly)) {
        m->file.reset();
        return record(ZipResult::NoFile);
    }
    m->password = password;
    m->state = Impl::State::Writing;
    return record(ZipResult::Ok);
}

ZipResult ZipWriter::doAdd(const std::string &name, const void *data, std::size_t length)
{
    if (!data && length > 0)
        return ZipResult::BadArguments;
    MemorySource source(data, length);
    return m->addEntry(name, source, length, toDosTime(QDateTime::currentDateTime()), kMemoryEntryMode);
}

ZipResult ZipWriter::doAddFile(const std::string &name, const std::string &sourcePath)
{
    if (ZipResult r = m->readyForEntry(); r != ZipResult::Ok)
        return r;
    QFile file(toQString(sourcePath));
    const QFileInfo info(file);
    if (info.isDir() || !file.open(QIODevice::ReadOnly))
        return ZipResult::NoFile;
    FileSource source(file);
    return m->addEntry(name, source, static_cast<std::uint64_t>(info.size()),
                       toDosTime(info.lastModified()), unixMode(info.permissions()));
}

ZipResult ZipWriter::doClose()
{
    switch (m->state) {
    case Impl::State::Idle: return ZipResult::BadArguments;
    case Impl::State::Ended: return ZipResult::Ended;
    case Impl::State::Failed:
        m->discard();
        m->state = Impl::State::Ended;
        return ZipResult::PreviousError;
    case Impl::State::Writing: break;
    }
    m->state = Impl::State::Ended;
    ZipResult r = ZipResult::Ok;
    try {
        r = m->finish();
    } catch (const std::bad_alloc &) {
        r = ZipResult::NoMemory;
    }
    if (r != ZipResult::Ok)
        m->discard();
    return r;
}

bool openSingleEntry(ZipReader &zip, const std::string &path, ZipEntryInfo &entry, std::string &message,
                     const std::string &password)
{
    if (zip.open(path, password) != ZipResult::Ok) {
        message = std::string("Error opening archive: ") + zip.lastResultText();
        return false;
    }
    if (zip.count() != 1) {
        message = "Invalid data storage";
        return false;
    }
    if (zip.getEntry(0, entry) != ZipResult::Ok) {
        message = std::string("Error opening archive data: ") + zip.lastResultText();
        return false;
    }
    if (entry.uncompressedSize == 0) {
        message = "Invalid data storage";
        return false;
    }
    return true;
}

} // namespace velm

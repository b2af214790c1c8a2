#pragma once
// The program's archive component: reads and writes ZIP archives with stored and
// deflated entries, optionally encrypted with the traditional PKWARE method, on top
// of zlib's raw deflate and inflate.
//
// Only the plain format is supported: at most 65534 entries, and no size or offset
// may reach 4 GiB (the all-ones values are the markers that send readers looking
// for ZIP64 records). The writer refuses anything larger instead of writing a
// broken archive; the reader treats ZIP64 archives as unreadable.
//
// Every operation returns a ZipResult and also keeps it as the handle's last result,
// so that a caller can show the text of the operation that failed.

#include <QDateTime>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace velm {

enum class ZipResult : std::uint32_t {
    Ok = 0,
    DuplicateHandle = 256,
    NoFile = 512,              // the archive, a source or a target cannot be opened
    NoMemory = 768,
    WriteError = 1024,
    NotFound = 1280,
    MoreData = 1536,
    Corrupt = 1792,
    ReadError = 2048,
    Password = 4096,           // missing or wrong password
    BadArguments = 65536,
    NotMemoryZip = 131072,
    MemorySize = 196608,       // the caller's buffer is smaller than the entry
    PreviousError = 262144,    // the writer failed earlier and cannot go on
    Ended = 327680,            // the writer is already closed
    MisSize = 393216,          // an entry or the archive outgrew the plain format
    PartialUnzip = 458752,
    ModeMix = 524288,          // a reader operation on a writer or the reverse
    TooLarge = 589824,         // an entry declares more bytes than the caller allows
    NotInitialised = 16777216,
    Seek = 33554432,
    NoChange = 67108864,       // open or create on a handle that is already in use
    Flate = 83886080,          // zlib refused to start or failed internally
};

// The message text of a result; "unknown zip result code" for any other value.
const char *zipResultText(ZipResult code);

// One entry of an archive as its central directory describes it.
struct ZipEntryInfo {
    int index = -1;
    std::string name;             // UTF-8, made safe by safeEntryName
    std::uint32_t attributes = 0; // external file attributes as stored
    std::uint32_t dosTime = 0;    // MS-DOS date (high word) and time (low word)
    QDateTime modified;           // the same, as local time; invalid if the fields are
    std::uint64_t compressedSize = 0; // stored bytes, with the encryption header
    std::uint64_t uncompressedSize = 0;
};

// Removes what could make an entry name climb out of the folder it is extracted to:
// a leading drive ("X:"), leading "\" and "/" characters, and everything up to and
// including the last "\..\", "\../", "/../" or "/..\".
std::string safeEntryName(std::string_view name);

// True when a name still has a ".." component (separated by "/" or "\"), as in
// "..", "../x" or "x/..": safeEntryName leaves those, and extracting them into a
// folder would leave the folder.
bool hasParentComponent(std::string_view name);

// True when an entry of this name is stored rather than deflated: names ending in
// ".Z", ".zip", ".zoo", ".arc", ".lzh", ".arj", ".gz" or ".tgz", in any case, are
// already compressed.
bool isStoredEntryName(std::string_view name);

// Common part of readers and writers. Every operation of either side is callable on
// any handle; an operation of the other side answers ModeMix. All public operations
// record their result as the handle's last result.
class ZipHandle {
public:
    virtual ~ZipHandle();
    ZipHandle(const ZipHandle &) = delete;
    ZipHandle &operator=(const ZipHandle &) = delete;

    ZipResult lastResult() const { return m_lastResult; }
    const char *lastResultText() const { return zipResultText(m_lastResult); }

    // Reader side.

    // Information about entry `index`; index -1 gives the number of entries in
    // `info.index` and leaves the other fields empty.
    ZipResult getEntry(int index, ZipEntryInfo &info);
    // Uncompresses the entry into `buffer`, which must hold its whole uncompressed
    // size (MemorySize otherwise, with nothing written).
    ZipResult extract(int index, void *buffer, std::size_t length);
    // Uncompresses the entry into `out`; an entry that declares more than `maxSize`
    // bytes gives TooLarge, with nothing allocated. `out` is changed only on success.
    ZipResult extract(int index, std::string &out, std::uint64_t maxSize = 256u << 20);
    // Writes the entry to `targetPath` (the caller's choice of file, used as given);
    // the file appears only when the whole entry was extracted and verified.
    ZipResult extractToFile(int index, const std::string &targetPath);
    // Writes the entry below `folder` under its safe name, creating sub-folders.
    // Names that would still leave the folder (see hasParentComponent) give
    // BadArguments. A name ending in "/" creates a folder.
    ZipResult extractToFolder(int index, const std::string &folder);

    // Writer side.

    // Adds an entry from memory, with the current time as its modification time.
    ZipResult add(const std::string &name, const void *data, std::size_t length);
    ZipResult add(const std::string &name, std::string_view data);
    // Adds an entry with the contents and modification time of a file; NoFile when
    // the source cannot be opened.
    ZipResult addFile(const std::string &name, const std::string &sourcePath);

    // Both sides: ends the use of the handle. A writer writes its central directory
    // and puts the archive in place.
    ZipResult close();

protected:
    ZipHandle() = default;
    ZipResult record(ZipResult result) { return m_lastResult = result; }

private:
    virtual ZipResult doGetEntry(int index, ZipEntryInfo &info);
    virtual ZipResult doExtract(int index, void *buffer, std::size_t length);
    virtual ZipResult doExtract(int index, std::string &out, std::uint64_t maxSize);
    virtual ZipResult doExtractToFile(int index, const std::string &targetPath);
    virtual ZipResult doExtractToFolder(int index, const std::string &folder);
    virtual ZipResult doAdd(const std::string &name, const void *data, std::size_t length);
    virtual ZipResult doAddFile(const std::string &name, const std::string &sourcePath);
    virtual ZipResult doClose() = 0;

    ZipResult m_lastResult = ZipResult::Ok;
};

// Reads an archive. Entries are located through the central directory; the file is
// kept open from open to close.
class ZipReader : public ZipHandle {
public:
    ZipReader();
    ~ZipReader() override;

    // Opens the archive; `password` (empty: none) decrypts encrypted entries.
    // NoFile when the file cannot be opened or its central directory cannot be read;
    // NoChange when this reader already has an archive open.
    ZipResult open(const std::string &path, const std::string &password = {});
    bool isOpen() const;
    // Number of entries; 0 when no archive is open.
    int count() const;

private:
    struct Impl;

    ZipResult doGetEntry(int index, ZipEntryInfo &info) override;
    ZipResult doExtract(int index, void *buffer, std::size_t length) override;
    ZipResult doExtract(int index, std::string &out, std::uint64_t maxSize) override;
    ZipResult doExtractToFile(int index, const std::string &targetPath) override;
    ZipResult doExtractToFolder(int index, const std::string &folder) override;
    ZipResult doClose() override;

    std::unique_ptr<Impl> m;
};

// Opens an archive that must hold exactly one entry, of non-zero size, and describes
// that entry. False with `message` set otherwise: "Error opening archive: " or "Error
// opening archive data: " followed by the result text, or "Invalid data storage".
bool openSingleEntry(ZipReader &zip, const std::string &path, ZipEntryInfo &entry, std::string &message,
                     const std::string &password = {});

// Writes an archive. The entries go to a temporary file next to the target, which
// replaces the target only when close succeeds: a failed or abandoned archive leaves
// any previous file of that name as it was.
class ZipWriter : public ZipHandle {
public:
    ZipWriter();
    // Discards the archive unless it was closed successfully.
    ~ZipWriter() override;

    // Starts an archive at `path`; with a non-empty `password` every entry is
    // encrypted. NoFile when the temporary file cannot be created; NoChange when this
    // writer already has an archive under way.
    ZipResult create(const std::string &path, const std::string &password = {});

private:
    struct Impl;

    ZipResult doAdd(const std::string &name, const void *data, std::size_t length) override;
    ZipResult doAddFile(const std::string &name, const std::string &sourcePath) override;
    ZipResult doClose() override;

    std::unique_ptr<Impl> m;
};

} // namespace velm

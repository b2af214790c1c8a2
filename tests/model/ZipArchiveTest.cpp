/*
 * Tests the ZIP reader and writer from the outside. Archives are built with ZipWriter and checked
 * three ways: parseRaw walks the bytes of the central directory without using ZipReader, ZipReader
 * reads them back, and the Info-ZIP tools and Python's zipfile run through popen. Most tests share
 * the ZipArchiveTest fixture, whose QTemporaryDir holds every file they create, so filesBelow can
 * show exactly what is left behind. The hostile-input tests start from a good archive and patch
 * single fields with put16 and put32 at the offsets of the standard ZIP records. They then require
 * either a refusal with a specific ZipResult or the exact original data.
 */
#include "model/ZipArchive.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <sys/wait.h>

using namespace velm;

namespace velm {
// Readable failure messages.
void PrintTo(ZipResult r, std::ostream *os)
{
    *os << static_cast<std::uint32_t>(r) << " (" << zipResultText(r) << ")";
}
} // namespace velm

namespace {

// ----- small byte helpers ---------------------------------------------------------

std::string readFile(const std::string &path)
{
    // Reads the whole file in binary mode. A file that cannot be opened yields no characters, so
    // it gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string &path, const std::string &data)
{
    // Truncates, so an archive written over a longer file leaves no old tail that a reader would
    // take as part of the archive.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::uint32_t get16(const std::string &s, std::size_t at)
{
    // Little-endian, as every ZIP field is: the bytes 0x50 0x4B give 0x4B50. Both bytes go through
    // unsigned char so values above 0x7F are not sign-extended.
    return static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8);
}

std::uint32_t get32(const std::string &s, std::size_t at)
{
    // Two 16-bit halves, low half first, make the little-endian 32-bit value. The shift works on
    // the uint32 that get16 returns, so the high half is not lost.
    return get16(s, at) | (get16(s, at + 2) << 16);
}

void put16(std::string &s, std::size_t at, std::uint32_t v)
{
    // Low byte first, mirroring get16. Bits of v above 16 are dropped.
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string &s, std::size_t at, std::uint32_t v)
{
    // Splits v into two little-endian halves, so get32 at the same place gives v back.
    put16(s, at, v & 0xFFFF);
    put16(s, at + 2, v >> 16);
}

// Text that deflates well, different on every line.
std::string compressibleData(std::size_t size)
{
    // The line number makes each line unique, so the output is not one short pattern repeated,
    // while the shared sentence still deflates well.
    std::string s;
    for (int line = 0; s.size() < size; ++line)
        s += "line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog\n";
    // Cuts the last line so the result is exactly size bytes. With size 0 the loop never runs and
    // the string is empty.
    s.resize(size);
    return s;
}

std::string randomData(std::size_t size, unsigned seed)
{
    // A fixed seed gives the same bytes on every run, so any failure repeats.
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (char &c : s)
        c = static_cast<char>(rng() & 0xFF);
    return s;
}

std::string md5Hex(const std::string &data)
{
    // The hex digest matches what hashlib.md5(...).hexdigest() prints in the Python lister, so the
    // two can be compared as text.
    return QCryptographicHash::hash(QByteArray::fromStdString(data), QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

// 2001-02-03 04:05:06 local time: a DOS time whose high byte is 0x20.
QDateTime fixedTime()
{
    // In DOS time the hours take bits 11 to 15 and the minutes bits 5 to 10. So 4 << 11 = 0x2000,
    // plus 5 << 5 = 0xA0, plus 6 / 2 = 3 seconds, gives 0x20A3, whose high byte is 0x20.
    return QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6));
}

void setFixedTime(const std::string &file)
{
    // The file is opened only so its modification time can be set; the content is not touched. An
    // ASSERT failing here ends this helper, not the calling test.
    QFile f(QString::fromStdString(file));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(fixedTime(), QFileDevice::FileModificationTime));
}

// ----- the archive as bytes, independent of the reader under test ------------------

struct RawEntry {
    std::string name;
    // Each field is copied from the central directory record without interpretation. dosTime holds
    // the time in its low 16 bits and the date in its high 16 bits.
    std::uint32_t madeBy = 0, flags = 0, method = 0, dosTime = 0, crc = 0;
    // localOffset is where the entry's local header starts; tests add field offsets to it to patch
    // that header.
    std::uint32_t compressedSize = 0, uncompressedSize = 0, attributes = 0, localOffset = 0;
    std::size_t recordOffset = 0; // of the central directory record
};

// endOffset is the start of the 22-byte end record. The entries are in central directory order,
// which for archives written here is the order of the add calls.
struct RawArchive {
    std::size_t endOffset = 0;
    std::vector<RawEntry> entries;
};

// Walks an archive without comment the way the format lays it out.
RawArchive parseRaw(const std::string &zip)
{
    RawArchive a;
    // Correct only for archives without a comment, where the end record is exactly the last 22
    // bytes. Every caller passes such an archive.
    a.endOffset = zip.size() - 22;
    // The end record signature "PK\5\6", read little-endian.
    EXPECT_EQ(get32(zip, a.endOffset), 0x06054b50u);
    // The directory offset at +16 is where the first central record starts.
    std::size_t pos = get32(zip, a.endOffset + 16);
    // The total entry count at +10 bounds the loop.
    for (std::uint32_t i = 0, n = get16(zip, a.endOffset + 10); i < n; ++i) {
        RawEntry e;
        EXPECT_EQ(get32(zip, pos), 0x02014b50u);
        e.recordOffset = pos;
        // Fixed offsets in the central record: flags +8, method +10, time and date +12, CRC +16,
        // sizes +20 and +24, name length +28, external attributes +38, local header offset +42.
        // The name starts at +46.
        e.madeBy = get16(zip, pos + 4);
        e.flags = get16(zip, pos + 8);
        e.method = get16(zip, pos + 10);
        e.dosTime = get32(zip, pos + 12);
        e.crc = get32(zip, pos + 16);
        e.compressedSize = get32(zip, pos + 20);
        e.uncompressedSize = get32(zip, pos + 24);
        e.attributes = get32(zip, pos + 38);
        e.localOffset = get32(zip, pos + 42);
        const std::size_t nameSize = get16(zip, pos + 28);
        e.name = zip.substr(pos + 46, nameSize);
        // Skips the 46 fixed bytes, the name, the extra field (its length is at +30) and the
        // comment (its length is at +32) to reach the next record.
        pos += 46 + nameSize + get16(zip, pos + 30) + get16(zip, pos + 32);
        a.entries.push_back(e);
    }
    return a;
}

// ----- outside programs -------------------------------------------------------------

struct ProcessResult {
    // -1 means popen failed or the command did not exit normally. No real exit code (0 to 255) can
    // equal it.
    int status = -1;
    std::string output;
};

ProcessResult run(const std::string &command)
{
    ProcessResult r;
    // The command goes through the shell. 2>&1 merges its error output into the captured text, so
    // messages from unzip, zip or Python appear in the failure output.
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return r;
    char buffer[4096];
    std::size_t n = 0;
    // Drains all output before pclose, so a command that writes a lot does not block on a full
    // pipe.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        r.output.append(buffer, n);
    const int status = pclose(pipe);
    // pclose returns a wait status. Only a normal exit gives an exit code; death by a signal gives
    // -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string quote(const std::string &s)
{
    // Inside single quotes the shell takes every character literally. A quote itself closes the
    // string, adds an escaped quote and reopens it, so it's becomes 'it'\''s'.
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool haveTool(const char *name)
{
    // command -v succeeds only when the shell can find the name, so status 0 means the tool can be
    // run.
    return run(std::string("command -v ") + name).status == 0;
}

// The interoperability checks are part of the suite: a missing tool is a failure of
// the test machine's setup (scripts/setup installs them), never a silent skip.
#define REQUIRE_TOOL(name) ASSERT_TRUE(haveTool(name)) << name << " is not installed; scripts/setup installs it"

// Lists an archive with Python's zipfile: one "name TAB method TAB md5" line per entry.
const char *kPythonLister = R"(import hashlib, sys, zipfile
pwd = sys.argv[2].encode() if len(sys.argv) > 2 else None
with zipfile.ZipFile(sys.argv[1]) as z:
    for info in z.infolist():
        data = z.read(info, pwd=pwd)
        print(info.filename, info.compress_type, hashlib.md5(data).hexdigest(), sep='\t')
)";

struct Content {
    std::string name;
    std::string data;
};

// Each test gets a new temporary folder, removed with its contents when the fixture is destroyed,
// so tests never see one another's files.
class ZipArchiveTest : public ::testing::Test {
protected:
    std::string path(const std::string &name) const
    {
        // Files live in the temporary folder. A name may hold subfolders, but this function does
        // not create them.
        return m_dir.filePath(QString::fromStdString(name)).toStdString();
    }

    // Writes memory entries into a new archive and returns its bytes.
    std::string writeArchive(const std::string &file, const std::vector<Content> &entries,
                             const std::string &password = {})
    {
        // A failing step is recorded but does not stop the function, so the caller still gets
        // whatever bytes reached the disk.
        ZipWriter writer;
        EXPECT_EQ(writer.create(path(file), password), ZipResult::Ok);
        for (const Content &c : entries)
            EXPECT_EQ(writer.add(c.name, c.data), ZipResult::Ok) << c.name;
        EXPECT_EQ(writer.close(), ZipResult::Ok);
        return readFile(path(file));
    }

    // Every file below the temporary folder, relative to it.
    std::set<std::string> filesBelow() const
    {
        std::set<std::string> files;
        // QDir::Hidden makes dot files count as well, and subfolders are walked too.
        QDirIterator it(m_dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.insert(QDir(m_dir.path()).relativeFilePath(it.next()).toStdString());
        return files;
    }

    QTemporaryDir m_dir;
};

// Reads every entry of an archive here: name → data; failures are test failures.
std::map<std::string, std::string> readAll(const std::string &file, const std::string &password)
{
    // Opens with the given password, extracts each entry by index into memory and keys the result
    // by entry name. With duplicate names the later entry's data wins. close must succeed as well.
    std::map<std::string, std::string> out;
    ZipReader reader;
    EXPECT_EQ(reader.open(file, password), ZipResult::Ok);
    for (int i = 0; i < reader.count(); ++i) {
        ZipEntryInfo info;
        std::string data;
        EXPECT_EQ(reader.getEntry(i, info), ZipResult::Ok);
        EXPECT_EQ(reader.extract(i, data), ZipResult::Ok) << info.name << ": " << reader.lastResultText();
        out[info.name] = data;
    }
    EXPECT_EQ(reader.close(), ZipResult::Ok);
    return out;
}

} // namespace

// ----- result texts and names ------------------------------------------------------

TEST(ZipResultText, KnownCodesAndUnknown)
{
    // Only exact codes are known. 1 and 0x10000000 fall between them and get the generic text.
    const std::vector<std::pair<std::uint32_t, std::string>> table = {
        {0, "Success"},
        {256, "Culdn't duplicate handle"},
        {512, "Couldn't create/open file"},
        {1792, "Zipfile is corrupt or not a zipfile"},
        {4096, "Correct password required"},
        {196608, "Caller: not enough space allocated for memory zipfile"},
        {524288, "Caller: mixing creation and opening of zip"},
        {83886080, "Zip-bug: an internal error during flation"},
        {1, "unknown zip result code"},
        {0x10000000, "unknown zip result code"},
    };
    for (const auto &[code, text] : table)
        EXPECT_EQ(zipResultText(static_cast<ZipResult>(code)), text) << code;
}

TEST(ZipEntryNames, SafeNameDropsDrivesRootsAndParentSteps)
{
    // Drive letters ('C:' and 'c:' but not '1:') and leading slashes or backslashes are removed.
    // Everything up to the last '..' step that follows a separator is cut, whatever mix of '/' and
    // '\' surrounds it. A trailing '/..' is not cut.
    const std::vector<std::pair<std::string, std::string>> table = {
        {"dir/file.txt", "dir/file.txt"},
        {"C:\\windows\\file.txt", "windows\\file.txt"},
        {"c:/x", "x"},
        {"\\windows\\file.txt", "windows\\file.txt"},
        {"/etc/passwd", "etc/passwd"},
        {"//server/share", "server/share"},
        {"fred\\..\\..\\..\\windows\\file.txt", "windows\\file.txt"},
        {"a/../b/../c", "c"},
        {"a\\../b", "b"},
        {"a/..\\b", "b"},
        {"../../evil", "evil"},
        {"C:\\x\\..\\..\\y", "y"},
        {"a/..//b", "b"},
        {"../evil", "../evil"}, // no separator before the first step: left to the caller
        {"..", ".."},
        {"a/..", "a/.."},
        {"1:x", "1:x"},
        {"a..b/c", "a..b/c"},
        {"", ""},
    };
    for (const auto &[name, safe] : table)
        EXPECT_EQ(safeEntryName(name), safe) << name;
}

TEST(ZipEntryNames, ParentComponents)
{
    // True only when '..' is a whole component, bounded by separators or the ends of the name.
    // '...', 'a..b', '.' and leading dots do not count.
    const std::vector<std::pair<std::string, bool>> table = {
        {"..", true}, {"../x", true}, {"x/..", true}, {"a\\..\\b", true}, {"a/../", true},
        {"a..b", false}, {"...", false}, {"a/./b", false}, {".hidden", false}, {"", false},
    };
    for (const auto &[name, parent] : table)
        EXPECT_EQ(hasParentComponent(name), parent) << name;
}

// ----- what the writer puts into the file ------------------------------------------

TEST_F(ZipArchiveTest, CompressedFormatsAreStoredAndEverythingElseDeflated)
{
    // Maps each name to its expected method: 0 is stored, 8 is deflate. The extension is matched
    // without regard to case ('A.GZ', 'g.ARC') and must match whole, so 'i.zipx' and a bare 'zip'
    // are deflated.
    const std::vector<std::pair<std::string, std::uint32_t>> table = {
        {"a.zip", 0}, {"A.GZ", 0}, {"b.tgz", 0}, {"c.Z", 0}, {"c.z", 0}, {"d.arj", 0},
        {"e.lzh", 0}, {"f.zoo", 0}, {"g.ARC", 0}, {"a.jpg", 8}, {"i.zipx", 8}, {"zip", 8},
    };
    std::vector<Content> entries;
    for (const auto &[name, method] : table)
        entries.push_back({name, compressibleData(5000)});
    const RawArchive raw = parseRaw(writeArchive("methods.zip", entries));
    ASSERT_EQ(raw.entries.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(raw.entries[i].name, table[i].first);
        EXPECT_EQ(raw.entries[i].method, table[i].second) << table[i].first;
        // isStoredEntryName must agree with what the writer did.
        EXPECT_EQ(isStoredEntryName(table[i].first), table[i].second == 0) << table[i].first;
    }
}

TEST_F(ZipArchiveTest, WriterRecordsNamesFlagsAndFileTimes)
{
    const std::string source = path("source.txt");
    writeFile(source, "from a file");
    setFixedTime(source);
    // Runs once without and once with a password, since encryption changes the flags.
    for (const std::string password : {"", "pw"}) {
        const std::string file = path("flags.zip");
        ZipWriter writer;
        ASSERT_EQ(writer.create(file, password), ZipResult::Ok);
        // The backslashes in this name must come out as slashes in the archive.
        ASSERT_EQ(writer.add("dir\\sub\\memory.txt", "from memory"), ZipResult::Ok);
        ASSERT_EQ(writer.addFile("file.txt", source), ZipResult::Ok);
        ASSERT_EQ(writer.close(), ZipResult::Ok);

        const RawArchive raw = parseRaw(readFile(file));
        ASSERT_EQ(raw.entries.size(), 2u);
        EXPECT_EQ(raw.entries[0].name, "dir/sub/memory.txt");
        // Bit 11 (0x0800) marks UTF-8 names. With a password, bit 0 (encrypted) and bit 3 (sizes
        // and CRC in a data descriptor after the data) are set as well.
        const std::uint32_t expectedFlags = password.empty() ? 0x0800 : 0x0809;
        for (const RawEntry &e : raw.entries) {
            EXPECT_EQ(e.flags, expectedFlags) << e.name;
            // Host byte 3 is Unix, under which the top 16 bits of the external attributes hold the
            // file mode; 0x8 in the top four bits is the regular-file type.
            EXPECT_EQ(e.madeBy >> 8, 3u) << "made on Unix, so the mode bits count";
            EXPECT_EQ(e.attributes >> 28, 0x8u) << "a regular file";
        }

        ZipReader reader;
        ASSERT_EQ(reader.open(file, password), ZipResult::Ok);
        ZipEntryInfo info;
        ASSERT_EQ(reader.getEntry(1, info), ZipResult::Ok);
        EXPECT_EQ(info.index, 1);
        EXPECT_EQ(info.name, "file.txt");
        // The source file's time is carried into the entry. DOS time keeps seconds in steps of
        // two, and 6 seconds fits that exactly.
        EXPECT_EQ(info.modified, fixedTime());
        EXPECT_EQ(info.uncompressedSize, 11u);
        EXPECT_EQ(info.compressedSize, raw.entries[1].compressedSize);
        EXPECT_EQ(info.attributes, raw.entries[1].attributes);
        ASSERT_EQ(reader.getEntry(-1, info), ZipResult::Ok);
        EXPECT_EQ(info.index, 2) << "index -1 gives the number of entries";
    }
}

// ----- interoperability with Info-ZIP and Python -------------------------------------

TEST_F(ZipArchiveTest, ArchivesWrittenHereOpenWithUnzipAndPython)
{
    REQUIRE_TOOL("unzip");
    REQUIRE_TOOL("python3");
    const std::string script = path("list.py");
    writeFile(script, kPythonLister);
    const std::string source = path("source.bin");
    // Random bytes on disk for addFile. The same bytes are the expected data of the last entry.
    writeFile(source, randomData(70000, 3));

    // Covers an empty entry, a name that is stored by its extension, 2 MB of deflate,
    // incompressible data, a non-ASCII UTF-8 name and an entry read from a file.
    const std::vector<Content> entries = {
        {"empty.txt", ""},
        {"small.zip", "stored because of its name"},
        {"big.txt", compressibleData(2'000'000)},
        {"random.bin", randomData(300'000, 1)},
        {"Grüße/データ.txt", "UTF-8 name"},
        {"from/file.bin", readFile(source)},
    };
    for (const std::string password : {"", "s3cret pw"}) {
        SCOPED_TRACE(password.empty() ? "plain" : "encrypted");
        const std::string file = path(password.empty() ? "plain.zip" : "encrypted.zip");
        ZipWriter writer;
        ASSERT_EQ(writer.create(file, password), ZipResult::Ok);
        // i + 1 < size skips the last entry. It is added from the file below under a backslash
        // name, which must come out as 'from/file.bin'.
        for (std::size_t i = 0; i + 1 < entries.size(); ++i)
            ASSERT_EQ(writer.add(entries[i].name, entries[i].data), ZipResult::Ok);
        ASSERT_EQ(writer.addFile("from\\file.bin", source), ZipResult::Ok);
        ASSERT_EQ(writer.close(), ZipResult::Ok);

        // unzip -P takes the password on the command line, and -t tests every entry, CRC included,
        // without extracting.
        const std::string pw = password.empty() ? "" : " -P " + quote(password);
        const ProcessResult tested = run("unzip" + pw + " -t " + quote(file));
        EXPECT_EQ(tested.status, 0) << tested.output;

        // PYTHONIOENCODING makes Python print the UTF-8 names as UTF-8 whatever the machine's
        // locale, so the output compares byte for byte.
        const ProcessResult listed = run("PYTHONIOENCODING=utf-8 python3 " + quote(script) + " " +
                                         quote(file) + (password.empty() ? "" : " " + quote(password)));
        ASSERT_EQ(listed.status, 0) << listed.output;
        std::string expected;
        for (const Content &c : entries) {
            // The expected method follows the writer's rule for names, as checked in the method
            // test above.
            const int method = isStoredEntryName(c.name) ? 0 : 8;
            expected += c.name + "\t" + std::to_string(method) + "\t" + md5Hex(c.data) + "\n";
        }
        EXPECT_EQ(listed.output, expected);

        // The reader here must give back the same bytes the outside tools saw.
        std::map<std::string, std::string> back = readAll(file, password);
        for (const Content &c : entries)
            EXPECT_TRUE(back[c.name] == c.data) << c.name;
    }
}

TEST_F(ZipArchiveTest, ArchivesWrittenByInfoZipReadBackHere)
{
    REQUIRE_TOOL("zip");
    // zip is run from inside src, so the entry names are the bare file names.
    const QString src = m_dir.filePath("src");
    ASSERT_TRUE(QDir().mkpath(src));
    const std::vector<Content> files = {
        {"empty.txt", ""},
        {"big.txt", compressibleData(2'000'000)},
        {"random.bin", randomData(300'000, 2)},
        {"Grüße.txt", "UTF-8 name"},
    };
    std::string names;
    for (const Content &c : files) {
        writeFile(src.toStdString() + "/" + c.name, c.data);
        names += " " + quote(c.name);
    }
    struct Case {
        const char *label;
        std::string options;
        std::string password;
        bool streamed; // written to a pipe: sizes follow the data in descriptors
    };
    // -0 stores without compression and -P encrypts with the given password. In the streamed cases
    // zip writes to standard output through '-'.
    const std::vector<Case> cases = {
        {"deflated", "", "", false},
        {"stored", "-0", "", false},
        {"encrypted deflated", "-P pw1", "pw1", false},
        {"encrypted stored", "-0 -P pw1", "pw1", false},
        {"streamed", "", "", true},
        {"streamed encrypted", "-P pw1", "pw1", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string file = path("infozip.zip");
        // Removed first because zip adds to an existing archive rather than replacing it.
        QFile::remove(QString::fromStdString(file));
        const std::string target = c.streamed ? "- " + names + " > " + quote(file) : quote(file) + names;
        // -q keeps zip quiet, and -X leaves out extra file attributes, so only the standard fields
        // are written.
        const ProcessResult made = run("cd " + quote(src.toStdString()) + " && zip -q -X " + c.options + " " + target);
        ASSERT_EQ(made.status, 0) << made.output;

        std::map<std::string, std::string> back = readAll(file, c.password);
        ASSERT_EQ(back.size(), files.size());
        for (const Content &f : files)
            EXPECT_TRUE(back[f.name] == f.data) << f.name;
        if (c.password.empty())
            continue;

        // Every encrypted entry refuses a wrong or missing password.
        const RawArchive raw = parseRaw(readFile(file));
        int encrypted = 0;
        // A wrong password and no password at all must both fail on every entry whose flag bit 0
        // marks it encrypted. Entries without that bit are skipped.
        for (const std::string wrong : {"pw2", ""}) {
            ZipReader reader;
            ASSERT_EQ(reader.open(file, wrong), ZipResult::Ok);
            for (int i = 0; i < reader.count(); ++i) {
                if (!(raw.entries[static_cast<std::size_t>(i)].flags & 1))
                    continue;
                ++encrypted;
                std::string data;
                EXPECT_EQ(reader.extract(i, data), ZipResult::Password) << i;
                EXPECT_EQ(reader.lastResult(), ZipResult::Password);
            }
        }
        // Three non-empty files times two wrong passwords give at least six refusals. The bound
        // does not count on the empty file.
        EXPECT_GE(encrypted, 2 * 3) << "all non-empty files are encrypted";
    }
}

// ----- handles ---------------------------------------------------------------------

TEST_F(ZipArchiveTest, OperationsOfTheOtherSideAnswerModeMix)
{
    const std::string file = path("mix.zip");
    // A good archive for the reader side. The writer below makes a different file.
    writeArchive("mix.zip", {{"a.txt", "abc"}});

    ZipWriter writer;
    ASSERT_EQ(writer.create(path("other.zip")), ZipResult::Ok);
    ZipEntryInfo info;
    char buffer[8];
    std::string text;
    // Every reading operation on a writer is refused with ModeMix, and that refusal becomes its
    // last result.
    EXPECT_EQ(writer.getEntry(0, info), ZipResult::ModeMix);
    EXPECT_EQ(writer.extract(0, buffer, sizeof buffer), ZipResult::ModeMix);
    EXPECT_EQ(writer.extract(0, text), ZipResult::ModeMix);
    EXPECT_EQ(writer.extractToFile(0, path("x")), ZipResult::ModeMix);
    EXPECT_EQ(writer.extractToFolder(0, path("x")), ZipResult::ModeMix);
    EXPECT_EQ(writer.lastResult(), ZipResult::ModeMix);

    ZipReader reader;
    ASSERT_EQ(reader.open(file), ZipResult::Ok);
    // Through the ZipHandle base, a reader can be asked to add, and it refuses with ModeMix.
    ZipHandle &handle = reader;
    EXPECT_EQ(handle.add("b.txt", "x"), ZipResult::ModeMix);
    EXPECT_EQ(handle.addFile("b.txt", file), ZipResult::ModeMix);
    EXPECT_EQ(reader.lastResult(), ZipResult::ModeMix);
    EXPECT_STREQ(reader.lastResultText(), "Caller: mixing creation and opening of zip");

    // Each side keeps its own last result, and a refused call changed nothing.
    EXPECT_EQ(writer.add("w.txt", "w"), ZipResult::Ok);
    // The writer's success did not overwrite the reader's last result, so the two objects keep
    // separate state.
    EXPECT_EQ(reader.lastResult(), ZipResult::ModeMix);
    EXPECT_EQ(writer.close(), ZipResult::Ok);
    EXPECT_EQ(reader.extract(0, text), ZipResult::Ok);
    EXPECT_EQ(text, "abc");
    // The writer's archive holds exactly the one entry added after the refused calls.
    EXPECT_EQ(readAll(path("other.zip"), "").size(), 1u);
}

TEST_F(ZipArchiveTest, ReaderRefusesBadCallsWithoutTouchingTheCaller)
{
    const std::string file = path("r.zip");
    writeArchive("r.zip", {{"a.txt", "0123456789"}});

    ZipReader reader;
    // A reader with nothing open reports zero entries.
    EXPECT_EQ(reader.count(), 0);
    std::string text = "unchanged";
    EXPECT_EQ(reader.extract(0, text), ZipResult::BadArguments) << "nothing open";
    EXPECT_EQ(reader.open(path("missing.zip")), ZipResult::NoFile);
    EXPECT_STREQ(reader.lastResultText(), "Couldn't create/open file");
    ASSERT_EQ(reader.open(file), ZipResult::Ok);
    // A second open while one is open is refused with NoChange. The archive already open stays
    // open, with its one entry.
    EXPECT_EQ(reader.open(file), ZipResult::NoChange);
    EXPECT_EQ(reader.count(), 1);

    ZipEntryInfo info;
    // The valid indexes here are 0 and -1. 1 is past the single entry, and -2 is below the special
    // -1.
    EXPECT_EQ(reader.getEntry(1, info), ZipResult::BadArguments);
    EXPECT_EQ(reader.getEntry(-2, info), ZipResult::BadArguments);
    char buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    // The buffer is one byte short of the 10-byte entry: MemorySize, and no byte of the buffer is
    // written.
    EXPECT_EQ(reader.extract(0, buffer, 9), ZipResult::MemorySize);
    EXPECT_EQ(std::string(buffer, 16), std::string(16, '#'));
    // A 9-byte limit on a 10-byte entry gives TooLarge and leaves the string as it was.
    EXPECT_EQ(reader.extract(0, text, 9), ZipResult::TooLarge);
    EXPECT_STREQ(zipResultText(ZipResult::TooLarge), "Entry larger than allowed");
    EXPECT_EQ(text, "unchanged");
    // With exactly 10 bytes the entry fits. No terminating byte is added, so the 11th byte stays
    // '#'.
    EXPECT_EQ(reader.extract(0, buffer, 10), ZipResult::Ok);
    EXPECT_EQ(std::string(buffer, 11), "0123456789#");
    // extractToFile does not create missing folders; it reports NoFile instead.
    EXPECT_EQ(reader.extractToFile(0, path("no/such/folder/a.txt")), ZipResult::NoFile);

    EXPECT_EQ(reader.close(), ZipResult::Ok);
    // After close the reader again has nothing open, so a second close is a bad call.
    EXPECT_EQ(reader.getEntry(0, info), ZipResult::BadArguments);
    EXPECT_EQ(reader.close(), ZipResult::BadArguments);
}

TEST_F(ZipArchiveTest, WriterLifecycle)
{
    ZipWriter writer;
    // Before create, add and close are bad calls.
    EXPECT_EQ(writer.add("a.txt", "x"), ZipResult::BadArguments) << "not created";
    EXPECT_EQ(writer.close(), ZipResult::BadArguments);
    EXPECT_EQ(writer.create(path("no/such/folder/a.zip")), ZipResult::NoFile);
    EXPECT_STREQ(writer.lastResultText(), "Couldn't create/open file");

    ASSERT_EQ(writer.create(path("w.zip")), ZipResult::Ok);
    // A second create while an archive is being written is refused. Writing goes on into w.zip, as
    // the final read shows.
    EXPECT_EQ(writer.create(path("w2.zip")), ZipResult::NoChange);
    // Empty names, names that are not valid UTF-8 and a null data pointer with a nonzero length
    // are all refused.
    EXPECT_EQ(writer.add("", "x"), ZipResult::BadArguments);
    EXPECT_EQ(writer.add(std::string("bad\xff utf8"), "x"), ZipResult::BadArguments);
    EXPECT_EQ(writer.add("a.txt", nullptr, 5), ZipResult::BadArguments);
    EXPECT_EQ(writer.addFile("b.txt", path("missing.txt")), ZipResult::NoFile);
    // addFile refuses a folder just as it refuses a missing file.
    EXPECT_EQ(writer.addFile("b.txt", m_dir.path().toStdString()), ZipResult::NoFile) << "a folder";
    // Refused additions leave nothing behind: the archive is still good.
    EXPECT_EQ(writer.add("a.txt", "x"), ZipResult::Ok);
    EXPECT_EQ(writer.close(), ZipResult::Ok);
    // After close, every addition and a second close answer Ended, and that becomes the last
    // result text.
    EXPECT_EQ(writer.add("c.txt", "x"), ZipResult::Ended);
    EXPECT_EQ(writer.close(), ZipResult::Ended);
    EXPECT_STREQ(writer.lastResultText(), "Caller: additions to the zip have already been ended");

    // Only the one accepted entry reached the archive.
    const std::map<std::string, std::string> back = readAll(path("w.zip"), "");
    EXPECT_EQ(back, (std::map<std::string, std::string>{{"a.txt", "x"}}));
}

TEST_F(ZipArchiveTest, UnfinishedOrFailedArchivesNeverReplaceTheOldOne)
{
    const std::string file = path("keep.zip");
    const std::string good = writeArchive("keep.zip", {{"a.txt", "old"}});
    {
        // This writer goes out of scope without close. The old archive must stay byte for byte,
        // and no other file may remain.
        ZipWriter abandoned;
        ASSERT_EQ(abandoned.create(file), ZipResult::Ok);
        ASSERT_EQ(abandoned.add("a.txt", compressibleData(100000)), ZipResult::Ok);
    }
    EXPECT_TRUE(readFile(file) == good);
    EXPECT_EQ(filesBelow(), std::set<std::string>{"keep.zip"}) << "no temporary file is left";

    // A source that fails while being read leaves a half entry: the writer gives up.
    if (QFile::exists("/proc/self/mem")) {
        ZipWriter failing;
        ASSERT_EQ(failing.create(file), ZipResult::Ok);
        // After a read error the writer refuses everything else with PreviousError, and close does
        // not put the half-written archive in place.
        EXPECT_EQ(failing.addFile("mem", "/proc/self/mem"), ZipResult::ReadError);
        EXPECT_EQ(failing.add("b.txt", "x"), ZipResult::PreviousError);
        EXPECT_EQ(failing.close(), ZipResult::PreviousError);
        EXPECT_TRUE(readFile(file) == good);
        EXPECT_EQ(filesBelow(), std::set<std::string>{"keep.zip"});
    }

    // A writer that completes does replace the old file, and still only keep.zip is left in the
    // folder.
    ZipWriter replacing;
    ASSERT_EQ(replacing.create(file), ZipResult::Ok);
    ASSERT_EQ(replacing.add("a.txt", "new"), ZipResult::Ok);
    ASSERT_EQ(replacing.close(), ZipResult::Ok);
    EXPECT_EQ(readAll(file, "")["a.txt"], "new");
    EXPECT_EQ(filesBelow(), std::set<std::string>{"keep.zip"});
}

TEST_F(ZipArchiveTest, WriterStopsAtThePlainFormatsEntryLimit)
{
    const std::string file = path("many.zip");
    ZipWriter writer;
    ASSERT_EQ(writer.create(file), ZipResult::Ok);
    // Adds 65534 empty entries with '.gz' names, so they are stored and not deflated. The plain
    // format's entry count is 16 bits, and 0xFFFF in it means the real count is in a ZIP64 record.
    for (int i = 0; i < 65534; ++i)
        ASSERT_EQ(writer.add(std::to_string(i) + ".gz", std::string_view()), ZipResult::Ok) << i;
    // The next add is a bad argument, yet the archive still closes normally with the entries it
    // has.
    EXPECT_EQ(writer.add("one-too-many.gz", std::string_view()), ZipResult::BadArguments);
    ASSERT_EQ(writer.close(), ZipResult::Ok);

    ZipReader reader;
    ASSERT_EQ(reader.open(file), ZipResult::Ok);
    EXPECT_EQ(reader.count(), 65534);
    ZipEntryInfo info;
    // Index 65533 is the last entry, and entries keep the order in which they were added.
    ASSERT_EQ(reader.getEntry(65533, info), ZipResult::Ok);
    EXPECT_EQ(info.name, "65533.gz");
}

// ----- encryption ------------------------------------------------------------------

TEST_F(ZipArchiveTest, EncryptedEntriesNeedTheirPassword)
{
    // Two files with known check bytes: the CRC of "a.txt" starts with another byte
    // than its time, that of "c.txt" with the same one.
    std::string matching;
    // Appends a growing number to the text until zlib's CRC-32 has 0x20 as its top byte, the same
    // as the high byte of the fixed time. About one try in 256 succeeds.
    for (int i = 0; matching.empty(); ++i) {
        const std::string candidate = compressibleData(1000) + std::to_string(i);
        if (crc32(0, reinterpret_cast<const Bytef *>(candidate.data()), static_cast<uInt>(candidate.size())) >> 24 == 0x20)
            matching = candidate;
    }
    // a.txt is large enough to be deflated, and its CRC's top byte is not 0x20, as checked below.
    writeFile(path("a.txt"), compressibleData(20000));
    writeFile(path("c.txt"), matching);
    setFixedTime(path("a.txt"));
    setFixedTime(path("c.txt"));
    const std::string file = path("enc.zip");
    ZipWriter writer;
    // All four entries use the password 'right': a deflated file, a stored one, an empty one and
    // the matching file.
    ASSERT_EQ(writer.create(file, "right"), ZipResult::Ok);
    ASSERT_EQ(writer.addFile("a.txt", path("a.txt")), ZipResult::Ok);
    ASSERT_EQ(writer.add("b.zip", "stored"), ZipResult::Ok);
    ASSERT_EQ(writer.add("empty.txt", ""), ZipResult::Ok);
    ASSERT_EQ(writer.addFile("c.txt", path("c.txt")), ZipResult::Ok);
    ASSERT_EQ(writer.close(), ZipResult::Ok);

    EXPECT_EQ(readAll(file, "right").size(), 4u);
    // A change of case, a trailing space and an empty password all count as wrong, but the archive
    // still opens.
    for (const std::string password : {"wrong", "Right", "", "right "}) {
        ZipReader reader;
        ASSERT_EQ(reader.open(file, password), ZipResult::Ok) << "the directory is not encrypted";
        for (int i = 0; i < reader.count(); ++i) {
            std::string data;
            EXPECT_EQ(reader.extract(i, data), ZipResult::Password) << password << " " << i;
            // A refused extraction to a file leaves no file behind.
            EXPECT_EQ(reader.extractToFile(i, path("out.txt")), ZipResult::Password);
        }
    }
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path("out.txt"))));

    // About one wrong password in 256 passes the check byte; the garbage it decrypts
    // to is still reported as a password problem.
    for (int i = 0; i < 2000; ++i) {
        ZipReader reader;
        ASSERT_EQ(reader.open(file, "wrong" + std::to_string(i)), ZipResult::Ok);
        std::string data;
        ASSERT_EQ(reader.extract(0, data), ZipResult::Password) << i;
    }

    // The time's high byte counts only for entries with a data descriptor; without
    // that flag the check byte has to match the CRC's high byte.
    std::string zip = readFile(file);
    const RawArchive raw = parseRaw(zip);
    // Clears bit 3 in both the central record (+8) and the local header (+6) of entries 0 and 3.
    for (std::size_t i : {0, 3}) {
        const RawEntry &e = raw.entries[i];
        // Both entries carry the fixed time, whose high byte is 0x20, as worked out at fixedTime.
        ASSERT_EQ((e.dosTime >> 8) & 0xFF, 0x20u);
        put16(zip, e.recordOffset + 8, e.flags & ~0x0008u);
        put16(zip, e.localOffset + 6, e.flags & ~0x0008u);
    }
    // a.txt's CRC has a different top byte, so its check byte no longer matches.
    ASSERT_NE(raw.entries[0].crc >> 24, 0x20u);
    writeFile(file, zip);
    ZipReader reader;
    ASSERT_EQ(reader.open(file, "right"), ZipResult::Ok);
    std::string data;
    // Without bit 3 the reader compares the check byte with the CRC's top byte, so a.txt fails
    // even with the right password.
    EXPECT_EQ(reader.extract(0, data), ZipResult::Password);
    EXPECT_EQ(reader.extract(1, data), ZipResult::Ok) << "other entries are unaffected";
    EXPECT_EQ(reader.extract(3, data), ZipResult::Ok) << "the CRC's high byte matches";
    EXPECT_TRUE(data == matching);
}

// ----- hostile input ---------------------------------------------------------------

TEST_F(ZipArchiveTest, EveryTruncationFailsToOpen)
{
    // A deflated and a stored entry, so a cut can fall inside either kind of data as well as
    // inside the records.
    const std::string zip =
        writeArchive("whole.zip", {{"a.txt", compressibleData(300)}, {"b.zip", "stored bytes"}});
    const std::string file = path("cut.zip");
    // Every prefix, from empty up to one byte short, removes at least the last byte of the 22-byte
    // end record, and each must be refused at open with NoFile.
    for (std::size_t size = 0; size < zip.size(); ++size) {
        writeFile(file, zip.substr(0, size));
        ZipReader reader;
        EXPECT_EQ(reader.open(file), ZipResult::NoFile) << size;
    }
}

// Damages one byte at a time. A damaged archive may fail in many ways, but whatever
// it hands out as a success is the original data.
TEST_F(ZipArchiveTest, DamagedBytesNeverYieldWrongData)
{
    // Each byte is damaged with the lowest bit, the highest bit and all bits flipped, in a plain
    // and in an encrypted archive.
    const std::vector<Content> entries = {{"a.txt", compressibleData(300)}, {"b.zip", "stored bytes"}};
    for (const std::string password : {"", "pw"}) {
        const std::string zip = writeArchive("whole.zip", entries, password);
        const std::string file = path("damaged.zip");
        for (std::size_t pos = 0; pos < zip.size(); ++pos) {
            for (unsigned char flip : {0x01, 0x80, 0xFF}) {
                std::string damaged = zip;
                damaged[pos] = static_cast<char>(damaged[pos] ^ flip);
                writeFile(file, damaged);
                ZipReader reader;
                // An open that fails must fail with NoFile and no other code.
                if (reader.open(file, password) != ZipResult::Ok) {
                    EXPECT_EQ(reader.lastResult(), ZipResult::NoFile);
                    continue;
                }
                for (int i = 0; i < reader.count(); ++i) {
                    std::string data;
                    // The 1 MiB limit caps what a damaged size field can make the reader produce.
                    // A refusal there is TooLarge, which is allowed.
                    const ZipResult r = reader.extract(i, data, 1 << 20);
                    const std::set<ZipResult> allowed = {ZipResult::Ok, ZipResult::Corrupt,
                                                         ZipResult::Password, ZipResult::TooLarge};
                    EXPECT_TRUE(allowed.count(r)) << pos << ": " << zipResultText(r);
                    if (r == ZipResult::Ok) {
                        // Success counts only with the exact original bytes of that entry.
                        EXPECT_TRUE(data == entries[static_cast<std::size_t>(i)].data) << pos;
                    }
                }
            }
        }
    }
}

TEST_F(ZipArchiveTest, EndRecordsThatLieAreRefused)
{
    const std::string zip = writeArchive("whole.zip", {{"a.txt", "abc"}, {"b.txt", "def"}});
    const std::size_t end = zip.size() - 22;
    // Each lambda patches one end record field: disk number +4, entries on this disk +8, total
    // entries +10, directory size +12, directory offset +16, comment length +20. The last one
    // breaks the signature itself.
    const std::vector<std::pair<const char *, std::function<void(std::string &)>>> cases = {
        {"all-ones entry count", [&](std::string &z) { put16(z, end + 8, 0xFFFF), put16(z, end + 10, 0xFFFF); }},
        {"huge entry count", [&](std::string &z) { put16(z, end + 8, 60000), put16(z, end + 10, 60000); }},
        {"count differs per disk", [&](std::string &z) { put16(z, end + 8, 3); }},
        {"directory larger than the file", [&](std::string &z) { put32(z, end + 12, 0xFFFFFFF0u); }},
        {"directory offset past the end", [&](std::string &z) { put32(z, end + 16, 0x7FFFFFF0u); }},
        {"directory offset into the data", [&](std::string &z) { put32(z, end + 16, 1); }},
        {"second disk", [&](std::string &z) { put16(z, end + 4, 1); }},
        {"comment longer than the file", [&](std::string &z) { put16(z, end + 20, 5); }},
        {"no end record", [&](std::string &z) { z[end] = 'X'; }},
    };
    const std::string file = path("lying.zip");
    for (const auto &[label, damage] : cases) {
        std::string bad = zip;
        damage(bad);
        writeFile(file, bad);
        ZipReader reader;
        // Every such lie is caught at open, not later at extraction.
        EXPECT_EQ(reader.open(file), ZipResult::NoFile) << label;
    }
}

// The archive comment is free text and may hold the end record's signature, even a
// whole record. The reader takes the record whose comment runs exactly to the end of
// the file, and reads the entries that record describes.
TEST_F(ZipArchiveTest, CommentsHoldingTheEndSignatureAreSkipped)
{
    const std::vector<Content> entries = {{"a.txt", compressibleData(500)}, {"b.zip", "stored bytes"}};
    const std::string zip = writeArchive("plain.zip", entries);
    const std::size_t end = zip.size() - 22;
    const std::string signature("PK\x05\x06", 4);
    // A whole end record: `count` entries, directory of `size` bytes at `offset`,
    // `comment` bytes of comment.
    auto record = [&](std::uint32_t count, std::uint32_t size, std::uint32_t offset, std::uint32_t comment) {
        std::string r = signature + std::string(18, '\0');
        put16(r, 8, count);
        put16(r, 10, count);
        put32(r, 12, size);
        put32(r, 16, offset);
        put16(r, 20, comment);
        return r;
    };
    // The real directory's size and offset, so one case can describe the real directory while
    // claiming a longer comment.
    const std::uint32_t realSize = get32(zip, end + 12);
    const std::uint32_t realOffset = get32(zip, end + 16);
    struct Case {
        const char *label;
        std::string comment;
    };
    // Some cases end with a complete record whose own comment runs exactly to the end of the file,
    // such as 'note' plus an empty record. The reader must still read the real record's two
    // entries. The longest case fills the 16-bit comment length field completely.
    const std::vector<Case> cases = {
        {"signature at the start", signature + "in a comment"},
        {"signature at the end", "ends with " + signature},
        {"empty record followed by text", record(0, 0, 0, 0) + "tail"},
        {"record of an empty archive ending the comment", "note " + record(0, 0, 0, 0)},
        {"record pointing at the entry data", record(1, 46, 0, 0)},
        {"record with a longer comment", record(2, realSize, realOffset, 40) + "x"},
        {"copy of the real record", zip.substr(end) + "after"},
        {"many signatures", signature + signature + "PK" + signature + record(0, 0, 0, 3) + "abc"},
        {"longest comment", signature + std::string(0xFFFF - 4, 'c')},
    };
    const std::string file = path("commented.zip");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The comment length field is 16 bits, so no case may exceed 0xFFFF bytes.
        ASSERT_LE(c.comment.size(), 0xFFFFu);
        std::string commented = zip;
        // Sets the real record's comment length so its comment runs exactly to the end of the
        // file.
        put16(commented, end + 20, static_cast<std::uint32_t>(c.comment.size()));
        commented += c.comment;
        writeFile(file, commented);

        ZipReader reader;
        EXPECT_EQ(reader.open(file), ZipResult::Ok);
        EXPECT_EQ(reader.count(), 2);
        for (int i = 0; i < reader.count(); ++i) {
            ZipEntryInfo info;
            std::string data;
            EXPECT_EQ(reader.getEntry(i, info), ZipResult::Ok);
            EXPECT_EQ(info.name, entries[static_cast<std::size_t>(i)].name);
            EXPECT_EQ(reader.extract(i, data), ZipResult::Ok);
            EXPECT_TRUE(data == entries[static_cast<std::size_t>(i)].data) << info.name;
        }
        reader.close();
    }

    // Info-ZIP writes such a comment as given: a signature whose would-be record
    // (disk numbers 0x0101, comment length 0x0101) fits in the rest of the comment.
    REQUIRE_TOOL("zip");
    const QString src = m_dir.filePath("src");
    ASSERT_TRUE(QDir().mkpath(src));
    writeFile(src.toStdString() + "/a.txt", entries[0].data);
    const std::string comment = path("comment.txt");
    // The comment is a signature, 18 bytes of 0x01 and 300 'c'. The would-be record claims 0x0101
    // = 257 comment bytes while 300 follow its 22 bytes, so it fits in the file without reaching
    // its end.
    writeFile(comment, signature + std::string(18, '\x01') + std::string(300, 'c'));
    const std::string infoZip = path("infozip-commented.zip");
    const ProcessResult made =
        run("cd " + quote(src.toStdString()) + " && zip -q -X -z " + quote(infoZip) + " a.txt < " + quote(comment));
    ASSERT_EQ(made.status, 0) << made.output;
    // Confirms that zip kept the fake record bytes, so the read below really meets them.
    ASSERT_NE(readFile(infoZip).find(signature + std::string(18, '\x01')), std::string::npos);
    const std::map<std::string, std::string> back = readAll(infoZip, "");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_TRUE(back.at("a.txt") == entries[0].data);

    // A record whose comment would run past the end of the file does not count;
    // without another one the file is no archive.
    {
        std::string bad = zip;
        // Claims 7 comment bytes while only 6 follow, so the only record runs past the end.
        put16(bad, end + 20, 7);
        bad += "abcdef";
        writeFile(file, bad);
        ZipReader reader;
        EXPECT_EQ(reader.open(file), ZipResult::NoFile);
    }
    // Stray bytes after the comment (a padded download) are tolerated as other readers
    // do, and a signature among them does not hide the real record.
    for (const std::string &stray : {std::string("xyz"), signature + "xyz"}) {
        std::string padded = zip;
        // Here the 6 claimed comment bytes are present, then the stray bytes follow, so no
        // record's comment ends exactly at the end of the file.
        put16(padded, end + 20, 6);
        padded += "abcdef" + stray;
        writeFile(file, padded);
        ZipReader reader;
        ASSERT_EQ(reader.open(file), ZipResult::Ok) << stray.size();
        EXPECT_EQ(reader.count(), 2);
        std::string data;
        EXPECT_EQ(reader.extract(1, data), ZipResult::Ok);
        EXPECT_EQ(data, entries[1].data);
    }
}

TEST_F(ZipArchiveTest, EntriesWhoseRecordsLieAreCorrupt)
{
    const std::string text = compressibleData(5000);
    // The same 5000-byte text under a deflated name and a stored name.
    const std::string zip = writeArchive("whole.zip", {{"a.txt", text}, {"b.zip", text}});
    const RawArchive raw = parseRaw(zip);
    struct Case {
        const char *label;
        int entry;
        std::size_t offset; // central record field unless `local`
        bool local;
        std::uint32_t value;
        // wide selects a 32-bit patch instead of a 16-bit one. expected is the answer for both
        // extract calls.
        bool wide;
        ZipResult expected;
    };
    // Central offsets: method +10, CRC +16, compressed size +20, uncompressed size +24, local
    // header offset +42. Local header offsets: CRC +14, compressed size +18, name length +26,
    // extra length +28.
    const std::vector<Case> cases = {
        {"stored size past the directory", 0, 20, false, 0x00FFFFFF, true, ZipResult::Corrupt},
        {"deflated size one short", 0, 20, false, raw.entries[0].compressedSize - 1, true, ZipResult::Corrupt},
        {"stored entry size one short", 1, 20, false, 4999, true, ZipResult::Corrupt},
        {"declared size smaller", 0, 24, false, 100, true, ZipResult::Corrupt},
        {"declared size larger", 0, 24, false, 5001, true, ZipResult::Corrupt},
        {"stored declared size larger", 1, 24, false, 5001, true, ZipResult::Corrupt},
        {"wrong CRC", 0, 16, false, raw.entries[0].crc ^ 1, true, ZipResult::Corrupt},
        {"wrong CRC of stored entry", 1, 16, false, raw.entries[1].crc ^ 0x10000, true, ZipResult::Corrupt},
        {"unknown method", 0, 10, false, 12, false, ZipResult::Corrupt},
        {"local header offset past the data", 0, 42, false, 0x7FFFFFFF, true, ZipResult::Corrupt},
        {"local header offset off by one", 1, 42, false, raw.entries[1].localOffset + 1, true, ZipResult::Corrupt},
        {"local name length huge", 0, 26, true, 0xFFFF, false, ZipResult::Corrupt},
        {"local extra length huge", 1, 28, true, 0xFFFF, false, ZipResult::Corrupt},
        // The central directory is authoritative for sizes and CRC.
        {"local sizes lie", 0, 18, true, 0xFFFFFFFF, true, ZipResult::Ok},
        {"local CRC lies", 1, 14, true, 0, true, ZipResult::Ok},
    };
    const std::string file = path("lying.zip");
    const std::string target = path("target.txt");
    for (const Case &c : cases) {
        const RawEntry &e = raw.entries[static_cast<std::size_t>(c.entry)];
        std::string bad = zip;
        // at is absolute: the start of the record plus the field offset.
        const std::size_t at = (c.local ? e.localOffset : e.recordOffset) + c.offset;
        if (c.wide)
            put32(bad, at, c.value);
        else
            put16(bad, at, c.value);
        writeFile(file, bad);
        // Reset each time, so a failed extraction can be seen to leave the previous content in
        // place.
        writeFile(target, "previous");

        ZipReader reader;
        // Damaged entry fields never stop open; they show only when that entry is extracted.
        ASSERT_EQ(reader.open(file), ZipResult::Ok) << c.label;
        std::string data;
        EXPECT_EQ(reader.extract(c.entry, data), c.expected) << c.label;
        EXPECT_EQ(reader.extractToFile(c.entry, target), c.expected) << c.label;
        // On failure the old content stays; on success the file holds the text.
        EXPECT_TRUE(readFile(target) == (c.expected == ZipResult::Ok ? text : "previous")) << c.label;
        if (c.expected == ZipResult::Ok) {
            EXPECT_TRUE(data == text) << c.label;
        }
    }
}

// An entry that claims a small size but inflates to a large one is cut off at the
// claimed size, in memory and on disk.
TEST_F(ZipArchiveTest, InflationStopsAtTheDeclaredSize)
{
    // 20 million zeros deflate to under 100 000 bytes, a ratio of more than 200 to 1.
    const std::string zeros(20'000'000, '\0');
    std::string zip = writeArchive("bomb.zip", {{"bomb.bin", zeros}});
    const RawArchive raw = parseRaw(zip);
    ASSERT_LT(raw.entries[0].compressedSize, 100'000u);
    const std::string file = path("bomb.zip");
    {
        ZipReader honest;
        ASSERT_EQ(honest.open(file), ZipResult::Ok);
        std::vector<char> small(1000);
        // Even the true size refuses a 1000-byte buffer and a 1 000 000-byte limit.
        EXPECT_EQ(honest.extract(0, small.data(), small.size()), ZipResult::MemorySize);
        std::string data;
        EXPECT_EQ(honest.extract(0, data, 1'000'000), ZipResult::TooLarge);
    }

    // Lowers the central uncompressed size (+24) to 1000, while the data still inflates to 20
    // million bytes.
    put32(zip, raw.entries[0].recordOffset + 24, 1000);
    writeFile(file, zip);
    ZipReader reader;
    ASSERT_EQ(reader.open(file), ZipResult::Ok);
    // 64 guard bytes follow the 1000 the reader may use.
    std::vector<char> buffer(1000 + 64, '#');
    EXPECT_EQ(reader.extract(0, buffer.data(), 1000), ZipResult::Corrupt);
    EXPECT_EQ(std::string(buffer.end() - 64, buffer.end()), std::string(64, '#')) << "nothing past the length";
    std::string data;
    // The string stays empty and no output file appears: nothing of the cut-off data is handed
    // out.
    EXPECT_EQ(reader.extract(0, data), ZipResult::Corrupt);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(reader.extractToFile(0, path("bomb.out")), ZipResult::Corrupt);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path("bomb.out"))));
}

TEST_F(ZipArchiveTest, ExtractionIntoAFolderStaysInside)
{
    struct Case {
        std::string name;    // as written
        std::string written; // the file below the target folder, empty when refused
    };
    const std::vector<Case> cases = {
        {"../../evil", "evil"},
        {"/abs/path", "abs/path"},
        {"C:/x/../../y", "y"}, // turned into "C:\x\..\..\y" below
        {"..", ""},
        {"../up", ""},
        {"a/..", ""},
        {"ok/sub/file.txt", "ok/sub/file.txt"},
    };
    std::vector<Content> entries;
    for (const Case &c : cases)
        entries.push_back({c.name, "content of " + c.name});
    // The 12-character replacement has the same length, so no offset or size in the records
    // changes. It replaces every occurrence, which includes the name in both headers.
    std::string zip = writeArchive("hostile.zip", entries);
    // The writer turns "\" into "/"; put the backslashes of a foreign archive back.
    for (std::size_t at; (at = zip.find("C:/x/../../y")) != std::string::npos;)
        zip.replace(at, 12, "C:\\x\\..\\..\\y");
    writeFile(path("hostile.zip"), zip);

    // The target folder does not exist yet. The files written below it show that extractToFolder
    // creates it and the entry's subfolders.
    const std::string target = path("work/target");
    ZipReader reader;
    ASSERT_EQ(reader.open(path("hostile.zip")), ZipResult::Ok);
    std::set<std::string> expected = {"hostile.zip"};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        const ZipResult r = reader.extractToFolder(static_cast<int>(i), target);
        // A name that still steps to a parent after cleaning ('..', '../up', 'a/..') is refused
        // with BadArguments.
        if (c.written.empty()) {
            EXPECT_EQ(r, ZipResult::BadArguments) << c.name;
            continue;
        }
        EXPECT_EQ(r, ZipResult::Ok) << c.name;
        expected.insert("work/target/" + c.written);
        // The content check shows that each file got its own entry's data.
        EXPECT_EQ(readFile(target + "/" + c.written), "content of " + c.name);
    }
    // The folder holds exactly the archive and the allowed files, so nothing landed outside
    // work/target.
    EXPECT_EQ(filesBelow(), expected);
}

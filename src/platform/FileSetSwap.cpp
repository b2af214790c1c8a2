/*
 * Writes, reads and applies the journal of a file-set swap. writeFileSetSwap writes a text journal
 * through QSaveFile: the fixed first line, one marker line, then one "replace NAME" or "remove
 * NAME" line per entry. carryOutFileSetSwap and settleFileSetSwap read it back with readSwap, then
 * either apply it with carryOut or drop the ".partial" files. Folder syncs follow the renames and
 * removals so they last over a power cut. The journal is deleted only after every step succeeds,
 * so a rerun resumes where a cut-off run stopped.
 */
#include "platform/FileSetSwap.h"

#include <QFile>
#include <QSaveFile>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

namespace velm {

namespace {

namespace fs = std::filesystem;

const char *const kFirstLine = "quenlar file set swap 1";

// The name must start with the prefix and have at least one more character, and may hold no "/",
// CR or LF, so an entry can neither leave the folder nor break the line format. With prefix
// "alps.", "alps.tiles" passes but "alps." and "other.tiles" do not; an empty prefix accepts any
// bare name.
bool isEntryName(const std::string &name, const std::string &prefix)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\r\n") == std::string::npos &&
           name.rfind(prefix, 0) == 0 && name.size() > prefix.size();
}

// A bare journal name has an empty parent, and "." keeps the joined paths relative to the current
// folder.
fs::path folderOf(const std::string &journalPath)
{
    const fs::path folder = fs::path(journalPath).parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

// A rename or removal lasts over a power cut only once its folder is synced.
void syncFolder(const fs::path &folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

bool readSwap(const std::string &journalPath, const std::string &prefix, FileSetSwap &swap, std::string &error)
{
    QFile file(QString::fromStdString(journalPath));
    if (!file.open(QIODevice::ReadOnly)) {
        error = "Cannot read " + journalPath;
        return false;
    }
    // A journal names a handful of files; anything longer is not one of ours.
    const QByteArray bytes = file.read(64 * 1024);
    std::istringstream in(bytes.toStdString());
    std::string line;
    if (!std::getline(in, line) || line != kFirstLine) {
        error = journalPath + " is not a file set journal";
        return false;
    }
    bool haveMarker = false;
    while (std::getline(in, line)) {
        const auto space = line.find(' ');
        const std::string word = line.substr(0, space);
        const std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
        // Only the first marker line is taken. A second one, an unknown word, an empty line or a
        // name outside the prefix rejects the whole journal. The newline that ends the written
        // text yields no empty line.
        if (word == "marker" && !haveMarker) {
            swap.marker = value;
            haveMarker = true;
        } else if ((word == "replace" || word == "remove") && isEntryName(value, prefix)) {
            (word == "replace" ? swap.replaced : swap.removed).push_back(value);
        } else {
            error = journalPath + " names something other than this map's files";
            return false;
        }
    }
    // A "marker" line without a value leaves the marker empty, which counts as none.
    if (!haveMarker || swap.marker.empty()) {
        error = journalPath + " has no marker";
        return false;
    }
    return true;
}

bool carryOut(const std::string &journalPath, const FileSetSwap &swap, std::string &error)
{
    const fs::path folder = folderOf(journalPath);
    std::error_code ec;
    for (const std::string &name : swap.replaced) {
        const fs::path partial = folder / partialNameOf(name);
        // When the ".partial" file is gone but the final name exists, the rename was done by an
        // earlier run and is skipped; this is what makes a rerun finish the swap.
        if (fs::exists(partial, ec)) {
            fs::rename(partial, folder / name, ec);
            if (ec) {
                error = "Cannot rename " + partial.string() + " - " + ec.message();
                return false;
            }
        } else if (!fs::exists(folder / name, ec)) {
            // Neither the new file nor its place holds anything: the set is not whole.
            error = "Missing " + partial.string();
            return false;
        }
    }
    for (const std::string &name : swap.removed) {
        // Removing a file that no longer exists sets no error, so removals done by an earlier run
        // pass.
        fs::remove(folder / name, ec);
        if (ec) {
            error = "Cannot delete " + (folder / name).string() + " - " + ec.message();
            return false;
        }
    }
    // The moves must be on disk before the journal goes. Otherwise a power cut could keep the
    // deletion and lose moves that no journal would then redo. The second sync makes the deletion
    // itself last.
    syncFolder(folder);
    fs::remove(journalPath, ec);
    if (ec) {
        error = "Cannot delete " + journalPath + " - " + ec.message();
        return false;
    }
    syncFolder(folder);
    return true;
}

} // namespace

std::string partialNameOf(const std::string &finalName)
{
    return finalName + ".partial";
}

std::string fileSetSwapJournalOf(const std::string &documentPath)
{
    return documentPath + ".swap";
}

std::string fileSetSwapPrefixOf(const std::string &documentPath)
{
    const std::string name = fs::path(documentPath).filename().string();
    const auto dot = name.rfind('.');
    // "maps/alps.qmap" gives "alps.", "alps" gives "alps.", "a.b.c" gives "a.b." and ".hidden"
    // (dot at position 0) gives ".hidden.".
    return (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + ".";
}

bool writeFileSetSwap(const std::string &journalPath, const FileSetSwap &swap, const std::string &prefix,
                      std::string &error)
{
    // The marker has to fit on one line because readSwap parses the journal line by line.
    if (swap.marker.empty() || swap.marker.find_first_of("\r\n") != std::string::npos) {
        error = "A file set swap needs a one-line marker";
        return false;
    }
    std::string text = std::string(kFirstLine) + "\nmarker " + swap.marker + "\n";
    // All replaced names are written before the removed ones; reading keeps the order within each
    // list.
    for (const auto *list : {&swap.replaced, &swap.removed})
        for (const std::string &name : *list) {
            if (!isEntryName(name, prefix)) {
                error = "Cannot replace '" + name + "' together with this map's files";
                return false;
            }
            text += (list == &swap.replaced ? "replace " : "remove ") + name + "\n";
        }
    // QSaveFile writes to a temporary file and renames it on commit, so a crash never leaves a
    // half-written journal at journalPath; cancelWriting discards the temporary file.
    QSaveFile file(QString::fromStdString(journalPath));
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), qint64(text.size())) != qint64(text.size())) {
        error = "Cannot write " + journalPath + " - " + file.errorString().toStdString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        error = "Cannot write " + journalPath + " - " + file.errorString().toStdString();
        return false;
    }
    // The journal must be on disk before the caller saves the document that carries its marker.
    syncFolder(folderOf(journalPath));
    return true;
}

bool carryOutFileSetSwap(const std::string &journalPath, std::string &error)
{
    // Written by this process a moment ago, with names checked then: any prefix.
    FileSetSwap swap;
    // The empty prefix makes isEntryName check only that each entry is a bare file name.
    if (!readSwap(journalPath, std::string(), swap, error))
        return false;
    return carryOut(journalPath, swap, error);
}

bool settleFileSetSwap(const std::string &journalPath, const std::string &documentMarker, const std::string &prefix,
                       std::string &error)
{
    std::error_code ec;
    if (!fs::exists(journalPath, ec))
        return true;
    FileSetSwap swap;
    if (!readSwap(journalPath, prefix, swap, error))
        return false;
    // Without a matching marker, the partial files are deleted first and their errors ignored;
    // only a failure to delete the journal is reported. A cut between the two steps leaves a
    // journal that the next open settles again.
    if (swap.marker == documentMarker)
        return carryOut(journalPath, swap, error);
    // The document was not saved with the new set: the old set stays.
    const fs::path folder = folderOf(journalPath);
    for (const std::string &name : swap.replaced)
        fs::remove(folder / partialNameOf(name), ec);
    fs::remove(journalPath, ec);
    if (ec) {
        error = "Cannot delete " + journalPath + " - " + ec.message();
        return false;
    }
    return true;
}

} // namespace velm

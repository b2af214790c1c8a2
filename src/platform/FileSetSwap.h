#pragma once
// Replacing a set of files as one. The new files are written first under their final
// names plus ".partial"; a journal then lists which of them take the place of which
// files and which files go, and a document save makes the change the valid one. A
// process killed at any moment leaves either the old set or the new one:
//   - before the journal is written, the old files are untouched (leftover ".partial"
//     files are overwritten by the next run);
//   - after it, the next open of the document settles the journal: when the
//     document carries the journal's marker (it was saved), the remaining moves and
//     removals are carried out; otherwise the new files are dropped.
// Journal entries are bare file names in the journal's folder that start with a
// prefix the caller names, so a journal found on disk cannot touch other files.

#include <string>
#include <vector>

namespace velm {

// The name a new file is written under until it replaces `finalName`.
std::string partialNameOf(const std::string &finalName);

// The journal of a document's files: the document's path + ".swap". Its entries start
// with the document's file name without its last extension and a dot.
std::string fileSetSwapJournalOf(const std::string &documentPath);
std::string fileSetSwapPrefixOf(const std::string &documentPath);

struct FileSetSwap {
    std::string marker;                // what the saved document carries once the swap counts
    std::vector<std::string> replaced; // final names whose ".partial" file takes their place
    std::vector<std::string> removed;  // final names that go
};

// Writes the journal at `journalPath` (synced to disk). False with `error` when it
// cannot be written or an entry is not a bare file name starting with `prefix`.
bool writeFileSetSwap(const std::string &journalPath, const FileSetSwap &swap, const std::string &prefix,
                      std::string &error);

// Carries out the journal's moves and removals and deletes it. Steps already done are
// skipped, so a swap cut off half-way is finished by calling this again.
bool carryOutFileSetSwap(const std::string &journalPath, std::string &error);

// Settles a journal left by a killed process (nothing when there is none): carried
// out when `documentMarker` equals its marker, else its ".partial" files and the
// journal are deleted. A journal that cannot be read or names files outside `prefix`
// is left alone and reported. Returns false with `error` when something could not be
// done.
bool settleFileSetSwap(const std::string &journalPath, const std::string &documentMarker, const std::string &prefix,
                       std::string &error);

} // namespace velm

#pragma once
// Which local document was last saved for which server map, so that opening a
// server map can offer the local file instead. Kept in "files.xml" in the per-user
// data folder: a root "files" with one "file" element per map, attributes "mapid"
// and "path", UTF-8 text and no XML declaration.

#include <QString>

#include <map>

namespace velm {

class LocalMapIndex {
public:
    // Map IDs ordered by their UTF-16 code units, spelled out rather than left to
    // whatever order QString happens to define.
    struct CodeUnitLess {
        bool operator()(const QString &a, const QString &b) const;
    };
    using Entries = std::map<QString, QString, CodeUnitLess>;

    // The index in the per-user data folder ("Velm/files.xml"); the folder is
    // looked up, and created, when loading or saving.
    LocalMapIndex() = default;
    // The index kept in the file `filePath` instead.
    explicit LocalMapIndex(const QString &filePath);
    // The index kept as "files.xml" in `folder`, which must exist to save.
    static LocalMapIndex inFolder(const QString &folder);

    // "files.xml" in the per-user data folder; empty when the folder cannot be
    // determined or created.
    static QString defaultFilePath();
    QString filePath() const;

    // Replaces the entries with those of the file. A missing, unreadable or broken
    // file, or one without a "files" element, gives an empty index. Entries without
    // a map ID or whose document no longer exists are left out, so they vanish at
    // the next save; a later entry for the same ID replaces an earlier one.
    void load();
    // Writes all entries in ID order over the file. On failure returns false with
    // the reason in `error` (when given) and leaves the old file as it was.
    bool save(QString *error = nullptr) const;

    // The document recorded for `mapId`; empty when there is none.
    QString pathFor(const QString &mapId) const;
    void set(const QString &mapId, const QString &path);
    const Entries &entries() const { return m_entries; }

private:
    QString m_filePath; // empty: the default location
    Entries m_entries;
};

} // namespace velm

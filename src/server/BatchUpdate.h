#pragma once
// Publishing every map document of a folder in one unattended run: the file list,
// the rule that skips maps with nothing to send, and the task that opens, publishes
// and closes each document on its worker thread while every message of the run goes
// into the task's log.

#include "platform/PgTask.h"
#include "server/MapPublisher.h"
#include "server/ServerCatalog.h"

#include <QString>

#include <string>
#include <vector>

namespace velm {

class LocalMapIndex;

// The publishing mode of each part of a map, as chosen for a batch (PublishMode).
struct BatchModes {
    int info = PublishAuto;
    int points = PublishAuto;
    int image = PublishAuto;
    int thumb = PublishAuto;
};

// The texts of the modes, in PublishMode order, as the batch dialog offers them.
inline constexpr const char *kBatchModeTexts[] = {"Auto", "Force update", "Don't update"};

// An item is due when its mode forces it, or when its mode is Auto and its update
// flag is set.
bool batchItemDue(int mode, bool flagSet);
// Whether a document with these update flags has anything to send under `modes`
// (map information and points follow need-server-update); a document without is
// skipped.
bool batchHasWork(const BatchModes &modes, bool needServerUpdate, bool needPictureUpdate, bool needThumbUpdate);

// The map documents ("*.velm") directly in `folder`, sub-folders not searched, in
// the order the file system lists them.
std::vector<std::string> listBatchFiles(const QString &folder);

// Where the folder choice of a batch starts when none was used before: the document
// of the index's first entry in ID order, or empty.
QString defaultBatchStart(const LocalMapIndex &index);

// The batch publishing task ("Updating Server...", with log).
class VelmsServerUpdateTask : public CPgTask {
public:
    // Messages go through `prompt`, which writes them into this task's log from now
    // until OnFinish.
    VelmsServerUpdateTask(std::vector<std::string> files, const BatchModes &modes, LogRedirectPrompt &prompt);
    ~VelmsServerUpdateTask() override;

    int Run(CPgTaskProgress &progress) override;
    // Ends the redirection and writes the summary to the log.
    void OnFinish(CPgTaskProgress &progress, bool stopped, const std::string &text) override;

    // What publishing may ask of the program (a batch never opens the properties).
    PublishHooks hooks;
    // Nobody can undo in a batch: a map whose server version is newer while the
    // document has unpublished changes fails unless a side is chosen here.
    ServerNewerChoice whenServerNewer = ServerNewerChoice::Stop;
    // The pause after each document, in milliseconds.
    static constexpr int kPauseMs = 500;

    const std::vector<std::string> &files() const { return m_files; }
    const BatchModes &modes() const { return m_modes; }
    long mapsUpdated() const { return m_updated; }
    long mapsAdded() const { return m_added; }
    long mapsSkipped() const { return m_skipped; }
    long mapsFailed() const { return m_failed; }

    // The summary written at the end.
    static std::string summaryText(long files, long added, long updated, long skipped, long failed);

private:
    // Publishes one file; false when it could not be opened.
    bool processFile(const std::string &path, CPgTaskProgress &progress);
    // Counts and logs a map that failed; true, so the batch goes on.
    bool failed(CPgTaskProgress &progress);
    // Waits kPauseMs, or less when the task is stopped meanwhile.
    static void pause(const CPgTaskProgress &progress);

    std::vector<std::string> m_files;
    BatchModes m_modes;
    long m_updated = 0;
    long m_added = 0;
    long m_skipped = 0;
    long m_failed = 0;
    LogRedirectPrompt &m_prompt;
};

} // namespace velm

#include "server/BatchUpdate.h"

#include "model/VelmDoc.h"
#include "platform/DisplaySettings.h"
#include "server/LocalMapIndex.h"
#include "server/ServerCatalog.h"

#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <thread>

namespace velm {

bool batchItemDue(int mode, bool flagSet)
{
    return mode == PublishForce || (mode == PublishAuto && flagSet);
}

bool batchHasWork(const BatchModes &modes, bool needServerUpdate, bool needPictureUpdate, bool needThumbUpdate)
{
    return batchItemDue(modes.info, needServerUpdate) || batchItemDue(modes.points, needServerUpdate) ||
           batchItemDue(modes.image, needPictureUpdate) || batchItemDue(modes.thumb, needThumbUpdate);
}

std::vector<std::string> listBatchFiles(const QString &folder)
{
    std::vector<std::string> files;
    if (folder.isEmpty())
        return files;
    // Unsorted: the order the file system lists them. Name filters ignore case, as
    // the extension does where maps are usually made.
    const QDir dir(folder, QStringLiteral("*.velm"), QDir::Unsorted, QDir::Files | QDir::Hidden);
    for (const QFileInfo &file : dir.entryInfoList())
        files.push_back(QDir::toNativeSeparators(file.absoluteFilePath()).toStdString());
    return files;
}

QString defaultBatchStart(const LocalMapIndex &index)
{
    // The entries are kept in ID order.
    const auto &entries = index.entries();
    return entries.empty() ? QString() : entries.begin()->second;
}

VelmsServerUpdateTask::VelmsServerUpdateTask(std::vector<std::string> files, const BatchModes &modes,
                                             LogRedirectPrompt &prompt)
    : CPgTask("Updating Server...", true), m_files(std::move(files)), m_modes(modes), m_prompt(prompt)
{
    // From now on every message of the program lands in this task's log, so that the
    // batch runs unattended.
    m_prompt.redirectTo(&progress());
}

VelmsServerUpdateTask::~VelmsServerUpdateTask()
{
    // A task that never reached OnFinish must not leave the messages pointing at its
    // log once it is gone.
    m_prompt.redirectTo(nullptr);
}

int VelmsServerUpdateTask::Run(CPgTaskProgress &progress)
{
    // Weights stay as the documents have them while they are opened and published.
    int &autoWeights = displaySettings().autoWeights;
    const int savedAutoWeights = autoWeights;
    autoWeights = 0;

    const size_t n = m_files.size();
    for (size_t i = 0; i < n; ++i) {
        const std::string name = QFileInfo(QString::fromStdString(m_files[i])).fileName().toStdString();
        const std::string text = "Processing '" + name + "'";
        if (!progress.SetProgress(text, static_cast<int>(i * 100 / n)))
            break;
        progress.AddLog(text);
        if (processFile(m_files[i], progress))
            pause(progress);
    }

    autoWeights = savedAutoWeights;
    return 1;
}

bool VelmsServerUpdateTask::processFile(const std::string &path, CPgTaskProgress &progress)
{
    // A document of its own, shown nowhere; it goes when this returns.
    CVelmDoc doc;
    if (!doc.OnOpenDocument(path, m_prompt))
        return false;
    // Opening a map catches it up with its server map, as opening it in the window does;
    // a map that cannot be caught up is not published, so that nothing is added twice
    // or sent over a newer version.
    bool unreachable = false;
    if (!doc.syncFailed()) {
        const UnattendedSync sync = synchronizeUnattended(doc, m_prompt, whenServerNewer);
        if (sync.result == SyncResult::ServerNewer)
            return failed(progress);
        unreachable = sync.result == SyncResult::Unreachable;
        if (unreachable)
            progress.AddLog("  The map could not be looked up on the server; nothing was changed");
        if (!sync.keptCopy.empty())
            progress.AddLog("  This document's own version was kept as " + sync.keptCopy);
        if (!sync.saved)
            return failed(progress);
    }

    if (!batchHasWork(m_modes, doc.needServerUpdate() != 0, doc.needPictureUpdate() != 0,
                      doc.needThumbUpdate() != 0)) {
        progress.AddLog("  Skipped");
        ++m_skipped;
        return true;
    }
    // Published without knowing the server's state, the map could be added twice or
    // sent over a newer version.
    if (unreachable)
        return failed(progress);
    const bool hadId = !doc.info().id.isEmpty();
    if (publish(doc, &progress, m_prompt, true, m_modes.info, m_modes.points, m_modes.image, m_modes.thumb, hooks))
        ++(hadId ? m_updated : m_added);
    else
        failed(progress);
    return true;
}

bool VelmsServerUpdateTask::failed(CPgTaskProgress &progress)
{
    progress.AddLog("  Failed");
    ++m_failed;
    return true;
}

void VelmsServerUpdateTask::pause(const CPgTaskProgress &progress)
{
    using namespace std::chrono;
    const auto end = steady_clock::now() + milliseconds(kPauseMs);
    while (!progress.isStopped() && steady_clock::now() < end)
        std::this_thread::sleep_for(milliseconds(10));
}

void VelmsServerUpdateTask::OnFinish(CPgTaskProgress &progress, bool, const std::string &)
{
    m_prompt.redirectTo(nullptr);
    progress.AddLog(summaryText(static_cast<long>(m_files.size()), m_added, m_updated, m_skipped, m_failed));
}

std::string VelmsServerUpdateTask::summaryText(long files, long added, long updated, long skipped, long failed)
{
    // Lines end as every log line does; the last line break is the one the log adds
    // to each entry.
    const std::string br = CPgTaskProgress::kLineBreak;
    return "-------------------------" + br + std::to_string(files) + " files processed" + br +
           std::to_string(added) + " maps added" + br + std::to_string(updated) + " maps updated" + br +
           std::to_string(skipped) + " maps skipped" + br + std::to_string(failed) + " maps failed";
}

} // namespace velm

/*
 * Runs GenerateTiles with the task's progress and keeps whether the pyramid was completed for
 * succeeded().
 */
#include "tiles/VelmGenerateTilesTask.h"

#include "tiles/TilePyramid.h"

namespace velm {

VelmGenerateTilesTask::VelmGenerateTilesTask(CVelmDoc &doc, std::string archivePath, bool keepFiles,
                                             UserPrompt &prompt)
    : CPgTask("Generating Tiles...", false), m_doc(doc), m_archivePath(std::move(archivePath)),
      m_keepFiles(keepFiles), m_prompt(prompt)
{
}

int VelmGenerateTilesTask::Run(CPgTaskProgress &progress)
{
    m_succeeded = GenerateTiles(m_doc, m_archivePath, m_keepFiles, &progress, m_prompt);
    // The same value comes back whether or not the run completed; only succeeded() tells them
    // apart.
    return 1;
}

} // namespace velm

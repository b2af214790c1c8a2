#pragma once
// The background task of "&Generate tiles...": the tile pyramid of the document's
// picture, with progress and cancel.

#include "platform/PgTask.h"

#include <string>

namespace velm {

class CVelmDoc;
class UserPrompt;

class VelmGenerateTilesTask : public CPgTask {
public:
    // The document must outlive the task and is not edited while it runs; messages
    // go to `prompt`, which must be usable from the worker thread.
    VelmGenerateTilesTask(CVelmDoc &doc, std::string archivePath, bool keepFiles, UserPrompt &prompt);

    int Run(CPgTaskProgress &progress) override;

    // Whether the last run made the whole pyramid.
    bool succeeded() const { return m_succeeded; }

private:
    CVelmDoc &m_doc;
    std::string m_archivePath;
    bool m_keepFiles;
    UserPrompt &m_prompt;
    bool m_succeeded = false;
};

} // namespace velm

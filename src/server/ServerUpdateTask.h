#pragma once
// "Update server" as a background task: publishes the open document with every part
// sent when needed.

#include "platform/PgTask.h"
#include "server/MapPublisher.h"

namespace velm {

class CVelmDoc;
class UserPrompt;

class VelmServerUpdateTask : public CPgTask {
public:
    VelmServerUpdateTask(CVelmDoc &doc, UserPrompt &prompt, PublishHooks hooks = {});

    int Run(CPgTaskProgress &progress) override;
    // Publishing has shown its own messages and saved the document: nothing is left.
    void OnFinish(CPgTaskProgress &progress, bool stopped, const std::string &text) override;

    bool succeeded() const { return m_ok; }

private:
    CVelmDoc &m_doc;
    UserPrompt &m_prompt;
    PublishHooks m_hooks;
    bool m_ok = false;
};

} // namespace velm

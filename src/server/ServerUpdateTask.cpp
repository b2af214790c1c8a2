/*
 * Runs publish() on the worker thread with every part set to PublishAuto and the stored hooks; Run
 * returns 1 on success, 0 otherwise.
 */
#include "server/ServerUpdateTask.h"

namespace velm {

VelmServerUpdateTask::VelmServerUpdateTask(CVelmDoc &doc, UserPrompt &prompt, PublishHooks hooks)
    : CPgTask("Updating Server...", false), m_doc(doc), m_prompt(prompt), m_hooks(std::move(hooks))
{
}

int VelmServerUpdateTask::Run(CPgTaskProgress &progress)
{
    m_ok = publish(m_doc, &progress, m_prompt, false, PublishAuto, PublishAuto, PublishAuto, PublishAuto, m_hooks);
    return m_ok ? 1 : 0;
}

void VelmServerUpdateTask::OnFinish(CPgTaskProgress &, bool, const std::string &) {}

} // namespace velm

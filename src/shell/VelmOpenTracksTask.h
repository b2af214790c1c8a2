#pragma once
// "Loading tracks ...": the task behind the Tracks command. Its work is only the
// progress window; when it finishes on the GUI thread it asks for track files when
// the map has none yet and adds the chosen ones.

#include "platform/PgTask.h"

#include <QStringList>

#include <functional>

class QWidget;

namespace velm {

class CVelmDoc;
class UserPrompt;

class VelmOpenTracksTask : public CPgTask {
public:
    // `viewOptionsChanged` tells every view that the display settings changed.
    VelmOpenTracksTask(CVelmDoc &doc, UserPrompt &prompt, QWidget *parent, std::function<void()> viewOptionsChanged);

    int Run(CPgTaskProgress &progress) override;
    void OnFinish(CPgTaskProgress &progress, bool stopped, const std::string &text) override;

    // Asks for the files; an empty list means the user cancelled. The open-file
    // dialog unless replaced.
    std::function<QStringList()> chooseFiles;

private:
    QStringList askForFiles() const;

    CVelmDoc &m_doc;
    UserPrompt &m_prompt;
    QWidget *m_parent;
    std::function<void()> m_viewOptionsChanged;
};

} // namespace velm

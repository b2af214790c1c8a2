// The catalogue exports ("&Generate KML from server..." and the JSON list) and
// "&Copy map link".

#include "platform/UserPrompt.h"
#include "server/CatalogExport.h"
#include "server/MapLink.h"
#include "shell/VelmFrame.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QMimeData>
#include <QStandardPaths>

namespace velm {

namespace {

// Message boxes of an export are shown with the normal cursor, while the wait cursor
// stays for the work around them.
class NormalCursorPrompt : public UserPrompt {
public:
    explicit NormalCursorPrompt(UserPrompt &inner) : m_inner(inner) {}
    void warn(const std::string &text) override
    {
        QApplication::setOverrideCursor(Qt::ArrowCursor);
        m_inner.warn(text);
        QApplication::restoreOverrideCursor();
    }
    void inform(const std::string &text) override
    {
        QApplication::setOverrideCursor(Qt::ArrowCursor);
        m_inner.inform(text);
        QApplication::restoreOverrideCursor();
    }
    Answer ask(const std::string &question) override
    {
        QApplication::setOverrideCursor(Qt::ArrowCursor);
        const Answer answer = m_inner.ask(question);
        QApplication::restoreOverrideCursor();
        return answer;
    }

private:
    UserPrompt &m_inner;
};

} // namespace

QString CVelmFrame::chooseExportFile(const QString &filter, const QString &suffix)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    QFileDialog dialog(this, "Save As", QDir(folder).filePath("map_list"), filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(suffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

void CVelmFrame::OnFileGenerateKml()
{
    const QString path = chooseExportFile("KML files (*.kml)", "kml");
    if (path.isEmpty())
        return;
    NormalCursorPrompt prompt(m_prompt);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    generateKml(path.toStdString(), prompt);
    QApplication::restoreOverrideCursor();
}

void CVelmFrame::OnFileGenerateJson()
{
    const QString path = chooseExportFile("JSON files (*.json)", "json");
    if (path.isEmpty())
        return;
    NormalCursorPrompt prompt(m_prompt);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    generateJson(path.toStdString(), false, prompt);
    QApplication::restoreOverrideCursor();
}

void CVelmFrame::OnCopyMapLink()
{
    const MapLinkClip clip = buildMapLink(m_doc.info());
    auto *mime = new QMimeData;
    mime->setHtml(clip.fragment);
    mime->setText(clip.link);
    // Programs that read the Windows-style clipboard format find it under its name.
    mime->setData(QStringLiteral("HTML Format"), clip.htmlFormat);
    QGuiApplication::clipboard()->setMimeData(mime);
}

} // namespace velm

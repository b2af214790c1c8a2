/*
 * Loads the current and the new picture into two document copies, shows them side by side with
 * point creation turned off, and pairs their tie points by index. A relay view registered on each
 * document copies selections to the other picture and refits when a marker is dragged. Fit
 * estimates transforms in both directions from the paired points, writes each point's residual
 * error, and enables OK only when both fits succeed. exec refuses to open the dialog when either
 * picture failed to load.
 */
#include "shell/VelmChangePictureDlg.h"

#include "shell/VelmImagePane.h"
#include "shell/VelmImageView.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <cmath>

namespace velm {

// A view without a window on one of the reduced documents. It hears what that
// document's picture view does and passes it on: a selection to the other picture,
// a dragged marker to a new fit.
class CVelmMediatorViewDummy : public DocumentView {
public:
    CVelmMediatorViewDummy(CVelmChangePictureDlg &dialog, CVelmImageView *source, CVelmImageView *target)
        : m_dialog(dialog), m_source(source), m_target(target)
    {
    }

    void OnUpdate(DocumentView *sender, int code, const void *) override
    {
        // Only notes from its own source view count, so notes from other views of the same
        // document are ignored.
        if (sender != m_source)
            return;
        if (code == UpdateSelection)
            copySelection();
        else if (code == UpdateDragging)
            m_dialog.Fit();
    }

private:
    void copySelection()
    {
        // Point i of both pictures shows the same feature: select it in both.
        const TiePointSet &from = m_source->document().points();
        TiePointSet &to = m_target->document().points();
        // Points are paired up to the shorter set; extra points keep their selection.
        for (size_t i = 0; i < from.size() && i < to.size(); ++i)
            to.setSelected(i, from[i].selected != 0);
        // The target view is told directly, so it redraws the copied selection.
        m_target->OnUpdate(m_source, UpdateSelection, nullptr);
    }

    CVelmChangePictureDlg &m_dialog;
    CVelmImageView *m_source;
    CVelmImageView *m_target;
};

CVelmChangePictureDlg::CVelmChangePictureDlg(const CVelmDoc &current, const QString &newPicturePath,
                                             const QString &title, QWidget *parent)
    : QDialog(parent), m_currentDoc(std::make_unique<CVelmDocDummy>()), m_newDoc(std::make_unique<CVelmDocDummy>())
{
    setWindowTitle(title + "...");
    setSizeGripEnabled(true);
    // Both loads are attempted even when the first fails; exec reports the failure.
    const bool currentLoaded = m_currentDoc->LoadAndSeed(current.picturePath());
    const bool newLoaded = m_newDoc->LoadAndSeed(newPicturePath.toStdString());
    m_picturesLoaded = currentLoaded && newLoaded;

    m_currentPane = new CVelmImagePane(*m_currentDoc, this);
    m_newPane = new CVelmImagePane(*m_newDoc, this);
    currentView()->setObjectName("orig");
    newView()->setObjectName("new");
    // Clicks cannot add points, which would break the pairing by index.
    for (CVelmImageView *view : {currentView(), newView()})
        view->setPointCreationAllowed(false);

    auto *currentLabel = new QLabel("Current picture:", this);
    auto *newLabel = new QLabel("New picture:", this);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_buttons->button(QDialogButtonBox::Ok)->setText(title);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *grid = new QGridLayout(this);
    grid->addWidget(currentLabel, 0, 0);
    grid->addWidget(newLabel, 0, 1);
    grid->addWidget(m_currentPane, 1, 0);
    grid->addWidget(m_newPane, 1, 1);
    grid->addWidget(m_buttons, 2, 0, 1, 2);
    grid->setRowStretch(1, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    resize(1000, 640);

    // Each relay listens on one picture's document and forwards to the other picture's view.
    m_currentRelay = std::make_unique<CVelmMediatorViewDummy>(*this, currentView(), newView());
    m_newRelay = std::make_unique<CVelmMediatorViewDummy>(*this, newView(), currentView());
    m_currentDoc->AddView(m_currentRelay.get());
    m_newDoc->AddView(m_newRelay.get());

    currentView()->OnInitialUpdate();
    newView()->OnInitialUpdate();
    Fit();
}

CVelmChangePictureDlg::~CVelmChangePictureDlg()
{
    // The views leave their documents, which this dialog owns, before those go.
    m_currentDoc->RemoveView(m_currentRelay.get());
    m_newDoc->RemoveView(m_newRelay.get());
    // Deleted here because the documents, held by members, are destroyed before the base class
    // would delete its child panes.
    delete m_currentPane;
    delete m_newPane;
}

int CVelmChangePictureDlg::exec()
{
    // The warning goes to the parent since this dialog is never shown; the result is Rejected.
    if (!m_picturesLoaded) {
        QMessageBox::warning(parentWidget(), QApplication::applicationDisplayName(), "Failed to load image");
        setResult(Rejected);
        return Rejected;
    }
    return QDialog::exec();
}

CVelmImageView *CVelmChangePictureDlg::currentView() const
{
    return m_currentPane->view();
}

CVelmImageView *CVelmChangePictureDlg::newView() const
{
    return m_newPane->view();
}

void CVelmChangePictureDlg::Fit()
{
    TiePointSet &from = m_currentDoc->points();
    TiePointSet &to = m_newDoc->points();
    std::vector<PicturePoint> p, q;
    // p[i] and q[i] are the same feature in the old and new picture.
    for (size_t i = 0; i < from.size() && i < to.size(); ++i) {
        p.push_back(from[i].picture());
        q.push_back(to[i].picture());
    }
    // A failure in either direction disables OK and leaves the errors from the last successful
    // fit.
    m_fitValid = PictureTransform::fit(p, q, m_oldToNew) && PictureTransform::fit(q, p, m_newToOld);
    if (m_fitValid) {
        for (size_t i = 0; i < p.size(); ++i) {
            const PicturePoint mappedOld = m_oldToNew.map(p[i]);
            const PicturePoint mappedNew = m_newToOld.map(q[i]);
            // Error of a new point: distance from the old point mapped into the new picture to the
            // new point, e.g. mapped (10, 10) against (13, 14) gives 5.
            to.setError(i, std::hypot(mappedOld.x - q[i].x, mappedOld.y - q[i].y));
            from.setError(i, std::hypot(mappedNew.x - p[i].x, mappedNew.y - p[i].y));
        }
    }
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(m_fitValid);
    // Both pictures repaint so the new errors are shown.
    currentView()->viewport()->update();
    newView()->viewport()->update();
}

} // namespace velm

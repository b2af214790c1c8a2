#pragma once
// The picture matching dialog: the current picture and a new picture side by side,
// each with five numbered markers. The user drags marker n onto the same feature in
// both pictures; an affine picture-to-picture transform is fitted to the five pairs
// while the markers move, and each marker shows its misfit as its error.
//
// New points cannot be made here: a point in one picture only would break the
// pairing of the two lists by position, so both lists stay exactly five long.

#include "model/VelmDoc.h"
#include "shell/VelmDocDummy.h"

#include <QDialog>

#include <memory>

class QDialogButtonBox;

namespace velm {

class CVelmImagePane;
class CVelmImageView;
class CVelmMediatorViewDummy;

class CVelmChangePictureDlg : public QDialog {
    Q_OBJECT
public:
    // `title` is the calling command's ("Replace picture", "Create new map"); only
    // the picture path of `current` is used.
    CVelmChangePictureDlg(const CVelmDoc &current, const QString &newPicturePath, const QString &title,
                          QWidget *parent = nullptr);
    ~CVelmChangePictureDlg() override;

    // After OK: from the current picture to the new one (stored pixels).
    const PictureTransform &oldToNew() const { return m_oldToNew; }
    const PictureTransform &newToOld() const { return m_newToOld; }
    // Whether the five pairs gave a transform (they do unless a picture is missing
    // or the markers of one picture lie on a line).
    bool fitValid() const { return m_fitValid; }
    // Both pictures could be loaded.
    bool picturesLoaded() const { return m_picturesLoaded; }

    // With a picture that cannot be loaded there is nothing to match: the message
    // "Failed to load image" is shown instead and the result is Rejected.
    int exec() override;

    CVelmDocDummy &currentDocument() { return *m_currentDoc; }
    CVelmDocDummy &newDocument() { return *m_newDoc; }
    CVelmImageView *currentView() const;
    CVelmImageView *newView() const;

    // Fits both transforms to the pairs, writes every point's misfit into its
    // error and redraws both pictures.
    void Fit();

private:
    std::unique_ptr<CVelmDocDummy> m_currentDoc;
    std::unique_ptr<CVelmDocDummy> m_newDoc;
    CVelmImagePane *m_currentPane = nullptr;
    CVelmImagePane *m_newPane = nullptr;
    std::unique_ptr<CVelmMediatorViewDummy> m_currentRelay;
    std::unique_ptr<CVelmMediatorViewDummy> m_newRelay;
    QDialogButtonBox *m_buttons = nullptr;
    PictureTransform m_oldToNew;
    PictureTransform m_newToOld;
    bool m_fitValid = false;
    bool m_picturesLoaded = false;
};

} // namespace velm

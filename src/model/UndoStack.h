#pragma once
// Undo and redo by whole copies of the editable state of a document.

#include "model/CalibrationSettings.h"
#include "model/TiePointSet.h"
#include "server/MapInfo.h"

#include <QRect>

#include <string>
#include <vector>

namespace velm {

// A labelled copy of everything editing can change. The same copy is what worker
// threads receive as their private document.
struct DocumentSnapshot {
    std::string label;
    TiePointSet points;
    CalibrationSettings calibration;
    MapInfo info;
    bool pointsPacked = false;
    std::string picturePath;
    // What belongs to the picture: its thumbnail's crop and quality, and whether the
    // picture and the thumbnail still have to be uploaded.
    int thumbQuality = 90;
    QRect thumbRect;
    int needPictureUpdate = 0;
    int needThumbUpdate = 0;
};

class UndoStack {
public:
    bool canUndo() const { return !m_undo.empty(); }
    bool canRedo() const { return !m_redo.empty(); }
    const std::string &undoLabel() const { return m_undo.back().label; }
    const std::string &redoLabel() const { return m_redo.back().label; }

    // A new step: the redo steps are gone.
    void record(DocumentSnapshot snapshot)
    {
        m_undo.push_back(std::move(snapshot));
        m_redo.clear();
    }
    DocumentSnapshot takeUndo()
    {
        DocumentSnapshot s = std::move(m_undo.back());
        m_undo.pop_back();
        return s;
    }
    DocumentSnapshot takeRedo()
    {
        DocumentSnapshot s = std::move(m_redo.back());
        m_redo.pop_back();
        return s;
    }
    void pushUndo(DocumentSnapshot s) { m_undo.push_back(std::move(s)); }
    void pushRedo(DocumentSnapshot s) { m_redo.push_back(std::move(s)); }
    void clear()
    {
        m_undo.clear();
        m_redo.clear();
    }
    size_t undoCount() const { return m_undo.size(); }
    size_t redoCount() const { return m_redo.size(); }

private:
    std::vector<DocumentSnapshot> m_undo;
    std::vector<DocumentSnapshot> m_redo;
};

} // namespace velm

#pragma once
// Undo and redo by whole copies of the editable state of a document.

#include "model/CalibrationSettings.h"
#include "model/TiePointSet.h"
#include "server/MapInfo.h"

#include <QRect>

#include <functional>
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
    UndoStack() = default;
    // A copy or a moved-from stack starts without a listener: the listener belongs to
    // the owner of one stack.
    UndoStack(const UndoStack &other) : m_undo(other.m_undo), m_redo(other.m_redo) {}
    UndoStack(UndoStack &&other) noexcept : m_undo(std::move(other.m_undo)), m_redo(std::move(other.m_redo)) {}
    // Taking over other steps (a document opened into its owner) keeps this stack's
    // listener and counts as a change.
    UndoStack &operator=(const UndoStack &other)
    {
        m_undo = other.m_undo;
        m_redo = other.m_redo;
        changed();
        return *this;
    }
    UndoStack &operator=(UndoStack &&other)
    {
        m_undo = std::move(other.m_undo);
        m_redo = std::move(other.m_redo);
        changed();
        return *this;
    }

    // Called after every change of the undo or redo steps (the menu's Undo and Redo
    // follow them). It must not change the stack.
    void setChangeListener(std::function<void()> listener) { m_listener = std::move(listener); }

    bool canUndo() const { return !m_undo.empty(); }
    bool canRedo() const { return !m_redo.empty(); }
    const std::string &undoLabel() const { return m_undo.back().label; }
    const std::string &redoLabel() const { return m_redo.back().label; }

    // A new step: the redo steps are gone.
    void record(DocumentSnapshot snapshot)
    {
        m_undo.push_back(std::move(snapshot));
        m_redo.clear();
        changed();
    }
    // The step an undo would restore; there must be one.
    DocumentSnapshot &lastUndo() { return m_undo.back(); }
    DocumentSnapshot takeUndo()
    {
        DocumentSnapshot s = std::move(m_undo.back());
        m_undo.pop_back();
        changed();
        return s;
    }
    DocumentSnapshot takeRedo()
    {
        DocumentSnapshot s = std::move(m_redo.back());
        m_redo.pop_back();
        changed();
        return s;
    }
    void pushUndo(DocumentSnapshot s)
    {
        m_undo.push_back(std::move(s));
        changed();
    }
    void pushRedo(DocumentSnapshot s)
    {
        m_redo.push_back(std::move(s));
        changed();
    }
    void clear()
    {
        m_undo.clear();
        m_redo.clear();
        changed();
    }
    size_t undoCount() const { return m_undo.size(); }
    size_t redoCount() const { return m_redo.size(); }

private:
    void changed() const
    {
        if (m_listener)
            m_listener();
    }

    std::vector<DocumentSnapshot> m_undo;
    std::vector<DocumentSnapshot> m_redo;
    std::function<void()> m_listener;
};

} // namespace velm

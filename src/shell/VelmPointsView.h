#pragma once
// The "Points" pane: the document's tie points in a sortable table, where points are
// enabled and disabled, weights edited, points selected (shared with the other
// views), added and removed.

#include "model/VelmDoc.h"

#include <QWidget>

class QAction;
class QSortFilterProxyModel;
class QTableView;

namespace velm {

class PointsTableModel;

class CVelmPointsView : public QWidget, public DocumentView {
    Q_OBJECT
public:
    static constexpr int kCmdNewPoint = 1004;
    static constexpr int kCmdRemovePoints = 1005;

    explicit CVelmPointsView(CVelmDoc &doc, QWidget *parent = nullptr);
    ~CVelmPointsView() override;

    QTableView *table() const { return m_table; }
    PointsTableModel *model() const { return m_model; }
    QAction *newPointAction() const { return m_newPoint; }
    QAction *removeAction() const { return m_remove; }
    // The set index of the point shown in a table row.
    int pointOfRow(int row) const;
    int rowOfPoint(int index) const;

    void OnUpdate(DocumentView *sender, int code, const void *argument) override;
    // Redraw after a change of the display settings (coordinate format).
    void viewOptionsChanged();
    // Delete all rows and insert them again from the document, keeping the sort.
    void refill();
    void updateCommands();

private:
    void selectionSync();
    void rowSelectionChanged();
    void OnNewPoint();
    void OnRemovePoints();
    void fitColumns();

    CVelmDoc &m_doc;
    PointsTableModel *m_model = nullptr;
    QSortFilterProxyModel *m_proxy = nullptr;
    QTableView *m_table = nullptr;
    QAction *m_newPoint = nullptr;
    QAction *m_remove = nullptr;
    bool m_filling = false;
};

} // namespace velm

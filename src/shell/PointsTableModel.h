#pragma once
// The rows of the "Points" pane: one per tie point of the document, texts made on
// demand from the point, so the table never holds a copy of the points. Ticking a
// row's box enables or disables its point, editing the weight column sets the
// weight; both as undo steps.

#include <QAbstractTableModel>

namespace velm {

class CVelmDoc;
class DocumentView;

class PointsTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Number, Error, Weight, X, Y, Latitude, Longitude, User, Accuracy, ColumnCount };
    // Numeric sort keys.
    static constexpr int SortRole = Qt::UserRole + 1;

    explicit PointsTableModel(CVelmDoc &doc, QObject *parent = nullptr);
    // The view that changes made here are reported as coming from.
    void setSender(DocumentView *sender) { m_sender = sender; }

    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The points were added, removed or replaced.
    void refill();
    // Texts changed (errors, weights, coordinate format).
    void refreshTexts();

    // Widths of the columns at 96 DPI.
    static int columnWidth(int column);

private:
    CVelmDoc &m_doc;
    DocumentView *m_sender = nullptr;
};

} // namespace velm

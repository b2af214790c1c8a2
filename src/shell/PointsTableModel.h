#pragma once
// The rows of the "Points" pane: one per tie point of the document, texts made on
// demand from the point, so the table never holds a copy of the points.

#include <QAbstractTableModel>

namespace velm {

class CVelmDoc;

class PointsTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Number, Error, Weight, X, Y, Latitude, Longitude, User, Accuracy, ColumnCount };

    explicit PointsTableModel(const CVelmDoc &doc, QObject *parent = nullptr);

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
    const CVelmDoc &m_doc;
};

} // namespace velm

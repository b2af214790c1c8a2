#pragma once
// "Map Type": the exponents p1 and p2 of the weighted fit, with a table of the
// average residual for a range of both, to find good values.

#include "model/CalibrationQuality.h"

#include <QDialog>

class QLineEdit;
class QTableWidget;

namespace velm {

class CVelmDoc;

class MapTypeDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kCmdZoomTo = 32771;

    MapTypeDialog(const CVelmDoc &doc, QWidget *parent = nullptr);

    double p1() const;
    double p2() const;
    // The table (null when the document has neither picture nor tile source).
    QTableWidget *table() const { return m_table; }
    const AnalysisGrid &grid() const { return m_grid; }
    // Recomputes the table for one cell of the current one.
    void zoomTo(int column, int row);

private:
    void fillTable();
    void cellClicked(int row, int column);

    const CVelmDoc &m_doc;
    QLineEdit *m_p1 = nullptr;
    QLineEdit *m_p2 = nullptr;
    bool m_p1Changed = false;
    bool m_p2Changed = false;
    QTableWidget *m_table = nullptr;
    AnalysisGrid m_grid;
};

} // namespace velm

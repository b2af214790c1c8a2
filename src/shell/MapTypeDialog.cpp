/*
 * Edits the calibration exponents p1 and p2. When the document has content, it also shows a table
 * of AnalysisGrid results: a header row and column of exponent values, and inner cells of average
 * error. Clicking an inner cell copies that cell's p1 and p2 into the edits. The context menu
 * narrows the grid to one cell and refills the table. p1() and p2() give the document's own values
 * until an edit's text changes, and OK accepts only when both edits hold acceptable numbers.
 */
#include "shell/MapTypeDialog.h"

#include "model/VelmDoc.h"
#include "platform/DisplaySettings.h"
#include "platform/NumberText.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QFormLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QTableWidget>
#include <QVBoxLayout>

namespace velm {

namespace {

QString fixed(double v, int decimals)
{
    return QString::fromStdString(formatFixed(v, decimals));
}

} // namespace

MapTypeDialog::MapTypeDialog(const CVelmDoc &doc, QWidget *parent)
    : QDialog(parent), m_doc(doc)
{
    setWindowTitle("Map Type");
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    // The text is set here, before the textChanged connections below exist, so it does not mark
    // the edit as changed.
    m_p1 = new QLineEdit(fixed(doc.calibration().p1, 3));
    m_p2 = new QLineEdit(fixed(doc.calibration().p2, 3));
    m_p1->setObjectName("P1");
    m_p2->setObjectName("P2");
    for (QLineEdit *edit : {m_p1, m_p2}) {
        // Decimal numbers with a point, whatever the user's locale.
        auto *validator = new QDoubleValidator(edit);
        validator->setLocale(QLocale::c());
        validator->setNotation(QDoubleValidator::StandardNotation);
        edit->setValidator(validator);
        // Wide enough for "0000.0000" plus 16 pixels of margin.
        edit->setMaximumWidth(fontMetrics().horizontalAdvance("0000.0000") + 16);
    }
    // Any later text change marks the edit as changed, including the one cellClicked makes.
    connect(m_p1, &QLineEdit::textChanged, this, [this] { m_p1Changed = true; });
    connect(m_p2, &QLineEdit::textChanged, this, [this] { m_p2Changed = true; });
    form->addRow("P1:", m_p1);
    form->addRow("P2:", m_p2);
    layout->addLayout(form);

    if (doc.hasContent()) {
        // One extra row and column hold the header values, so table cell (r, c) with r, c ≥ 1
        // shows grid cell (c − 1, r − 1).
        m_table = new QTableWidget(AnalysisGrid::kSize + 1, AnalysisGrid::kSize + 1, this);
        m_table->horizontalHeader()->hide();
        m_table->verticalHeader()->hide();
        m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        m_table->setSelectionMode(QAbstractItemView::NoSelection);
        m_table->setMouseTracking(true);
        m_table->setContextMenuPolicy(Qt::CustomContextMenu);
        // Cells fit "9.999" in the bold font, 20 % wider and 30 % higher.
        QFont bold = m_table->font();
        bold.setWeight(QFont::Bold);
        const QRect extent = QFontMetrics(bold).boundingRect("9.999");
        // For example, if bold "9.999" measures 40 × 15 pixels, a cell is 40·12/10 + 8 = 56 wide
        // and 15·13/10 + 2 = 19 + 2 = 21 high (integer division).
        const int cellW = extent.width() * 12 / 10 + 8;
        const int cellH = extent.height() * 13 / 10 + 2;
        m_table->horizontalHeader()->setDefaultSectionSize(cellW);
        m_table->verticalHeader()->setDefaultSectionSize(cellH);
        m_table->horizontalHeader()->setMinimumSectionSize(1);
        m_table->verticalHeader()->setMinimumSectionSize(1);
        // The fixed size fits every cell plus both frame edges, and the scroll bars are off, so
        // the whole grid shows without scrolling.
        m_table->setFixedSize(cellW * (AnalysisGrid::kSize + 1) + 2 * m_table->frameWidth(),
                              cellH * (AnalysisGrid::kSize + 1) + 2 * m_table->frameWidth());
        m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        layout->addWidget(m_table);

        connect(m_table, &QTableWidget::cellClicked, this, &MapTypeDialog::cellClicked);
        connect(m_table, &QTableWidget::cellEntered, this, [this](int row, int column) {
            // Only inner cells get the pointing hand, because clicks on header cells do nothing in
            // cellClicked.
            m_table->viewport()->setCursor(row > 0 && column > 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
        });
        connect(m_table, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
            const QModelIndex index = m_table->indexAt(pos);
            // The menu is offered only over inner cells and only while the grid can still zoom.
            if (!index.isValid() || index.row() == 0 || index.column() == 0 || !m_grid.canZoom())
                return;
            QMenu menu(this);
            QAction *zoom = menu.addAction("Zoom to");
            zoom->setData(kCmdZoomTo);
            if (menu.exec(m_table->viewport()->mapToGlobal(pos)) == zoom)
                zoomTo(index.column() - 1, index.row() - 1);
        });
        fillTable();
    }

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        // When either edit is not acceptable, the dialog stays open and the focus goes to P1 if P1
        // fails, else to P2.
        if (m_p1->hasAcceptableInput() && m_p2->hasAcceptableInput())
            accept();
        else
            (m_p1->hasAcceptableInput() ? m_p2 : m_p1)->setFocus();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// The edits show three decimals: until an edit's text changes, its value is the
// document's own, not the rounded display.
double MapTypeDialog::p1() const
{
    if (!m_p1Changed)
        return m_doc.calibration().p1;
    // A changed text that does not parse falls back to the document's value.
    return parseDoubleExact(m_p1->text().toStdString()).value_or(m_doc.calibration().p1);
}

double MapTypeDialog::p2() const
{
    if (!m_p2Changed)
        return m_doc.calibration().p2;
    return parseDoubleExact(m_p2->text().toStdString()).value_or(m_doc.calibration().p2);
}

void MapTypeDialog::zoomTo(int column, int row)
{
    // When the grid cannot zoom, the call does nothing and the table keeps its contents.
    if (!m_grid.canZoom())
        return;
    m_grid.zoomTo(column, row);
    fillTable();
}

void MapTypeDialog::fillTable()
{
    // compute runs on this thread before the table is refilled; the wait cursor covers that time.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The grid is computed from the document's points with the auto-weights display setting.
    m_grid.compute(m_doc.points(), displaySettings().autoWeights != 0);
    QApplication::restoreOverrideCursor();

    QFont bold = m_table->font();
    bold.setWeight(QFont::Bold);
    QFont underlined = m_table->font();
    underlined.setUnderline(true);
    m_table->setItem(0, 0, new QTableWidgetItem);
    // Header row and column both use index i: column values go across the top, row values down the
    // left, each with three decimals, in bold, on the button colour.
    for (int i = 0; i < AnalysisGrid::kSize; ++i) {
        auto *column = new QTableWidgetItem(fixed(m_grid.columnValue(i), 3));
        auto *row = new QTableWidgetItem(fixed(m_grid.rowValue(i), 3));
        for (QTableWidgetItem *header : {column, row}) {
            header->setFont(bold);
            header->setTextAlignment(Qt::AlignCenter);
            header->setBackground(palette().color(QPalette::Button));
        }
        m_table->setItem(0, i + 1, column);
        m_table->setItem(i + 1, 0, row);
    }
    // i is the grid column and j the grid row, so item (i, j) goes to table row j + 1 and column i
    // + 1, with its average error shown to one decimal.
    for (int j = 0; j < AnalysisGrid::kSize; ++j) {
        for (int i = 0; i < AnalysisGrid::kSize; ++i) {
            auto *item = new QTableWidgetItem(fixed(m_grid.cell(i, j).averageError, 1));
            item->setTextAlignment(Qt::AlignCenter);
            // The minimum cell is full blue and underlined; every other cell takes the blue shade
            // that blueIntensity gives.
            if (m_grid.isMinimum(i, j)) {
                item->setForeground(QColor(0, 0, 255));
                item->setFont(underlined);
            } else {
                item->setForeground(QColor(0, 0, m_grid.blueIntensity(i, j)));
            }
            m_table->setItem(j + 1, i + 1, item);
        }
    }
}

void MapTypeDialog::cellClicked(int row, int column)
{
    if (row == 0 || column == 0)
        return;
    // Same mapping as the context menu: table (row, column) is grid (column − 1, row − 1).
    const AnalysisGrid::Cell &cell = m_grid.cell(column - 1, row - 1);
    // setText fires textChanged, so p1() and p2() then return the parsed three-decimal text of
    // this cell.
    m_p1->setText(fixed(cell.p1, 3));
    m_p2->setText(fixed(cell.p2, 3));
}

} // namespace velm

/*
 * Shows the document's tie points in a table, through a PointsTableModel behind a sort proxy, and
 * keeps the table's row selection and the points' selected flags in step in both directions. The
 * view registers with the document, and in OnUpdate it reacts to other views' changes: it resyncs
 * the selection, refreshes texts and re-sorts, or refills the rows. Its own changes are sent with
 * itself as sender, so it ignores them when they come back. m_filling marks the stretches where
 * the code itself changes the selection, so that rowSelectionChanged does not write those changes
 * back to the document.
 */
#include "shell/VelmPointsView.h"

#include "shell/PointsTableModel.h"

#include <QAction>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

namespace velm {

CVelmPointsView::CVelmPointsView(CVelmDoc &doc, QWidget *parent)
    : QWidget(parent), m_doc(doc)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *toolbar = new QToolBar(this);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolbar->setIconSize(QSize(16, 16));
    m_newPoint = toolbar->addAction(style()->standardIcon(QStyle::SP_FileDialogNewFolder), "New point");
    m_newPoint->setToolTip("Add a point in the middle of the picture and the web map");
    m_remove = toolbar->addAction(style()->standardIcon(QStyle::SP_TrashIcon), QString());
    m_remove->setToolTip("Remove the selected points");
    connect(m_newPoint, &QAction::triggered, this, &CVelmPointsView::OnNewPoint);
    connect(m_remove, &QAction::triggered, this, &CVelmPointsView::OnRemovePoints);
    layout->addWidget(toolbar);

    m_model = new PointsTableModel(doc, this);
    m_model->setSender(this);
    m_proxy = new QSortFilterProxyModel(this);
    m_proxy->setSourceModel(m_model);
    m_proxy->setSortRole(PointsTableModel::SortRole);
    // With dynamic sorting off, rows stay in place while they are edited; refill and OnUpdate
    // re-sort explicitly by the header's current section and order.
    m_proxy->setDynamicSortFilter(false);
    m_table = new QTableView(this);
    m_table->setModel(m_proxy);
    m_table->verticalHeader()->hide();
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    m_table->setSortingEnabled(true);
    // Section -1 starts the table unsorted, in the document's order, until a header is clicked.
    m_table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    m_table->horizontalHeader()->setSortIndicatorShown(true);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setAlternatingRowColors(true);
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
    layout->addWidget(m_table);
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CVelmPointsView::rowSelectionChanged);

    // The view is registered before the first refill; the destructor removes the registration.
    m_doc.AddView(this);
    refill();
}

CVelmPointsView::~CVelmPointsView()
{
    m_doc.RemoveView(this);
}

int CVelmPointsView::pointOfRow(int row) const
{
    // Maps a proxy row to a source row, which is the point's index in the set; a proxy row that
    // does not exist gives -1.
    const QModelIndex source = m_proxy->mapToSource(m_proxy->index(row, 0));
    return source.isValid() ? source.row() : -1;
}

int CVelmPointsView::rowOfPoint(int index) const
{
    return m_proxy->mapFromSource(m_model->index(index, 0)).row();
}

void CVelmPointsView::refill()
{
    // Refilling and sorting may change the table's selection. m_filling keeps rowSelectionChanged
    // from copying that to the points, and selectionSync then rebuilds the selection from the
    // points.
    m_filling = true;
    m_model->refill();
    const QHeaderView *header = m_table->horizontalHeader();
    if (header->sortIndicatorSection() >= 0)
        m_proxy->sort(header->sortIndicatorSection(), header->sortIndicatorOrder());
    m_filling = false;
    fitColumns();
    selectionSync();
    updateCommands();
}

void CVelmPointsView::fitColumns()
{
    // Content decides, but never narrower than the column's width at 96 DPI.
    const double scale = logicalDpiX() / 96.0;
    m_table->resizeColumnsToContents();
    // Example: at 144 DPI the scale is 1.5, so a column with a base width of 80 is at least 120
    // pixels wide. Content-sized widths get 6 pixels of padding.
    for (int c = 0; c < PointsTableModel::ColumnCount; ++c)
        m_table->setColumnWidth(c, std::max(m_table->columnWidth(c) + 6, int(PointsTableModel::columnWidth(c) * scale)));
}

void CVelmPointsView::selectionSync()
{
    m_filling = true;
    QItemSelection selection;
    const TiePointSet &points = m_doc.points();
    for (size_t i = 0; i < points.size(); ++i) {
        if (!points[i].selected)
            continue;
        const int row = rowOfPoint(int(i));
        selection.select(m_proxy->index(row, 0), m_proxy->index(row, PointsTableModel::ColumnCount - 1));
    }
    // ClearAndSelect replaces the whole table selection with the rows of the flagged points, each
    // selected across every column.
    m_table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    m_filling = false;
    updateCommands();
}

void CVelmPointsView::rowSelectionChanged()
{
    if (m_filling)
        return;
    TiePointSet &points = m_doc.points();
    bool changed = false;
    for (int row = 0; row < m_proxy->rowCount(); ++row) {
        const int index = pointOfRow(row);
        if (index < 0)
            continue;
        const bool selected = m_table->selectionModel()->isRowSelected(row, QModelIndex());
        // Only points whose flag differs are changed, and the other views are told only when at
        // least one point changed.
        if (bool(points[size_t(index)].selected) != selected) {
            points.setSelected(size_t(index), selected);
            changed = true;
        }
    }
    if (changed)
        m_doc.UpdateAllViews(this, UpdateSelection);
    updateCommands();
}

void CVelmPointsView::OnUpdate(DocumentView *sender, int code, const void *)
{
    // Changes this view made itself are already shown.
    if (sender == this)
        return;
    switch (code) {
    case UpdateSelection:
        selectionSync();
        break;
    case UpdateDragging:
    case UpdateWeights:
    // These leave the rows in place, so only their texts are refreshed and the rows re-sorted by
    // the current header sort.
    case UpdateMapType: {
        m_model->refreshTexts();
        const QHeaderView *header = m_table->horizontalHeader();
        if (header->sortIndicatorSection() >= 0)
            m_proxy->sort(header->sortIndicatorSection(), header->sortIndicatorOrder());
        break;
    }
    // These may add, remove or replace points, so every row is rebuilt.
    case UpdatePointCreated:
    case UpdatePointsBulk:
    case UpdateWholeState:
    case UpdateEnabled:
    case UpdateOpenedFromServer:
        refill();
        break;
    default:
        break;
    }
}

void CVelmPointsView::viewOptionsChanged()
{
    m_model->refreshTexts();
}

void CVelmPointsView::updateCommands()
{
    // While a geo version's area is designed its four corner points are the area:
    // points are neither added nor removed then.
    const bool designing = m_doc.inGeoDesign();
    m_newPoint->setEnabled(m_doc.hasContent() && !designing);
    m_remove->setEnabled(m_table->selectionModel()->hasSelection() && !designing);
}

void CVelmPointsView::OnNewPoint()
{
    if (!m_doc.hasContent() || m_doc.inGeoDesign())
        return;
    // The new point goes to the end. The other views fill in its positions, the web
    // map after asking its page, while events are handled: an undo or a removal may
    // take the point away meanwhile, so it is looked up by its place afterwards
    // rather than through what the document returned.
    const size_t index = m_doc.points().size();
    m_doc.AddSelectedPoint(TiePoint(), this);
    refill();
    if (index < m_doc.points().size())
        m_table->scrollTo(m_proxy->index(rowOfPoint(int(index)), 0));
}

void CVelmPointsView::OnRemovePoints()
{
    if (!m_table->selectionModel()->hasSelection() || m_doc.inGeoDesign())
        return;
    m_doc.OnRemovePoints();
}

} // namespace velm

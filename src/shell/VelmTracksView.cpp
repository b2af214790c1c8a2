/*
 * Turns the document's track files into one table row per track and keeps the table and the tracks
 * in step both ways. TracksTableModel holds raw pointers to the tracks, shows date, name, length
 * and duration, and writes the date column's check box into each track's `use`. TracksSortModel
 * orders rows by reading those tracks through the source model. CVelmTracksView registers with the
 * document and rebuilds on track updates. It copies the table's row selection into each track's
 * `selected` flag, and the flags back into the table, with `m_filling` stopping the echo. Every
 * change it makes is announced to the other views as UpdateTracks.
 */
#include "shell/VelmTracksView.h"

#include "platform/DisplaySettings.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLocale>
#include <QMenu>
#include <QTableView>
#include <QVBoxLayout>

#include <cmath>

namespace velm {

// ---------------------------------------------------------------- model

TracksTableModel::TracksTableModel(QObject *parent) : QAbstractTableModel(parent) {}

// Resetting around the whole refill makes attached views drop every index. Rows are the tracks of
// each file in turn, so row numbers follow file order, then track order.
void TracksTableModel::reset(const TrackFileList &files)
{
    beginResetModel();
    m_files = files;
    m_tracks.clear();
    for (const auto &file : m_files)
        for (const auto &track : file->tracks)
            m_tracks.push_back(track.get());
    endResetModel();
}

int TracksTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_tracks.size());
}

int TracksTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// Times count days from 1899-12-30. A `days` of 0 is treated the same as no time at all.
QString TracksTableModel::dateText(const TrackTime &time)
{
    // A track without times has no date to show.
    if (!time.valid || time.days == 0)
        return {};
    const std::int64_t seconds = time.seconds();
    // Flooring keeps times before the epoch on the earlier day. For example, seconds = -3600 gives
    // floor(-1/24) = -1, which is 1899-12-29, and the clock below gives ((-3600 % 86400) + 86400)
    // % 86400 = 82800, which is 23:00.
    const QDate date = QDate(1899, 12, 30).addDays(std::int64_t(std::floor(double(seconds) / 86400)));
    const QTime clock = QTime(0, 0).addSecs(int(((seconds % 86400) + 86400) % 86400));
    const QLocale locale;
    // The times carry no zone: the long form without its zone name.
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    // In Qt's format strings, 't' is the time-zone field. Trailing 't's and spaces are stripped,
    // so "h:mm:ss t" becomes "h:mm:ss".
    while (!timeFormat.isEmpty() && (timeFormat.endsWith('t') || timeFormat.endsWith(' ')))
        timeFormat.chop(1);
    return locale.toString(date, QLocale::LongFormat) + " " + locale.toString(clock, timeFormat);
}

// The sign is printed apart from the absolute value, so minutes and seconds never come out
// negative. For example, -3725 s gives "-1:02:05". Hours are not wrapped at 24.
QString TracksTableModel::durationText(const TrackTime &span)
{
    if (!span.valid)
        return {};
    std::int64_t s = span.seconds();
    const char *sign = s < 0 ? "-" : "";
    s = s < 0 ? -s : s;
    return QString::asprintf("%s%lld:%02d:%02d", sign, static_cast<long long>(s / 3600), int(s / 60 % 60),
                             int(s % 60));
}

// Rows past the end return nothing. Only the date column has a check state, and only length and
// duration are right-aligned. Display and tooltip share the same texts, except that the name's
// tooltip prefers the description when there is one.
QVariant TracksTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Track &t = *m_tracks[size_t(index.row())];
    if (role == Qt::CheckStateRole && index.column() == DateColumn)
        return t.use ? Qt::Checked : Qt::Unchecked;
    if (role == Qt::TextAlignmentRole && (index.column() == LengthColumn || index.column() == DurationColumn))
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (index.column()) {
    case DateColumn: return dateText(t.startTime);
    case NameColumn: return role == Qt::ToolTipRole && !t.description.empty() ? QString::fromStdString(t.description)
                                                                                : QString::fromStdString(t.name);
    // The length is divided by 1000 to match the "Length (km)" header and printed with three
    // decimals.
    case LengthColumn: return QString::asprintf("%.03f", t.length / 1000);
    case DurationColumn: return durationText(t.duration);
    default: return {};
    }
}

// Accepts only the date column's check state. Returning false when `use` is already the wanted
// value means re-clicking emits nothing, so other views are not told of a change that did not
// happen.
bool TracksTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::CheckStateRole || index.column() != DateColumn)
        return false;
    Track &t = *m_tracks[size_t(index.row())];
    const int use = value.toInt() == Qt::Checked ? 1 : 0;
    if (t.use == use)
        return false;
    t.use = use;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    emit useChanged();
    return true;
}

// Only the date column can be checked. The view disables editing, so the check box is the only way
// the user changes a track here.
Qt::ItemFlags TracksTableModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.column() == DateColumn)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant TracksTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Vertical)
        return section + 1; // tracks are numbered from 1 in file order
    static const char *const titles[] = {"Date", "Name", "Length (km)", "Duration"};
    return section >= 0 && section < ColumnCount ? QString(titles[section]) : QVariant();
}

// One dataChanged over the whole date column redraws every check box. An empty table is skipped
// because index(-1, …) would be invalid.
void TracksTableModel::refreshChecks()
{
    if (!m_tracks.empty())
        emit dataChanged(index(0, DateColumn), index(rowCount() - 1, DateColumn), {Qt::CheckStateRole});
}

// The proxy passes source indexes, so the rows can be looked up directly in the source model.
bool TracksSortModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const auto *model = static_cast<const TracksTableModel *>(sourceModel());
    const Track &a = *model->track(left.row());
    const Track &b = *model->track(right.row());
    // Both start times and durations are compared by their `days` field alone. An invalid time
    // sorts before any valid one.
    const auto byTime = [](const TrackTime &x, const TrackTime &y) {
        if (x.valid != y.valid)
            return !x.valid; // invalid first
        return x.days < y.days;
    };
    switch (left.column()) {
    case TracksTableModel::DateColumn: return byTime(a.startTime, b.startTime);
    case TracksTableModel::NameColumn: {
        const QString x = QString::fromStdString(a.name), y = QString::fromStdString(b.name);
        const int folded = x.compare(y, Qt::CaseInsensitive);
        // Case-insensitive order first. Exact order breaks ties, so "abc" and "ABC" always land in
        // the same order.
        return folded != 0 ? folded < 0 : x < y;
    }
    case TracksTableModel::LengthColumn: return a.length < b.length;
    case TracksTableModel::DurationColumn: return byTime(a.duration, b.duration);
    default: return false;
    }
}

// ---------------------------------------------------------------- view

CVelmTracksView::CVelmTracksView(CVelmDoc &doc, QWidget *parent) : QWidget(parent), m_doc(doc)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_model = new TracksTableModel(this);
    m_proxy = new TracksSortModel(this);
    m_proxy->setSourceModel(m_model);
    // With dynamic sorting off, ticking a check box or changing a track does not move rows under
    // the mouse. rebuild re-sorts explicitly instead.
    m_proxy->setDynamicSortFilter(false);
    m_table = new QTableView(this);
    m_table->setObjectName("TracksTable");
    m_table->setModel(m_proxy);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSortingEnabled(true);
    // A section of -1 means no sort at the start, so rows appear in file order until the user
    // clicks a header.
    m_table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setContextMenuPolicy(Qt::NoContextMenu); // the pane's own menu
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
    const double scale = logicalDpiX() / 96.0;
    const int widths[] = {220, 200, 90, 90};
    // Starting widths are given at 96 dpi and scaled. For example, at 144 dpi the date column gets
    // 220 × 1.5 = 330 pixels.
    for (int c = 0; c < TracksTableModel::ColumnCount; ++c)
        m_table->setColumnWidth(c, int(widths[c] * scale));
    layout->addWidget(m_table);

    m_showAll = new QAction("Show all", this);
    m_showNone = new QAction("Show none", this);
    connect(m_showAll, &QAction::triggered, this, [this] { setAllUse(1); });
    connect(m_showNone, &QAction::triggered, this, [this] { setAllUse(0); });
    // The pane names itself as the sender, so its own OnUpdate ignores this broadcast.
    connect(m_model, &TracksTableModel::useChanged, this, [this] { m_doc.UpdateAllViews(this, UpdateTracks); });
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CVelmTracksView::rowSelectionChanged);

    // The view registers with the document before the first fill, so no update between the two is
    // missed.
    m_doc.AddView(this);
    rebuild();
}

CVelmTracksView::~CVelmTracksView()
{
    // Unregistering here keeps the document from calling OnUpdate on a destroyed pane.
    m_doc.RemoveView(this);
}

Track *CVelmTracksView::trackOfRow(int row) const
{
    // `row` is a proxy (displayed) row. It is mapped to the source row that owns the Track
    // pointer.
    const QModelIndex source = m_proxy->mapToSource(m_proxy->index(row, 0));
    return source.isValid() ? m_model->track(source.row()) : nullptr;
}

void CVelmTracksView::rebuild()
{
    // A model reset clears the table selection. Without `m_filling`, rowSelectionChanged would
    // write that empty selection into every track's `selected` flag.
    m_filling = true;
    m_model->reset(m_doc.trackFileList());
    const QHeaderView *header = m_table->horizontalHeader();
    if (header->sortIndicatorSection() >= 0)
        m_proxy->sort(header->sortIndicatorSection(), header->sortIndicatorOrder());
    // Dates and names shown whole; the duration takes what is left.
    m_table->resizeColumnsToContents();
    m_filling = false;
    // Re-selects the rows from the tracks' flags, since the reset cleared them.
    selectionSync();
}

void CVelmTracksView::selectionSync()
{
    m_filling = true;
    QItemSelection selection;
    for (int row = 0; row < m_proxy->rowCount(); ++row)
        if (trackOfRow(row)->selected)
            selection.select(m_proxy->index(row, 0), m_proxy->index(row, TracksTableModel::ColumnCount - 1));
    // ClearAndSelect replaces the whole selection in a single step.
    m_table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    m_filling = false;
}

// Copies the table's selection into the tracks. The document is told only when at least one flag
// really changed.
void CVelmTracksView::rowSelectionChanged()
{
    if (m_filling)
        return;
    bool changed = false;
    for (int row = 0; row < m_proxy->rowCount(); ++row) {
        Track *t = trackOfRow(row);
        const int selected = m_table->selectionModel()->isRowSelected(row, QModelIndex()) ? 1 : 0;
        if (t->selected != selected) {
            t->selected = selected;
            changed = true;
        }
    }
    if (changed)
        m_doc.UpdateAllViews(this, UpdateTracks);
}

// Sets every track, not just the listed rows, and clears all selections.
void CVelmTracksView::setAllUse(int use)
{
    for (const auto &file : m_doc.trackFileList())
        for (const auto &track : file->tracks) {
            track->use = use;
            track->selected = 0;
        }
    m_doc.UpdateAllViews(this, UpdateTracks);
    // `use` changed outside setData, so the check boxes are redrawn by hand. The broadcast above
    // skips this pane because it is the sender.
    m_model->refreshChecks();
    // The table's selection is emptied to match the cleared flags.
    selectionSync();
}

void CVelmTracksView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    menu.addAction(m_showAll);
    menu.addAction(m_showNone);
    menu.exec(event->globalPos());
}

void CVelmTracksView::OnUpdate(DocumentView *sender, int code, const void *)
{
    // Updates this pane sent itself are already shown.
    if (sender == this)
        return;
    switch (code) {
    case UpdateWholeState:
    case UpdateOpenedFromServer:
    case UpdateTracks:
        rebuild();
        break;
    default:
        break;
    }
}

void CVelmTracksView::viewOptionsChanged()
{
    // While tracks are hidden the table is not refilled.
    if (displaySettings().showTracks)
        rebuild();
}

} // namespace velm

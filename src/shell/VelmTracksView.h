#pragma once
// The "Tracks" pane: one row per track of every track file of the document, with a
// check box that shows or hides the track on the picture and a selection that the
// picture view draws in red.

#include "model/VelmDoc.h"

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QWidget>

class QAction;
class QTableView;

namespace velm {

class TracksTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { DateColumn, NameColumn, LengthColumn, DurationColumn, ColumnCount };

    explicit TracksTableModel(QObject *parent = nullptr);

    // Takes the tracks of the files, in file order then track order.
    void reset(const TrackFileList &files);
    Track *track(int row) const { return m_tracks[size_t(row)]; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // The check boxes after `use` changed outside the model.
    void refreshChecks();

    static QString dateText(const TrackTime &time);
    static QString durationText(const TrackTime &span);

signals:
    // The user changed a track's check box.
    void useChanged();

private:
    TrackFileList m_files; // keeps the tracks alive while they are listed
    std::vector<Track *> m_tracks;
};

// Start times and durations with the invalid ones first, names without regard to
// case and then exactly, lengths as numbers.
class TracksSortModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
};

class CVelmTracksView : public QWidget, public DocumentView {
    Q_OBJECT
public:
    explicit CVelmTracksView(CVelmDoc &doc, QWidget *parent = nullptr);
    ~CVelmTracksView() override;

    QTableView *table() const { return m_table; }
    TracksTableModel *model() const { return m_model; }
    QAbstractItemModel *shownModel() const { return m_proxy; }
    QAction *showAllAction() const { return m_showAll; }
    QAction *showNoneAction() const { return m_showNone; }
    // The track shown in a table row.
    Track *trackOfRow(int row) const;

    void OnUpdate(DocumentView *sender, int code, const void *argument) override;
    void viewOptionsChanged();
    // The rows again from the document, keeping the sort.
    void rebuild();
    // "Show all" (1) and "Show none" (0).
    void setAllUse(int use);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void rowSelectionChanged();
    void selectionSync();

    CVelmDoc &m_doc;
    TracksTableModel *m_model = nullptr;
    TracksSortModel *m_proxy = nullptr;
    QTableView *m_table = nullptr;
    QAction *m_showAll = nullptr;
    QAction *m_showNone = nullptr;
    bool m_filling = false;
};

} // namespace velm

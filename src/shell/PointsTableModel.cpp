/*
 * Presents the document's tie points as a nine-column table model, reading every value from
 * CVelmDoc on each call. DisplayRole gives formatted texts, SortRole the raw numbers for numeric
 * sorting, and EditRole the weight with four decimals for the editor. setData records a named undo
 * step, edits the point, marks the document modified and tells the views, with m_sender as the
 * origin. refill must follow any change to the number of points, and refreshTexts any change to
 * their texts.
 */
#include "shell/PointsTableModel.h"

#include "model/GeoTypes.h"
#include "model/VelmDoc.h"
#include "platform/DisplaySettings.h"
#include "platform/Identity.h"
#include "platform/NumberText.h"

#include <cmath>

namespace velm {

PointsTableModel::PointsTableModel(CVelmDoc &doc, QObject *parent)
    : QAbstractTableModel(parent), m_doc(doc)
{
}

int PointsTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_doc.points().size());
}

int PointsTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

int PointsTableModel::columnWidth(int column)
{
    // Indexes follow the Column enum; a column out of range gets 48.
    static const int widths[ColumnCount] = {48, 52, 52, 32, 32, 80, 80, 64, 48};
    return column >= 0 && column < ColumnCount ? widths[column] : 48;
}

QVariant PointsTableModel::data(const QModelIndex &index, int role) const
{
    // The row is checked against the live point count, since the model holds no copy of the
    // points.
    if (!index.isValid() || size_t(index.row()) >= m_doc.points().size())
        return {};
    const TiePoint &p = m_doc.points()[size_t(index.row())];
    // Every cell is right-aligned, whatever its column.
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::CheckStateRole && index.column() == Number)
        return p.use ? Qt::Checked : Qt::Unchecked;
    if (role == Qt::EditRole && index.column() == Weight)
        return QString::fromStdString(formatFixed(p.weight, 4));
    if (role == SortRole) {
        switch (index.column()) {
        case Number: return p.index;
        case Error: return p.error;
        case Weight: return p.weight;
        case X: return p.x;
        case Y: return p.y;
        case Latitude: return p.lat;
        case Longitude: return p.lon;
        // A changed point is credited to the current identity's id rather than its stored one.
        case User: return p.isUnchanged() ? p.userid : currentIdentity().userId;
        case Accuracy: return p.acc;
        default: return {};
        }
    }
    if (role != Qt::DisplayRole)
        return {};
    // The coordinate format is read at each call, so a change of format needs only refreshTexts.
    const auto format = coordinateFormatFromInt(displaySettings().coordinateFormat);
    switch (index.column()) {
    case Number:
        // An edited point with index 4 shows as "5*".
        return QString::number(p.index + 1) + (p.isUnchanged() ? "" : "*");
    case Error:
        return QString::fromStdString(formatFixed(p.error, 1));
    case Weight:
        return m_doc.calibration().algorithm == Triangulation ? QString("N/A")
                                                               : QString::fromStdString(formatFixed(p.weight, 1));
    case X:
        // Truncated toward zero: 12.9 shows as 12 and -3.7 as -3.
        return QString::number(static_cast<long long>(std::trunc(p.x)));
    case Y:
        return QString::number(static_cast<long long>(std::trunc(p.y)));
    case Latitude:
        return QString::fromStdString(FormatLatitude(p.lat, format));
    case Longitude:
        return QString::fromStdString(FormatLongitude(p.lon, format));
    case User:
        return QString::number(p.isUnchanged() ? p.userid : currentIdentity().userId);
    case Accuracy:
        return QString::fromStdString(formatFixed(p.acc, 1));
    default:
        return {};
    }
}

Qt::ItemFlags PointsTableModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // Only the number column carries the enable box.
    if (index.column() == Number)
        f |= Qt::ItemIsUserCheckable;
    // Weights mean nothing to the triangulation.
    if (index.column() == Weight && m_doc.calibration().algorithm != Triangulation)
        f |= Qt::ItemIsEditable;
    return f;
}

bool PointsTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || size_t(index.row()) >= m_doc.points().size())
        return false;
    const size_t i = size_t(index.row());
    const TiePoint &p = m_doc.points()[i];
    const std::string number = std::to_string(long(p.index + 1));
    if (role == Qt::CheckStateRole && index.column() == Number) {
        const int use = value.toInt() == Qt::Checked ? 1 : 0;
        // A tick that matches the current state returns false and records no undo step.
        if (use == p.use)
            return false;
        // The undo step is recorded first, before the point is edited; for index 4 it is named
        // "Disable point 5" or "Enable point 5".
        m_doc.RecordUndo((use ? "Enable point " : "Disable point ") + number);
        m_doc.points().edit(i).use = use;
        m_doc.SetModifiedFlag(true);
        m_doc.UpdateAllViews(m_sender, UpdateEnabled, &m_doc.points()[i]);
        // The whole row is reported changed, not only the box.
        emit dataChanged(this->index(index.row(), 0), this->index(index.row(), ColumnCount - 1));
        return true;
    }
    if (role == Qt::EditRole && index.column() == Weight) {
        // Checked here as well as in flags, so a call that skips flags still cannot set a weight
        // under triangulation.
        if (m_doc.calibration().algorithm == Triangulation)
            return false;
        m_doc.RecordUndo("Edit Weight for point " + number);
        // Text that is not a number gives 0.
        m_doc.points().edit(i).weight = parseDoublePrefix(value.toString().toStdString()).value_or(0.0);
        m_doc.SetModifiedFlag(true);
        m_doc.UpdateAllViews(m_sender, UpdateWeights);
        // After a weight edit, every row is reported changed, not only this cell.
        refreshTexts();
        return true;
    }
    return false;
}

QVariant PointsTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    static const char *const headings[ColumnCount] = {"#", "Err (px)", "Weight", "X", "Y",
                                                      "Latitude", "Longitude", "User", "Accuracy"};
    // Sections out of range get an empty heading.
    return section >= 0 && section < ColumnCount ? QString(headings[section]) : QString();
}

void PointsTableModel::refill()
{
    // Nothing happens between begin and end: the document has already changed, and the reset makes
    // views ask again for rowCount and every cell.
    beginResetModel();
    endResetModel();
}

void PointsTableModel::refreshTexts()
{
    // With no rows, index(-1, …) would be invalid, so no signal is sent.
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

} // namespace velm

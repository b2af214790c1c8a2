#include "shell/PointsTableModel.h"

#include "model/GeoTypes.h"
#include "model/VelmDoc.h"
#include "platform/DisplaySettings.h"
#include "platform/Identity.h"
#include "platform/NumberText.h"

#include <cmath>

namespace velm {

PointsTableModel::PointsTableModel(const CVelmDoc &doc, QObject *parent)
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
    static const int widths[ColumnCount] = {48, 52, 52, 32, 32, 80, 80, 64, 48};
    return column >= 0 && column < ColumnCount ? widths[column] : 48;
}

QVariant PointsTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || size_t(index.row()) >= m_doc.points().size())
        return {};
    const TiePoint &p = m_doc.points()[size_t(index.row())];
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::CheckStateRole && index.column() == Number)
        return p.use ? Qt::Checked : Qt::Unchecked;
    if (role != Qt::DisplayRole)
        return {};
    const auto format = coordinateFormatFromInt(displaySettings().coordinateFormat);
    switch (index.column()) {
    case Number:
        return QString::number(p.index + 1) + (p.isUnchanged() ? "" : "*");
    case Error:
        return QString::fromStdString(formatFixed(p.error, 1));
    case Weight:
        return m_doc.calibration().algorithm == Triangulation ? QString("N/A")
                                                               : QString::fromStdString(formatFixed(p.weight, 1));
    case X:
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
    return section >= 0 && section < ColumnCount ? QString(headings[section]) : QString();
}

void PointsTableModel::refill()
{
    beginResetModel();
    endResetModel();
}

void PointsTableModel::refreshTexts()
{
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

} // namespace velm

#include "sessionmodel.h"

#include "bytecount.h"
#include "sessioncells.h"

#include <QFontDatabase>
#include <limits>

TSessionModel::TSessionModel(const TSessionRecord* record, QObject* parent)
    : QAbstractTableModel(parent), record_(record), begin_(record->Begin()), end_(record->Begin())
{}

int TSessionModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(end_ - begin_);
}

int TSessionModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString TSessionModel::ColumnName(int column)
{
    switch (column) {
    case Time:
        return QStringLiteral("Time");
    case Direction:
        return QStringLiteral("Direction");
    case Count:
        return QStringLiteral("Bytes");
    case Text:
        return QStringLiteral("Text");
    case Hex:
        return QStringLiteral("Hex");
    case Response:
        return QStringLiteral("Response time");
    default:
        return {};
    }
}

QVariant TSessionModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    return ColumnName(section);
}

QString TSessionModel::Cell(qint64 serial, int column, qsizetype limit) const
{
    const TSessionRow row = record_->Row(serial);
    const bool chunk = row.kind == TRowKind::Sent || row.kind == TRowKind::Received;
    switch (column) {
    case Time:
        return sessioncells::Time(row.time, serial > record_->Begin() ? record_->Row(serial - 1).time : -1);
    case Direction:
        return sessioncells::Direction(row.kind);
    case Count:
        return chunk || row.kind == TRowKind::SentFile ? sessioncells::Count(row.count) : QString();
    case Text:
        return chunk ? sessioncells::Text(row.bytes, limit)
                     : sessioncells::Event(row, record_->Connection(row.connection));
    case Hex:
        return chunk ? sessioncells::Hex(row.bytes, limit) : QString();
    case Response:
        return row.response >= 0 ? sessioncells::Response(row.response) : QString();
    default:
        return {};
    }
}

QVariant TSessionModel::data(const QModelIndex& index, int role) const
{
    const qint64 serial = Serial(index.row());
    if (!index.isValid() || !Held(serial))
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return Cell(serial, index.column(), sessioncells::kShownBytes);
    case Qt::AccessibleTextRole: {
        // The column's name is the header's, which a screen reader says
        // before the cell as the column changes: here too, it was said twice.
        const QString cell = Cell(serial, index.column(), sessioncells::kShownBytes);
        return cell.isEmpty() ? QStringLiteral("none") : cell;
    }
    case Qt::TextAlignmentRole:
        return index.column() == Count || index.column() == Response ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                                                     : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::FontRole:
        if (index.column() == Text || index.column() == Hex)
            return QFontDatabase::systemFont(QFontDatabase::FixedFont);
        return {};
    default:
        return {};
    }
}

qint64 TSessionModel::Refresh()
{
    const qint64 begin = record_->Begin();
    const qint64 end = std::min(record_->End(), begin + std::numeric_limits<int>::max());
    if (begin > begin_) {
        const qint64 gone = std::min(begin, end_) - begin_;
        if (gone > 0) {
            beginRemoveRows({}, 0, int(gone - 1));
            begin_ += gone;
            endRemoveRows();
        }
        // The table is empty now; rows dropped before it ever offered
        // them are skipped.
        if (begin_ < begin)
            begin_ = end_ = begin;
    }
    const qint64 added = end - end_;
    if (added > 0) {
        beginInsertRows({}, int(end_ - begin_), int(end - begin_ - 1));
        end_ = end;
        endInsertRows();
    }
    return std::max<qint64>(added, 0);
}

QString TSessionModel::RowText(qint64 serial) const
{
    QStringList cells;
    for (int column = 0; column < ColumnCount; ++column)
        cells << Cell(serial, column, -1);
    return cells.join(u'\t');
}

QString TSessionModel::RowSpoken(qint64 serial) const
{
    const TSessionRow row = record_->Row(serial);
    const QString time = Cell(serial, Time, -1);
    const QString text = Cell(serial, Text, sessioncells::kShownBytes);
    if (row.kind != TRowKind::Sent && row.kind != TRowKind::Received)
        return QStringLiteral("%1 at %2: %3").arg(Cell(serial, Direction, -1), time, text);
    QString spoken =
        QStringLiteral("%1 %2 at %3: %4").arg(Cell(serial, Direction, -1), ByteCount(row.count), time, text);
    if (row.response >= 0)
        spoken += QStringLiteral(", response time %1").arg(Cell(serial, Response, -1));
    return spoken;
}

/*
 * Turns the session record into table cells, one column shape per column, each with a function
 * that makes its cell's text on demand. The model stores no row text, only the range of serials it
 * offers, and reads the record afresh for each cell. The record moves on by itself, while that
 * range changes only in Refresh, so between two calls the table may offer rows the record has
 * already dropped. Table cells are cut to a set length, while a row copied as text is whole.
 */
#include "sessionmodel.h"

#include "bytecount.h"
#include "sessioncells.h"

#include <array>
#include <limits>

namespace {

using TColumnShape = TSessionModel::TColumnShape;

// A SentFile row is not one: it has a count but no bytes, so Text describes it as an event and Hex
// stays blank.
bool Chunk(const TSessionRow& row)
{
    return row.kind == TRowKind::Sent || row.kind == TRowKind::Received;
}

constexpr Qt::Alignment kLeft = Qt::AlignLeft | Qt::AlignVCenter;
constexpr Qt::Alignment kRight = Qt::AlignRight | Qt::AlignVCenter;

constexpr std::array<TColumnShape, TSessionModel::ColumnCount> kColumns{{
    {TSessionModel::Time, "Time", 24, kLeft, false,
     [](const TSessionRecord& record, qint64 serial, const TSessionRow& row, qsizetype) {
         // The time of the row before goes along too, or -1 for the oldest row held, since Row
         // does not check its serial and the one before has been dropped or never was.
         return sessioncells::Time(row.time, serial > record.Begin() ? record.Row(serial - 1).time : -1);
     }},
    {TSessionModel::Direction, "Direction", 10, kLeft, false,
     [](const TSessionRecord& record, qint64 serial, const TSessionRow& row, qsizetype) {
         // A datagram's row says whom it came from or went to.
         if (Chunk(row) || row.kind == TRowKind::SentFile)
             if (const std::optional<TSocketAddress> peer = record.DatagramPeer(serial))
                 return sessioncells::Direction(row.kind, *peer);
         // Events come here, as do chunks of a stream, for which DatagramPeer gives none.
         return sessioncells::Direction(row.kind);
     }},
    {TSessionModel::Count, "Bytes", 8, kRight, false,
     [](const TSessionRecord&, qint64, const TSessionRow& row, qsizetype) {
         return Chunk(row) || row.kind == TRowKind::SentFile ? sessioncells::Count(row.count) : QString();
     }},
    {TSessionModel::Text, "Text", 40, kLeft, true,
     [](const TSessionRecord& record, qint64, const TSessionRow& row, qsizetype limit) {
         return Chunk(row) ? sessioncells::Text(row.bytes, limit)
                           : sessioncells::Event(row, record.Connection(row.connection));
     }},
    {TSessionModel::Hex, "Hex", 40, kLeft, true,
     [](const TSessionRecord&, qint64, const TSessionRow& row, qsizetype limit) {
         return Chunk(row) ? sessioncells::Hex(row.bytes, limit) : QString();
     }},
    {TSessionModel::Response, "Response time", 14, kRight, false,
     [](const TSessionRecord&, qint64, const TSessionRow& row, qsizetype) {
         // 0 is a real response time; only -1 means none.
         return row.response >= 0 ? sessioncells::Response(row.response) : QString();
     }},
}};

// A column left out, or two in each other's place, fails to build: each
// row is where its column's number says.
constexpr bool InOrder()
{
    for (int column = 0; column < TSessionModel::ColumnCount; ++column)
        if (kColumns[column].column != column || kColumns[column].name == nullptr)
            return false;
    return true;
}
static_assert(InOrder(), "the session log's columns are listed each once, in the order of TColumn");

}  // namespace

std::span<const TColumnShape, TSessionModel::ColumnCount> TSessionModel::Columns()
{
    return kColumns;
}

// The range starts empty even if the record already has rows: the first Refresh brings them in.
TSessionModel::TSessionModel(const TSessionRecord* record, QObject* parent)
    : QAbstractTableModel(parent), record_(record), begin_(record->Begin()), end_(record->Begin())
{}

int TSessionModel::rowCount(const QModelIndex& parent) const
{
    // The cast is in range because Refresh never offers more rows than an int can count.
    return parent.isValid() ? 0 : int(end_ - begin_);
}

int TSessionModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TSessionModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The base class numbers rows by their position from 1, not by serial, so a row's number falls
    // as older ones go.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    return ColumnName(section);
}

QString TSessionModel::Cell(qint64 serial, int column, qsizetype limit) const
{
    // Row does not check its serial, so callers must pass one the record still holds.
    return Columns()[column].cell(*record_, serial, record_->Row(serial), limit);
}

QVariant TSessionModel::data(const QModelIndex& index, int role) const
{
    const qint64 serial = Serial(index.row());
    // With begin_ at 100 and the record now beginning at 150, rows 0 to 49 stay blank until
    // Refresh removes them.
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
        return QVariant(Columns()[index.column()].alignment);
    default:
        return {};
    }
}

// Removes before it adds, as insert positions count from the new begin_. Offering 100 to 149 when
// the record holds 120 to 199, it removes rows 0 to 19, then inserts rows 30 to 79 and returns 50.
qint64 TSessionModel::Refresh()
{
    const qint64 begin = record_->Begin();
    const qint64 end = std::min(record_->End(), begin + std::numeric_limits<int>::max());
    if (begin > begin_) {
        const qint64 gone = std::min(begin, end_) - begin_;
        if (gone > 0) {
            // Views must hear of the change before rowCount gives the new number, so begin_ moves
            // only between these two calls.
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
    // One arg call fills all the places in a single pass, so a "%1" within the session's text
    // stays as it is; chained calls would replace it.
    QString spoken =
        QStringLiteral("%1 %2 at %3: %4").arg(Cell(serial, Direction, -1), ByteCount(row.count), time, text);
    if (row.response >= 0)
        spoken += QStringLiteral(", response time %1").arg(Cell(serial, Response, -1));
    return spoken;
}

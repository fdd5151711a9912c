// Rows of the hex view, all by arithmetic on the byte offset, so switching
// to it costs nothing on any size: each row shows its offset, 16 bytes as
// hex pairs and the same bytes as characters, control bytes as a dot.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class TTextBuffer;

namespace HexLayout {

constexpr qint64 kBytesPerRow = 16;

// Digits of the offset column: 8, or 12 once the text passes 4 GiB.
int OffsetDigits(qint64 size);
// Characters of one row, without its line break; every row has this width.
int RowWidth(qint64 size);
// The caret after the last byte of a full row goes to the next row, so
// there is always a row past the last full one.
inline qint64 RowCount(qint64 size)
{
    return size / kBytesPerRow + 1;
}
inline qint64 RowOf(qint64 position)
{
    return position / kBytesPerRow;
}
// The column where the hex pair of byte `index` (0..15) of a row starts;
// index 16 is just past the last pair.
int HexColumn(qint64 size, int index);
// The column of the character of byte `index` of a row.
int CharColumn(qint64 size, int index);
// The byte of a row under a column, 0..16, in either part of the row.
int IndexAtColumn(qint64 size, int column);
// Writes RowWidth characters at `line`: the row at byte `offset` of a text
// of `size` bytes, whose `count` bytes are `bytes`, showing only the bytes
// in [from, to).
void WriteRow(QChar* line, qint64 size, qint64 offset, const char* bytes, int count, qint64 from, qint64 to);
// Characters of the rows that hold bytes [start, end) of a text of `size`
// bytes, each with a line break.
qint64 RowsLength(qint64 size, qint64 start, qint64 end);
// Writes `count` bytes as hex pairs at `out`, each after a space unless it
// is the `first` of all.
void WritePairs(QChar* out, const char* bytes, qint64 count, bool first);
// Row `row` as shown, padded to RowWidth.
QString RowText(const TTextBuffer& text, qint64 row);

}  // namespace HexLayout

#include "viewrows.h"

qint64 TViewRows::ReadOffset(qint64 position) const
{
    const qint64 row = RowOf(position);
    return ReadRowStart(row) + CellOf(row, int(position - Row(row).begin));
}

TViewRows::Span TViewRows::ReadRow(qint64 offset) const
{
    const qint64 row = ReadRowOf(offset);
    return {ReadRowStart(row), ReadRowStart(row + 1)};
}

/*
 * Works out reading offsets and rows from the virtual calls that each way of showing answers.
 */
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

qint64 TViewRows::SearchReadRowOf(qint64 offset) const
{
    // Without rows, high is -1 and the answer 0.
    qint64 low = 0;
    qint64 high = RowCount() - 1;
    while (low < high) {
        // Rounded up: from low 0, high 1, a middle of 0 could repeat forever.
        const qint64 middle = low + (high - low + 1) / 2;
        if (ReadRowStart(middle) <= offset)
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

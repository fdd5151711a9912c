#include "pausedrows.h"

#include <algorithm>

const std::vector<qint64>& TPausedRows::Breaks() const
{
    if (seen_ == times_.Revision())
        return breaks_;
    // Bytes only added at the end, as a stream adds them, change the rows
    // from the one that held the last byte on: the breaks before it stand,
    // so a stream costs the breaks of what came, not of the whole text.
    qint64 from = 0;
    if (seen_ != ~quint64(0) && times_.Rewritten() <= seen_ && seenEnd_ > 0)
        from = rows_.Row(rows_.RowOf(seenEnd_ - 1)).begin;
    breaks_.erase(std::lower_bound(breaks_.begin(), breaks_.end(), from), breaks_.end());
    // A break where a row begins, or at a line break, takes no row more.
    for (const qint64 at : times_.BreaksFrom(from, gap_, datagrams_)) {
        const Span row = rows_.Row(rows_.RowOf(at));
        if (row.begin < at && at < row.end)
            breaks_.push_back(at);
    }
    seen_ = times_.Revision();
    seenEnd_ = rows_.ReadLength();
    return breaks_;
}

qint64 TPausedRows::BreaksBefore(qint64 row) const
{
    const std::vector<qint64>& breaks = Breaks();
    return std::lower_bound(breaks.begin(), breaks.end(), rows_.Row(row).begin) - breaks.begin();
}

qint64 TPausedRows::RowCount() const
{
    return rows_.RowCount() + qint64(Breaks().size());
}

TViewRows::Span TPausedRows::Row(qint64 row) const
{
    // The last row of the text whose first part is at or before `row`.
    qint64 low = 0;
    qint64 high = rows_.RowCount() - 1;
    while (low < high) {
        const qint64 middle = low + (high - low + 1) / 2;
        if (middle + BreaksBefore(middle) <= row)
            low = middle;
        else
            high = middle - 1;
    }
    const std::vector<qint64>& breaks = Breaks();
    const Span whole = rows_.Row(low);
    const qint64 first = BreaksBefore(low);
    const qint64 part = row - low - first;
    const qint64 begin = part == 0 ? whole.begin : breaks[size_t(first + part - 1)];
    const size_t next = size_t(first + part);
    const qint64 end = next < breaks.size() && breaks[next] < whole.end ? breaks[next] : whole.end;
    return {begin, end};
}

qint64 TPausedRows::RowOf(qint64 position) const
{
    const std::vector<qint64>& breaks = Breaks();
    return rows_.RowOf(position) + (std::upper_bound(breaks.begin(), breaks.end(), position) - breaks.begin());
}

qint64 TPausedRows::ReadRowOf(qint64 offset) const
{
    // As the text's: a line break is read with the row before it, and the
    // end of a row starts the next one.
    const qint64 row = RowOf(offset);
    return row + 1 < RowCount() && Row(row + 1).begin <= offset ? row + 1 : row;
}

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
    const auto kept = std::lower_bound(breaks_.begin(), breaks_.end(), from);
    breakRows_.resize(size_t(kept - breaks_.begin()));
    breaks_.erase(kept, breaks_.end());
    // A break where a row begins, or at a line break, takes no row more.
    // The breaks come in order, mostly a few rows apart: the rows after
    // the last one's are looked at before the row is searched for.
    const qint64 count = rows_.RowCount();
    qint64 inner = -1;
    Span row{0, 0};
    for (const qint64 at : times_.BreaksFrom(from, gap_, datagrams_)) {
        for (int step = 0; inner >= 0 && row.end < at && step < 4 && inner + 1 < count; ++step)
            row = rows_.Row(++inner);
        if (inner < 0 || at < row.begin || row.end < at) {
            inner = rows_.RowOf(at);
            row = rows_.Row(inner);
        }
        if (row.begin < at && at < row.end) {
            breaks_.push_back(at);
            breakRows_.push_back(inner);
        }
    }
    seen_ = times_.Revision();
    seenEnd_ = rows_.ReadLength();
    return breaks_;
}

qint64 TPausedRows::RowCount() const
{
    return rows_.RowCount() + qint64(Breaks().size());
}

TViewRows::Span TPausedRows::Row(qint64 row) const
{
    const std::vector<qint64>& breaks = Breaks();
    // Break j begins row breakRows_[j] + j + 1: the breaks whose rows
    // begin at or before `row`.
    qint64 low = 0;
    qint64 high = qint64(breaks.size());
    while (low < high) {
        const qint64 middle = low + (high - low) / 2;
        if (breakRows_[size_t(middle)] + middle + 1 <= row)
            low = middle + 1;
        else
            high = middle;
    }
    const qint64 before = low;
    const bool atBreak = before > 0 && breakRows_[size_t(before - 1)] + before == row;
    const qint64 inner = atBreak ? breakRows_[size_t(before - 1)] : row - before;
    const Span whole = rows_.Row(inner);
    const qint64 begin = atBreak ? breaks[size_t(before - 1)] : whole.begin;
    const qint64 end =
        size_t(before) < breaks.size() && breakRows_[size_t(before)] == inner ? breaks[size_t(before)] : whole.end;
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

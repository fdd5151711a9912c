#include "cutrows.h"

#include <QPainter>
#include <algorithm>
#include <limits>

const std::vector<qint64>& TCutRows::Ends() const
{
    if (seen_ == times_.Revision())
        return ends_;
    // Bytes only added at the end leave the ends before it as they were.
    qint64 from = 0;
    if (seen_ != ~quint64(0) && times_.Rewritten() <= seen_)
        from = seenEnd_;
    const auto kept = std::lower_bound(ends_.begin(), ends_.end(), from);
    at_.resize(size_t(kept - ends_.begin()));
    ends_.erase(kept, ends_.end());
    for (const qint64 end : times_.CutEndsFrom(from)) {
        ends_.push_back(end);
        at_.push_back(rows_.ReadOffset(end));
    }
    seen_ = times_.Revision();
    seenEnd_ = times_.Size();
    return ends_;
}

qint64 TCutRows::MarksUpTo(qint64 offset) const
{
    if (times_.Cuts() == 0)
        return 0;
    Ends();
    return std::upper_bound(at_.begin(), at_.end(), offset) - at_.begin();
}

qint64 TCutRows::Inner(qint64 offset, qint64* mark) const
{
    *mark = -1;
    if (times_.Cuts() == 0)
        return offset;
    Ends();
    // The marks read wholly before `offset`: mark i is read from
    // at_[i] + i * kMarkLength on.
    qint64 low = 0;
    qint64 high = qint64(at_.size());
    while (low < high) {
        const qint64 middle = low + (high - low) / 2;
        if (at_[size_t(middle)] + (middle + 1) * kMarkLength <= offset)
            low = middle + 1;
        else
            high = middle;
    }
    if (low < qint64(at_.size()) && at_[size_t(low)] + low * kMarkLength <= offset)
        *mark = low;
    return std::max<qint64>(offset - low * kMarkLength, 0);
}

void TCutRows::PaintRow(QPainter& painter, const TRowPainting& paint, qint64 row, int top) const
{
    rows_.PaintRow(painter, paint, row, top);
    if (times_.Cuts() == 0)
        return;
    const std::vector<qint64>& ends = Ends();
    const Span span = rows_.Row(row);
    // A bar right after the last byte of each cut datagram the row shows.
    for (auto end = std::upper_bound(ends.begin(), ends.end(), span.begin);
         end != ends.end() && rows_.RowOf(*end - 1) == row; ++end) {
        const qint64 index = std::min(*end, span.end) - span.begin;
        const int x = paint.left + rows_.CellOf(row, int(index)) * paint.cellWidth;
        painter.fillRect(x, top, std::max(2, paint.cellWidth / 4), paint.lineHeight, QColor(Qt::red));
    }
}

qint64 TCutRows::ReadRowStart(qint64 row) const
{
    // A mark is read with the row of the byte before it.
    return Outer(rows_.ReadRowStart(row));
}

qint64 TCutRows::ReadRowOf(qint64 offset) const
{
    if (times_.Cuts() == 0)
        return rows_.ReadRowOf(offset);
    return SearchReadRowOf(offset);
}

QString TCutRows::ReadText(qint64 start, qint64 end) const
{
    if (times_.Cuts() == 0)
        return rows_.ReadText(start, end);
    QString text;
    Ends();
    // The first mark at or after `start`.
    qint64 next = 0;
    while (next < qint64(at_.size()) && at_[size_t(next)] + (next + 1) * kMarkLength <= start)
        ++next;
    for (qint64 at = start; at < end;) {
        const qint64 markStart =
            next < qint64(at_.size()) ? at_[size_t(next)] + next * kMarkLength : std::numeric_limits<qint64>::max();
        if (at < markStart) {
            const qint64 until = std::min(end, markStart);
            text += rows_.ReadText(at - next * kMarkLength, until - next * kMarkLength);
            at = until;
            continue;
        }
        const qint64 within = at - markStart;
        const qint64 upTo = std::min(end - markStart, kMarkLength);
        text += QStringView(kMark).mid(within, upTo - within);
        at = markStart + upTo;
        if (upTo == kMarkLength)
            ++next;
    }
    return text;
}

qint64 TCutRows::ReadPosition(qint64 offset) const
{
    qint64 mark = -1;
    const qint64 inner = Inner(offset, &mark);
    // A mark reads as the byte after the datagram it ends.
    return mark >= 0 ? ends_[size_t(mark)] : rows_.ReadPosition(inner);
}

bool TCutRows::ReadWordCharacter(qint64 offset) const
{
    qint64 mark = -1;
    const qint64 inner = Inner(offset, &mark);
    if (mark >= 0)
        return QChar(kMark[offset - (at_[size_t(mark)] + mark * kMarkLength)]).isLetter();
    return rows_.ReadWordCharacter(inner);
}

TViewRows::Span TCutRows::ReadParagraph(qint64 offset) const
{
    qint64 mark = -1;
    qint64 inner = Inner(offset, &mark);
    // A mark belongs to the paragraph of the byte before it.
    if (mark >= 0)
        inner = std::max<qint64>(at_[size_t(mark)] - 1, 0);
    const Span paragraph = rows_.ReadParagraph(inner);
    return {Outer(paragraph.begin), Outer(paragraph.end)};
}

TViewRows::Span TCutRows::ReadChange(qint64 from, qint64 to) const
{
    const Span changed = rows_.ReadChange(from, to);
    return {Outer(changed.begin), Outer(changed.end)};
}

bool TCutRows::InsertReadsAlike(qint64 position) const
{
    // A datagram cut short is put in as any edit is, told at once with its
    // mark; other bytes read around the marks as the rows read them.
    return rows_.InsertReadsAlike(position);
}

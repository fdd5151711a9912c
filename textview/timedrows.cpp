/*
 * Puts a time gutter of kGutter characters in front of each row of other rows, `rows_`, which go
 * on painting and reading the bytes themselves. The text for screen readers has the gutter in it
 * too, so its offsets run ahead of those of `rows_` by one gutter a row. The Read methods
 * translate between the two: find the row, take off its start and the gutter, and ask `rows_`.
 */
#include "timedrows.h"

#include <QDateTime>
#include <QPainter>
#include <QPalette>
#include <algorithm>

QString TTimedRows::TimeOf(qint64 row) const
{
    const Span span = Row(row);
    if (span.begin >= span.end)
        return QString();
    // Looked up only for the form that needs it; the first row has none before it and so shows no
    // time in that form.
    const qint64 before =
        form_ == TTimeForm::SincePreviousRow && row > 0 ? times_.At(Row(row - 1).begin) : TArrivalTimes::kNone;
    return TimeText(times_.At(span.begin), before, form_, connected_);
}

QString TTimedRows::TimeText(qint64 time, qint64 before, TTimeForm form, qint64 connected)
{
    // Times are in microseconds. An empty string stands for a time that is not known or has no
    // meaning in this form.
    if (time == TArrivalTimes::kNone)
        return QString();
    qint64 since = 0;
    switch (form) {
    case TTimeForm::OfDay:
        // As the session log writes times: local time, to the millisecond.
        return QDateTime::fromMSecsSinceEpoch(time / 1000).toString(QStringLiteral("HH:mm:ss.zzz"));
    case TTimeForm::SinceConnect:
        // Bytes from before the connection get no time rather than a negative one.
        if (connected == TArrivalTimes::kNone || time < connected)
            return QString();
        since = time - connected;
        break;
    case TTimeForm::SincePreviousRow:
        if (before == TArrivalTimes::kNone)
            return QString();
        since = time - before;
        break;
    }
    // 1234567 gives "+1.234": whole seconds, then milliseconds cut off and not rounded. Padding to
    // one less than the gutter keeps a blank column before the bytes.
    return QStringLiteral("+%1.%2")
        .arg(since / 1000000)
        .arg(since / 1000 % 1000, 3, 10, QLatin1Char('0'))
        .rightJustified(kGutter - 1, QLatin1Char(' '));
}

void TTimedRows::PaintRow(QPainter& painter, const TRowPainting& paint, qint64 row, int top) const
{
    const QString time = TimeOf(row);
    if (!time.isEmpty()) {
        painter.setPen(paint.colors.color(QPalette::PlaceholderText));
        painter.drawText(paint.left, top + paint.ascent, time);
    }
    // The inner rows paint as usual, only further right by the gutter's cells.
    TRowPainting shifted = paint;
    shifted.left += kGutter * paint.cellWidth;
    rows_.PaintRow(painter, shifted, row, top);
}

qint64 TTimedRows::ReadRowOf(qint64 offset) const
{
    return SearchReadRowOf(offset);
}

QString TTimedRows::ReadText(qint64 start, qint64 end) const
{
    QString text;
    for (qint64 row = ReadRowOf(start); row < RowCount() && ReadRowStart(row) < end; ++row) {
        // Each row is built whole and then cut to the range. From 5 to 12 past a row's start,
        // mid(5, 7) is taken; on later rows `from` is 0. The padding must be exact, or the offsets
        // no longer match.
        const QString read = TimeOf(row).leftJustified(kGutter, QLatin1Char(' ')) +
                             rows_.ReadText(rows_.ReadRowStart(row), rows_.ReadRowStart(row + 1));
        const qint64 rowStart = ReadRowStart(row);
        const qint64 from = std::max<qint64>(start - rowStart, 0);
        text += read.mid(from, std::min<qint64>(end - rowStart, read.size()) - from);
    }
    return text;
}

qint64 TTimedRows::ReadOffset(qint64 position) const
{
    return Outer(rows_.ReadOffset(position));
}

qint64 TTimedRows::ReadPosition(qint64 offset) const
{
    const qint64 row = ReadRowOf(offset);
    // Negative inside the gutter; kGutter + 5 past the row's start gives 5 in the inner row.
    const qint64 within = offset - ReadRowStart(row) - kGutter;
    // The time reads as the row's start.
    return rows_.ReadPosition(rows_.ReadRowStart(row) + std::max<qint64>(within, 0));
}

bool TTimedRows::ReadWordCharacter(qint64 offset) const
{
    const qint64 row = ReadRowOf(offset);
    const qint64 within = offset - ReadRowStart(row) - kGutter;
    if (within < 0) {
        const QString time = TimeOf(row);
        const qint64 at = offset - ReadRowStart(row);
        // Only digits make words here, so "12:34:56.789" reads as four. The time may be shorter
        // than the gutter, or empty, hence the test of the size.
        return at < time.size() && time[at].isDigit();
    }
    return rows_.ReadWordCharacter(rows_.ReadRowStart(row) + within);
}

TViewRows::Span TTimedRows::ReadChange(qint64 from, qint64 to) const
{
    const Span changed = rows_.ReadChange(from, to);
    // Bytes that read as they came read so beside their times too: a new
    // row's time comes with its first byte.
    if (changed.begin == changed.end) {
        const qint64 at = Outer(changed.begin);
        return {at, at};
    }
    // A change that reaches the end of the inner text reaches the end of this one. Its start is
    // moved back to the row's start, so that the time in front is read again too.
    const qint64 end = changed.end >= rows_.ReadLength() ? ReadLength() : Outer(changed.end);
    return {ReadRowStart(rows_.ReadRowOf(changed.begin)), end};
}

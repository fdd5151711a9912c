/*
 * Writes a selection as text, one line a row: the time padded to the gutter's width, the row's
 * bytes that lie in the range, a newline. WriteTimedRows() does this over whatever rows it is
 * given; BuildTimedCopy() first lays out rows over a buffer of its own and then calls it. Both
 * poll `cancelled`, and set `out` only on success. `done` is atomic, so another thread can read
 * the progress.
 */
#include "timedcopy.h"

#include "glyphs.h"
#include "pausedrows.h"
#include "textrows.h"

#include <algorithm>

namespace {

// Rows written between two looks at the cancel flag.
constexpr qint64 kRowsBetweenLooks = 4096;

}  // namespace

// One character a byte, plus a gutter and a newline a row. Bytes 10 to 50 over three rows give 40
// + 3 * (kGutter + 1). The row holding `to` is counted even if none of its bytes are wanted; the
// bound may be high but not low.
qint64 TimedCopyBound(const TViewRows& rows, qint64 from, qint64 to)
{
    const qint64 count = rows.RowOf(std::max(to, from + 1)) - rows.RowOf(from) + 1;
    return std::max<qint64>(to - from, 0) + count * (TTimedRows::kGutter + 1);
}

bool WriteTimedRows(const TViewRows& rows, const TTextBuffer& text, const TArrivalTimes& times, TTimeForm form,
                    qint64 connected, qint64 from, qint64 to, const std::function<bool()>& cancelled,
                    std::atomic<qint64>& done, qint64 base, QString* out)
{
    QString built;
    // Reserved in full at the start, so running out of memory shows here and the appends below
    // need not move the text.
    built.reserve(qsizetype(TimedCopyBound(rows, from, to)));
    const qint64 first = rows.RowOf(from);
    // The row before the selection still counts for times since the previous row, so the first
    // line reads as it does in the view.
    qint64 before = first > 0 ? times.At(rows.Row(first - 1).begin) : TArrivalTimes::kNone;
    const qint64 count = rows.RowCount();
    const QString blank(TTimedRows::kGutter, u' ');
    QString shown = blank;
    qint64 shownTime = TArrivalTimes::kNone;
    qint64 shownBefore = TArrivalTimes::kNone;
    for (qint64 row = first; row < count; ++row) {
        const TViewRows::Span span = rows.Row(row);
        // from + 1 lets an empty range still give the one row that holds it.
        if (span.begin >= std::max(to, from + 1))
            break;
        if ((row - first) % kRowsBetweenLooks == 0) {
            if (cancelled())
                return false;
            // The first row may begin before the selection, hence the clamp at 0.
            done = base + std::clamp<qint64>(span.begin - from, 0, to - from);
        }
        const qint64 time = times.At(span.begin);
        // Rows of one piece share its time: worked out once for them all.
        if (time != shownTime || before != shownBefore) {
            shown = TTimedRows::TimeText(time, before, form, connected).leftJustified(TTimedRows::kGutter, u' ');
            shownTime = time;
            shownBefore = before;
        }
        // Set even after a row without bytes, which shows blank, as TTimedRows::TimeOf() also goes
        // by the row just before.
        before = time;
        built += span.begin < span.end ? shown : blank;
        // The row's bytes within the selection, written in place.
        qint64 at = std::max(span.begin, from);
        const qint64 end = std::min(span.end, to);
        // A row 100 to 180 with 120 to 150 selected gives 30 characters here, behind the time of
        // byte 100. Piece() may return less than asked for, hence the loop.
        qsizetype into = built.size();
        built.resize(into + qsizetype(std::max<qint64>(end - at, 0)));
        while (at < end) {
            qint64 length = 0;
            const char* piece = text.Piece(at, &length);
            length = std::min(length, end - at);
            WriteDisplay(built.data() + into, piece, length);
            into += qsizetype(length);
            at += length;
        }
        built += QLatin1Char('\n');
    }
    done = base + std::max<qint64>(to - from, 0);
    *out = std::move(built);
    return true;
}

bool BuildTimedCopy(const TByteSnapshot& bytes, const TArrivalTimes& times, const TTimedCopyShape& shape, qint64 from,
                    qint64 to, const std::function<bool()>& cancelled, std::atomic<qint64>& done, QString* out)
{
    TTextBuffer text;
    // Declared after `text`, which the rows refer to, so that they are destroyed first.
    const std::vector<std::unique_ptr<TViewRows>> modes = MakeViewModes(text);
    const TViewRows& inner = *modes[size_t(shape.mode)];
    modes[size_t(shape.mode)]->SetColumns(shape.columns);
    if (shape.screenRows > 0)
        modes[size_t(shape.mode)]->SetScreenRows(shape.screenRows);
    // A chunk at a time, each laid out as it comes, as the view's own rows
    // follow a stream.
    for (qint64 at = 0; at < bytes.Size();) {
        if (cancelled())
            return false;
        // Nothing added means no progress, and the loop would never end.
        const qint64 added = text.AppendShared(bytes, at);
        if (added <= 0)
            return false;
        at += added;
        // The count is not used; the call has the rows take in the new chunk before `done` counts
        // it.
        inner.RowCount();
        done = at;
    }
    std::unique_ptr<TPausedRows> paused;
    // The cast below holds only in Text mode, so the mode is tested as well.
    if (shape.paused && shape.mode == TViewMode::Text) {
        paused =
            std::make_unique<TPausedRows>(static_cast<const TTextRows&>(inner), times, shape.pause, shape.datagrams);
        paused->SetColumns(shape.columns);
    }
    // Progress goes on from the layout's: with 1000 bytes and 200 to 500 selected, it runs to 1000
    // above and to 1300 here.
    return WriteTimedRows(paused ? *paused : inner, text, times, shape.form, shape.connected, from, to, cancelled, done,
                          bytes.Size(), out);
}
